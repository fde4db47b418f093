// Fuzz target: arbitrary modem text through the line dispatch into every
// reply parser and error handler, and the result through the list builder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "modem.h"
#include "parsers.h"
#include "status.h"

using namespace cellular;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] { return freopen("/dev/null", "w", stdout) != nullptr; }();
    (void)quiet;
    static modem_slot slots[2];
    static const struct {
        const char *prefix;
        line_parser parser;
    } queries[] = {
        {"+CPIN: ", parse_cpin_line},       {"", parse_gsn_line},         {"+CSQ: ", parse_csq_line},
        {"+CREG: ", parse_creg_line},       {"+COPS: ", parse_cops_line}, {"+CGATT: ", parse_cgatt_line},
        {"+QNWINFO: ", parse_qnwinfo_line},
    };
    if (size == 0)
        return 0;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    // The reply is a C string in the daemon.
    text = text.substr(0, text.find('\0'));
    auto &q = queries[data[0] % std::size(queries)];
    modem_slot &slot = slots[data[0] & 1];
    slot.present = true;
    slot.port = "/dev/ttyUSB3";
    slot.device = "LTE1";
    dispatch_response_lines(slot, text, q.prefix, q.parser);
    std::string list = status_list_text(slots, 2);
    if (list.empty() || list.front() != '[')
        __builtin_trap();
    return 0;
}
