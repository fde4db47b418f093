// The modem status list as it comes over the bus: any text, parsed and
// applied to a configured LED table, must neither crash nor read or write
// out of bounds. The LED directories do not exist, so every write fails.
#include "config.h"
#include "poll.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char tmpl[] = "/tmp/ledman_fuzz.XXXXXX";
    if (!mkdtemp(tmpl))
        abort();
    std::string dir = tmpl;
    std::ofstream(dir + "/cellular_led")
        << "config modem\n    option modem_id 'LTE1'\n    option signal_led '/nonexistent/sig1'\n"
           "    option network_led '/nonexistent/net1'\n\n"
           "config modem\n    option modem_id 'LTE2'\n    option network_led '/nonexistent/net2'\n";
    if (load_config(dir) != 0)
        abort();
    std::remove((dir + "/cellular_led").c_str());
    std::remove(dir.c_str());
    // The messages are the manager's log; here they only slow the run down.
    if (!freopen("/dev/null", "w", stdout))
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    handle_status_text(text.c_str());
    return 0;
}
