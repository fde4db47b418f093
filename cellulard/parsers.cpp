#include "parsers.h"

#include <regex.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iterator>

namespace cellular {

namespace {

struct error_row {
    int code;
    const char *text;
};

constexpr error_row cme_errors[] = {
    {0, "Phone failure"},
    {1, "No connection to phone"},
    {2, "Phone-adaptor link reserved"},
    {3, "Operation not allowed"},
    {4, "Operation not supported"},
    {5, "PH-SIM PIN required"},
    {6, "PH-FSIM PIN required"},
    {7, "PH-FSIM PUK required"},
    {10, "SIM not inserted"},
    {11, "SIM PIN required"},
    {12, "SIM PUK required"},
    {13, "SIM failure"},
    {14, "SIM busy"},
    {15, "SIM wrong"},
    {16, "Incorrect password"},
    {17, "SIM PIN2 required"},
    {18, "SIM PUK2 required"},
    {20, "Memory full"},
    {21, "Invalid index"},
    {22, "Not found"},
    {23, "Memory failure"},
    {24, "Text string too long"},
    {25, "Invalid characters in text string"},
    {26, "Dial string too long"},
    {27, "Invalid characters in dial string"},
    {30, "No network service"},
    {31, "Network timeout"},
    {32, "Network not allowed - emergency calls only"},
    {40, "Network personalization PIN required"},
    {41, "Network personalization PUK required"},
    {42, "Network subset personalization PIN required"},
    {43, "Network subset personalization PUK required"},
    {44, "Service provider personalization PIN required"},
    {45, "Service provider personalization PUK required"},
    {46, "Corporate personalization PIN required"},
    {47, "Corporate personalization PUK required"},
};

constexpr error_row cms_errors[] = {
    {300, "ME failure"},
    {301, "SMS ME reserved"},
    {302, "Operation not allowed"},
    {303, "Operation not supported"},
    {304, "Invalid PDU mode"},
    {305, "Invalid text mode"},
    {310, "SIM not inserted"},
    {311, "SIM pin necessary"},
    {312, "PH SIM pin necessary"},
    {313, "SIM failure"},
    {314, "SIM busy"},
    {315, "SIM wrong"},
    {316, "SIM PUK required"},
    {317, "SIM PIN2 required"},
    {318, "SIM PUK2 required"},
    {320, "Memory failure"},
    {321, "Invalid memory index"},
    {322, "Memory full"},
    {330, "SMSC address unknown"},
    {331, "No network"},
    {332, "Network timeout"},
    {500, "Unknown"},
    {512, "SIM not ready"},
    {513, "Message length exceeds"},
    {514, "Invalid request parameters"},
    {515, "ME storage failure"},
    {517, "Invalid service mode"},
    {528, "More message to send state error"},
    {529, "MO SMS is not allow"},
    {530, "GPRS is suspended"},
    {531, "ME storage full"},
};

static_assert(std::size(cme_errors) == 36);
static_assert(std::size(cms_errors) == 31);

template <size_t N>
const char *lookup(const error_row (&table)[N], int code)
{
    for (const error_row &row : table)
        if (row.code == code)
            return row.text;
    return "";
}

regex_t imei_pattern;
bool imei_pattern_ready = false;

// "not known or not detectable": published like a signal not read yet.
constexpr int csq_unknown = 99;

void store_error_text(modem_slot &slot, const std::string &line, const char *(*table)(int))
{
    std::optional<std::string> value = value_after_colon(line);
    slot.sim_status = table(read_number(value.value_or("")));
}

}  // namespace

const char *cme_error_text(int code)
{
    return lookup(cme_errors, code);
}
const char *cms_error_text(int code)
{
    return lookup(cms_errors, code);
}

const char *registration_text(int code)
{
    switch (code) {
    case 0:
        return "not registered";
    case 1:
        return "registered home";
    case 2:
        return "searching";
    case 3:
        return "denied";
    case 4:
        return "unknown";
    case 5:
        return "registered roaming";
    default:
        return "error";
    }
}

std::optional<std::string> value_after_colon(const std::string &line)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    size_t start = colon + 1;
    size_t end = line.find(':', start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<std::string> split_commas(const std::string &value)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (fields.size() < 4 && start <= value.size()) {
        size_t comma = value.find(',', start);
        size_t end = comma == std::string::npos ? value.size() : comma;
        if (end > start)
            fields.push_back(value.substr(start, end - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return fields;
}

int read_number(const std::string &field)
{
    size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || field[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        negative = field[i++] == '-';
    long long n = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        n = n * 10 + (field[i] - '0');
        if (n > INT_MAX)
            n = INT_MAX + 1LL;  // saturate: a modem's runaway digits must not overflow
    }
    if (negative)
        n = -n;
    if (n > INT_MAX)
        n = INT_MAX;
    return static_cast<int>(n);
}

bool compile_imei_pattern()
{
    if (!imei_pattern_ready)
        imei_pattern_ready = regcomp(&imei_pattern, "[1-9][0-9]{9,14}", REG_EXTENDED | REG_NOSUB) == 0;
    return imei_pattern_ready;
}

void ignore_line(modem_slot &, const std::string &) {}

void parse_cpin_line(modem_slot &slot, const std::string &line)
{
    std::string value = value_after_colon(line).value_or("");
    printf("SIM Status: %s\n", value.c_str());
    slot.sim_status = value;
}

void parse_gsn_line(modem_slot &slot, const std::string &line)
{
    printf("IMEI: %s\n", line.c_str());
    if (compile_imei_pattern() && regexec(&imei_pattern, line.c_str(), 0, nullptr, 0) == 0) {
        slot.imei = line;
        return;
    }
    puts("Error in reading IMEI");
}

void parse_csq_line(modem_slot &slot, const std::string &line)
{
    std::vector<std::string> fields = split_commas(value_after_colon(line).value_or(""));
    if (fields.empty())
        return;
    int n = read_number(fields[0]);
    // Computed wide: a runaway reading must not overflow.
    long long dbm = n == csq_unknown ? 0 : 2LL * n - 113;
    slot.rssi = static_cast<int>(std::clamp<long long>(dbm, INT_MIN, INT_MAX));
    printf("RSSI: %d\n", slot.rssi);
}

void parse_creg_line(modem_slot &slot, const std::string &line)
{
    std::string value = value_after_colon(line).value_or("");
    printf("CREG Response is %s\n", value.c_str());
    std::vector<std::string> fields = split_commas(value);
    if (fields.size() < 2)
        return;
    int code = read_number(fields[1]);
    slot.registration_code = code;
    slot.roaming = "false";
    printf("Reg Code: %d\n", code);
    slot.registration = registration_text(code);
    if (code == 5)
        slot.roaming = "true";
}

void parse_cops_line(modem_slot &slot, const std::string &line)
{
    std::vector<std::string> fields = split_commas(value_after_colon(line).value_or(""));
    std::string name = fields.size() >= 3 ? fields[2] : "";
    printf("COPS: %s\n", name.c_str());
    slot.plmn_description = name;
}

void parse_cgatt_line(modem_slot &slot, const std::string &line)
{
    std::vector<std::string> fields = split_commas(value_after_colon(line).value_or(""));
    std::string state = fields.empty() ? "" : fields[0];
    printf("Data: %s\n", state.c_str());
    slot.data_connectivity = state.find('1') != std::string::npos ? "connected" : "disconnected";
}

void parse_qnwinfo_line(modem_slot &slot, const std::string &line)
{
    std::vector<std::string> fields = split_commas(value_after_colon(line).value_or(""));
    if (fields.size() < 3)
        return;
    printf("Network type: %s\n", fields[0].c_str());
    printf("PLMN: %s\n", fields[1].c_str());
    printf("Band: %s\n", fields[2].c_str());
    slot.net_type = fields[0];
    slot.plmn_code = fields[1];
    slot.band = fields[2];
}

void on_cme_error_line(modem_slot &slot, const std::string &line)
{
    store_error_text(slot, line, cme_error_text);
}

void on_cms_error_line(modem_slot &slot, const std::string &line)
{
    store_error_text(slot, line, cms_error_text);
}

}  // namespace cellular
