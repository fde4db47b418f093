// Modem slots, the update pass and the AT exchange of the cellular status
// service. Everything here runs in the one thread of the daemon.
#pragma once

#include <optional>
#include <string>

#include "common/support.h"

namespace cellular {

struct modem_slot {
    std::optional<std::string> imei;
    std::optional<std::string> net_type;
    int rssi = 0;
    const char *registration = nullptr;  // fixed text
    int registration_code = 0;
    std::optional<std::string> plmn_code;
    std::optional<std::string> band;
    std::optional<std::string> plmn_description;
    const char *roaming = nullptr;            // fixed text
    const char *data_connectivity = nullptr;  // fixed text
    std::optional<std::string> sim_status;
    fd_owner fd;  // the open AT port; -1 while the port is closed
    std::string port;
    std::string device;
    bool present = false;
};

constexpr int modem_slot_count = 4;
extern modem_slot modem_slots[modem_slot_count];

// Reply buffer size of one exchange, terminating NUL included.
constexpr size_t reply_buffer_size = 100;
constexpr size_t command_buffer_size = 100;

using line_parser = void (*)(modem_slot &slot, const std::string &line);

// When set and true, the pass under way stops at the next exchange (the
// process is being stopped; a pass can otherwise block for many seconds).
extern bool (*update_cancelled)();

// Sets up slots 0 and 1 from the fixed port table, for the ports whose path
// exists now.
void init_modem_slots();
// Prints the per-modem header lines and updates every present slot once.
void run_update_pass();
void update_modem(modem_slot &slot);
// 0: the exchange ended and its lines were dispatched; 1: the budget ran
// out; -1: waiting failed, or the modem went away (the port is then closed).
int at_exchange(modem_slot &slot, const char *command, const char *expected, int budget_ms, const char *prefix,
                line_parser parser);
void dispatch_response_lines(modem_slot &slot, const std::string &reply, const char *prefix, line_parser parser);

}  // namespace cellular
