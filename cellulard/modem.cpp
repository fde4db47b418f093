#include "modem.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "parsers.h"

namespace cellular {

modem_slot modem_slots[modem_slot_count];
bool (*update_cancelled)() = nullptr;

namespace {

bool cancelled()
{
    return update_cancelled && update_cancelled();
}

struct port_row {
    const char *port;
    const char *device;
};

constexpr port_row port_table[] = {
    {"/dev/ttyUSB3", "LTE1"},
    {"/dev/ttyUSB7", "LTE2"},
};

struct query {
    const char *command;
    int budget_ms;
    const char *prefix;
    line_parser parser;
};

constexpr query initial_commands[] = {
    {"ATE0", 1500, "", ignore_line},
    {"AT+CREG=2", 1500, "", ignore_line},
};

constexpr query queries[] = {
    {"AT+CPIN?", 5000, "+CPIN: ", parse_cpin_line},
    {"AT+GSN", 1500, "", parse_gsn_line},
    {"AT+CSQ", 1500, "+CSQ: ", parse_csq_line},
    {"AT+CREG?", 1500, "+CREG: ", parse_creg_line},
    {"AT+COPS?", 5000, "+COPS: ", parse_cops_line},
    {"AT+CGATT?", 5000, "+CGATT: ", parse_cgatt_line},
    {"AT+QNWINFO", 1500, "+QNWINFO: ", parse_qnwinfo_line},
};

// The modem went away (end of file, I/O error, hang-up): the port is closed
// so that a later pass opens it again and re-sends the initial commands.
void close_port(modem_slot &slot)
{
    slot.fd.reset();
    puts("< port closed >");
}

bool read_failed(ssize_t n)
{
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Reads and throws away what arrived since the last exchange ended (a late
// reply, an unsolicited report), so that it cannot be taken for the answer
// to the command about to be written. False when the modem went away.
bool discard_pending_input(modem_slot &slot)
{
    char scratch[256];
    // Bounded: a modem that never stops talking must not hold up the pass.
    for (int i = 0; i < 64; ++i) {
        pollfd p = {slot.fd.get(), POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            return true;
        ssize_t n = read(slot.fd.get(), scratch, sizeof scratch);
        if (read_failed(n))
            return false;
    }
    return true;
}

// Finds the end of a reply: a whole line that is the expected text, "ERROR",
// or a +CME/+CMS ERROR result. Only the head of a line is kept; no final
// result line is longer than that.
class final_line_scanner {
public:
    explicit final_line_scanner(const char *expected) : expected_(expected) {}

    // Feeds one byte; true when it completed a final result line.
    bool feed(char c)
    {
        if (c != '\n') {
            if (head_.size() < head_limit)
                head_ += c;
            else
                long_ = true;
            return false;
        }
        bool final = is_final();
        head_.clear();
        long_ = false;
        return final;
    }

private:
    static constexpr size_t head_limit = 64;

    bool is_final() const
    {
        std::string line = head_;
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.starts_with("+CME ERROR:") || line.starts_with("+CMS ERROR:"))
            return true;
        return !long_ && (line == expected_ || line == "ERROR");
    }

    std::string expected_;
    std::string head_;
    bool long_ = false;
};

}  // namespace

void init_modem_slots()
{
    compile_imei_pattern();
    for (size_t i = 0; i < std::size(port_table); ++i) {
        struct stat st;
        if (stat(port_table[i].port, &st) != 0)
            continue;
        modem_slot &slot = modem_slots[i];
        slot.port = port_table[i].port;
        slot.device = port_table[i].device;
        slot.present = true;
        slot.fd.reset();
    }
}

void run_update_pass()
{
    char clock[16] = "";
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local))
        strftime(clock, sizeof clock, "%H:%M:%S", &local);
    for (modem_slot &slot : modem_slots) {
        if (!slot.present || cancelled())
            continue;
        printf("Updating status for device %s at %s\n", slot.device.c_str(), clock);
        update_modem(slot);
    }
}

void update_modem(modem_slot &slot)
{
    if (!slot.fd) {
        // O_NOCTTY: the port must never become our controlling terminal, or
        // a modem hang-up would send us SIGHUP.
        slot.fd.reset(open(slot.port.c_str(), O_RDWR | O_NONBLOCK | O_EXCL | O_NOCTTY | O_CLOEXEC));
        if (slot.fd)
            for (const query &q : initial_commands)
                if (slot.fd && !cancelled())
                    at_exchange(slot, q.command, "OK", q.budget_ms, q.prefix, q.parser);
    }
    for (const query &q : queries)
        if (slot.fd && !cancelled())
            at_exchange(slot, q.command, "OK", q.budget_ms, q.prefix, q.parser);
    puts("Finished updating");
}

int at_exchange(modem_slot &slot, const char *command, const char *expected, int budget_ms, const char *prefix,
                line_parser parser)
{
    if (!slot.fd)
        return -1;
    if (!discard_pending_input(slot)) {
        close_port(slot);
        return -1;
    }

    char command_buffer[command_buffer_size] = {};
    int length = snprintf(command_buffer, sizeof command_buffer, "%s\r\n", command);
    if (length >= static_cast<int>(sizeof command_buffer))
        length = sizeof command_buffer - 1;
    // A failed write is not noticed here: the exchange then waits out its budget.
    ssize_t written = write(slot.fd.get(), command_buffer, length);
    (void)written;
    printf(">>%s\n", command);

    // The reply text is bounded to the reply buffer; what does not fit is
    // still scanned for the end of the reply, and only the lines that fit
    // whole are dispatched.
    std::string reply;
    bool overflowed = false;
    final_line_scanner scanner(expected);
    bool ended = false;
    int64_t deadline = steady_ms() + budget_ms;
    while (!ended) {
        int64_t left = deadline - steady_ms();
        pollfd p = {slot.fd.get(), POLLIN, 0};
        int ready = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0) {
            puts("< select error >");
            return -1;
        }
        if (ready == 0) {
            printf("<< %s\n", reply.c_str());
            puts("< time out >");
            return 1;
        }
        char chunk[reply_buffer_size];
        ssize_t n = read(slot.fd.get(), chunk, sizeof chunk);
        if (read_failed(n)) {
            close_port(slot);
            return -1;
        }
        for (ssize_t i = 0; i < n && !ended; ++i) {
            if (chunk[i] == '\0')
                continue;  // the reply is a C string; a stray NUL must not hide its end
            if (reply.size() < reply_buffer_size - 1)
                reply += chunk[i];
            else
                overflowed = true;
            ended = scanner.feed(chunk[i]);
        }
        sched_yield();
    }
    if (overflowed) {
        size_t last_lf = reply.rfind('\n');
        reply.erase(last_lf == std::string::npos ? 0 : last_lf + 1);
    }
    dispatch_response_lines(slot, reply, prefix, parser);
    return 0;
}

void dispatch_response_lines(modem_slot &slot, const std::string &reply, const char *prefix, line_parser parser)
{
    size_t start = 0;
    while (start < reply.size()) {
        size_t lf = reply.find('\n', start);
        size_t end = lf == std::string::npos ? reply.size() : lf;
        std::string line = reply.substr(start, end - start);
        start = end + 1;
        if (line.size() < 3)
            continue;
        if (line.find(prefix) != std::string::npos)
            parser(slot, line);
        else if (line.find("CME ERROR: ") != std::string::npos)
            on_cme_error_line(slot, line);
        else if (line.find("CMS ERROR: ") != std::string::npos)
            on_cms_error_line(slot, line);
    }
}

}  // namespace cellular
