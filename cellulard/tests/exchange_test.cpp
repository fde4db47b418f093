// The AT exchange over a real pseudo-terminal: the test plays the modem on
// the master side with scripted, timed replies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "modem.h"
#include "parsers.h"

using namespace cellular;
using namespace std::chrono;

namespace {

struct step {
    int delay_ms;
    std::string data;
};

class exchange : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        termios t;
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
        slot_.present = true;
        slot_.fd.reset(open(ttyname(slave_), O_RDWR | O_NONBLOCK | O_NOCTTY));
        ASSERT_TRUE(slot_.fd);
    }

    void TearDown() override
    {
        if (modem_.joinable())
            modem_.join();
        if (master_ >= 0)
            close(master_);
        close(slave_);
    }

    // Plays the modem: waits for one command line, then sends the steps.
    void reply_with(std::vector<step> steps, bool hang_up = false)
    {
        modem_ = std::thread([this, steps, hang_up] {
            std::string got;
            while (got.find('\n') == std::string::npos) {
                char c[64];
                pollfd p = {master_, POLLIN, 0};
                if (poll(&p, 1, 3000) <= 0)
                    return;
                ssize_t n = read(master_, c, sizeof c);
                if (n <= 0)
                    return;
                got.append(c, n);
            }
            command_ = got;
            for (const step &s : steps) {
                std::this_thread::sleep_for(milliseconds(s.delay_ms));
                ssize_t n = write(master_, s.data.data(), s.data.size());
                (void)n;
            }
            if (hang_up) {
                close(master_);
                master_ = -1;
            }
        });
    }

    int run(const char *command, int budget_ms, const char *prefix, line_parser parser)
    {
        auto start = steady_clock::now();
        testing::internal::CaptureStdout();
        int rc = at_exchange(slot_, command, "OK", budget_ms, prefix, parser);
        output_ = testing::internal::GetCapturedStdout();
        elapsed_ms_ = duration_cast<milliseconds>(steady_clock::now() - start).count();
        if (modem_.joinable())
            modem_.join();
        return rc;
    }

    int master_ = -1, slave_ = -1;
    modem_slot slot_;
    std::thread modem_;
    std::string command_, output_;
    long elapsed_ms_ = 0;
};

TEST_F(exchange, one_write_and_log_lines)
{
    reply_with({{5, "\r\n+CSQ: 20,99\r\n\r\nOK\r\n"}});
    EXPECT_EQ(run("AT+CSQ", 1500, "+CSQ: ", parse_csq_line), 0);
    EXPECT_EQ(command_, "AT+CSQ\r\n");
    EXPECT_EQ(slot_.rssi, -73);
    EXPECT_EQ(output_, ">>AT+CSQ\nRSSI: -73\n");
    EXPECT_LT(elapsed_ms_, 500);
}

// Replies cut at awkward places end only on the whole final line.
TEST_F(exchange, split_replies_end_on_a_whole_final_line)
{
    struct row {
        std::vector<step> steps;
        const char *operator_name;
    } rows[] = {
        {{{1, "\r\n+COPS: 0,0,\"Telia\",7\r\n\r\nO"}, {150, "K\r\n"}}, "\"Telia\""},
        {{{1, "\r\n+COPS: 0,0,\"T"}, {150, "OK\",7\r\n\r\nOK\r\n"}}, "\"TOK\""},
        {{{1, "\r\n+COPS: 0,0,\"ERROR\",7\r\n"}, {150, "\r\nOK"}, {100, "\r\n"}}, "\"ERROR\""},
        {{{1, "\r"}, {50, "\n+COPS: 0,0,\"A\",7"}, {50, "\r\n\r\nOK\r"}, {50, "\n"}}, "\"A\""},
    };
    for (const row &r : rows) {
        reply_with(r.steps);
        EXPECT_EQ(run("AT+COPS?", 5000, "+COPS: ", parse_cops_line), 0);
        EXPECT_EQ(slot_.plmn_description.value_or("<none>"), r.operator_name);
        EXPECT_GE(elapsed_ms_, 140);
        EXPECT_LT(elapsed_ms_, 1500);
    }
}

TEST_F(exchange, error_results_end_the_exchange)
{
    struct row {
        const char *reply;
        const char *sim_status;
    } rows[] = {
        {"\r\nERROR\r\n", "before"},
        {"\r\n+CME ERROR: 10\r\n", "SIM not inserted"},
        {"\r\n+CMS ERROR: 310\r\n", "SIM not inserted"},
        {"\r\n+CME ERROR: SIM not inserted\r\n", "Phone failure"},
        {"\r\n+CMS ERROR: 999\r\n", ""},
    };
    for (const row &r : rows) {
        slot_.sim_status = "before";
        slot_.net_type = "net";
        reply_with({{5, r.reply}});
        EXPECT_EQ(run("AT+QNWINFO", 1500, "+QNWINFO: ", parse_qnwinfo_line), 0) << r.reply;
        EXPECT_EQ(slot_.sim_status.value(), r.sim_status) << r.reply;
        EXPECT_EQ(slot_.net_type.value(), "net");
        EXPECT_LT(elapsed_ms_, 500) << r.reply;
    }
}

// Text left over from an earlier exchange (a late reply, a report) is thrown
// away before the command goes out, so replies never shift by one.
TEST_F(exchange, pending_input_is_discarded_before_the_command)
{
    const char *late = "\r\n+CSQ: 5,99\r\n\r\nOK\r\n\r\n+CREG: 1,\"1A2B\",\"0123\",7\r\n";
    ASSERT_EQ(write(master_, late, strlen(late)), static_cast<ssize_t>(strlen(late)));
    usleep(20000);
    reply_with({{200, "\r\n+CSQ: 20,99\r\n\r\nOK\r\n"}});
    EXPECT_EQ(run("AT+CSQ", 1500, "+CSQ: ", parse_csq_line), 0);
    EXPECT_EQ(slot_.rssi, -73);
    EXPECT_GE(elapsed_ms_, 190);
}

TEST_F(exchange, silence_waits_out_the_budget_and_keeps_values)
{
    slot_.rssi = -60;
    reply_with({{5, "\r\n+CSQ: 1"}});
    EXPECT_EQ(run("AT+CSQ", 1500, "+CSQ: ", parse_csq_line), 1);
    EXPECT_EQ(slot_.rssi, -60);
    EXPECT_EQ(output_, ">>AT+CSQ\n<< \r\n+CSQ: 1\n< time out >\n");
    EXPECT_GE(elapsed_ms_, 1490);
    EXPECT_LT(elapsed_ms_, 1800);
    EXPECT_TRUE(slot_.fd);
}

// More text than the reply buffer holds: bounded, the exchange still ends at
// its final line, and no cut line reaches a parser.
TEST_F(exchange, over_long_replies_are_bounded)
{
    std::string padding(300, 'X');
    reply_with({{5, "\r\n+COPS: 0,0,\"" + padding + "\",7\r\n\r\nOK\r\n"}});
    slot_.plmn_description = "\"kept\"";
    EXPECT_EQ(run("AT+COPS?", 5000, "+COPS: ", parse_cops_line), 0);
    EXPECT_EQ(slot_.plmn_description.value(), "\"kept\"");
    EXPECT_LT(elapsed_ms_, 1000);

    // Lines that fit are dispatched even when the rest overflows.
    reply_with({{5, "\r\n+CSQ: 31,99\r\n\r\n" + padding + "\r\n\r\nOK\r\n"}});
    EXPECT_EQ(run("AT+CSQ", 1500, "+CSQ: ", parse_csq_line), 0);
    EXPECT_EQ(slot_.rssi, -51);

    // A flood without line ends cannot hold the exchange past its budget.
    reply_with({{5, std::string(4000, 'G')}});
    EXPECT_EQ(run("AT+CSQ", 1500, "+CSQ: ", parse_csq_line), 1);
    EXPECT_LT(elapsed_ms_, 1800);
    EXPECT_LT(output_.size(), 200u);
}

TEST_F(exchange, garbage_and_nul_bytes_do_not_hide_the_result)
{
    reply_with({{5, std::string("\x01\xff\x00zz\r\n+CSQ: 7,0\r\n", 17)}, {5, std::string("\r\nOK\r\n\0", 7)}});
    EXPECT_EQ(run("AT+CSQ", 1500, "+CSQ: ", parse_csq_line), 0);
    EXPECT_EQ(slot_.rssi, -99);
    EXPECT_LT(elapsed_ms_, 500);
}

// A hang-up ends the exchange at once and closes the port; no spinning.
TEST_F(exchange, hang_up_closes_the_port)
{
    slot_.rssi = -60;
    reply_with({{5, "\r\n+CSQ: 1"}}, true);
    rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(run("AT+CSQ", 1500, "+CSQ: ", parse_csq_line), -1);
    getrusage(RUSAGE_SELF, &after);
    EXPECT_FALSE(slot_.fd);
    EXPECT_EQ(slot_.rssi, -60);
    EXPECT_LT(elapsed_ms_, 500);
    EXPECT_NE(output_.find("< port closed >"), std::string::npos);
    double cpu_ms = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) * 1e3 +
                    (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e3 +
                    (after.ru_stime.tv_sec - before.ru_stime.tv_sec) * 1e3 +
                    (after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e3;
    EXPECT_LT(cpu_ms, 100.0);
    EXPECT_EQ(at_exchange(slot_, "AT", "OK", 100, "", ignore_line), -1);
}

TEST(cellular_dispatch, lines_go_to_parser_or_error_handlers)
{
    modem_slot s;
    testing::internal::CaptureStdout();
    // A later line overrides an earlier one; short pieces are skipped.
    dispatch_response_lines(s, "\r\n+CSQ: 10,0\r\n\r\n+CSQ: 20,0\r\n\n\nOK\r\n", "+CSQ: ", parse_csq_line);
    EXPECT_EQ(s.rssi, -73);
    dispatch_response_lines(s, "\r\n+CPIN: READY\r\n\r\n+CME ERROR: 13\r\n", "+CPIN: ", parse_cpin_line);
    EXPECT_EQ(s.sim_status.value(), "SIM failure");
    // With an empty prefix no line reaches the error handlers.
    dispatch_response_lines(s, "\r\n+CME ERROR: 10\r\n", "", ignore_line);
    EXPECT_EQ(s.sim_status.value(), "SIM failure");
    dispatch_response_lines(s, "\r\n867962041234567\r\n\r\nOK\r\n", "", parse_gsn_line);
    EXPECT_EQ(s.imei.value(), "867962041234567\r");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("IMEI: OK\r\nError in reading IMEI\n"), std::string::npos);
}

}  // namespace
