// The engine's pieces that do not need a line: states, deadlines, round
// robin, settings from the store, the log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "cfg.h"
#include "log.h"
#include "modbus.h"
#include "queue.h"
#include "state.h"
#include "tty.h"

namespace {

TEST(modbus_engine, deadline_of_a_try_at_9600)
{
    cfg_init();
    cfg.ttyspeed = 9600;
    serial_line t;
    tty_init(t);
    auto req = std::vector<unsigned char>{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
    std::copy(req.begin(), req.end(), t.txbuf);
    t.request_len = 8;
    state_tty_set(t, TTY_RESP);
    modbus_reply_estimate(t);
    t.timer += tty_chars_us(t, unsigned(t.reply_len));
    EXPECT_EQ(t.reply_len, 25);
    EXPECT_EQ(t.timer, 534374u);
}

TEST(modbus_engine, tries_count_down_from_maxtry)
{
    cfg_init();
    cfg.ttyspeed = 4000000;
    serial_line t;
    tty_init(t);
    state_tty_set(t, TTY_PAUSE);
    EXPECT_EQ(t.timer, 100000u);
    int sends = 0;
    state_tty_set(t, TTY_RQST);
    sends++;
    while (t.tries_left != 0) {
        state_tty_set(t, TTY_RQST);
        sends++;
    }
    EXPECT_EQ(sends, 4);
    cfg.maxtry = 0;
    state_tty_set(t, TTY_PAUSE);
    state_tty_set(t, TTY_RQST);
    EXPECT_EQ(t.tries_left, 0);
}

TEST(modbus_engine, round_robin_after_the_last_served)
{
    cfg_init();
    cfg.dbglvl = 0;
    client_list q;
    queue_init(q);
    client_conn *a = queue_new_elem(q), *b = queue_new_elem(q), *c = queue_new_elem(q);
    for (auto *x : {a, b, c})
        x->state = CONN_TTY;
    EXPECT_EQ(state_conn_search(q, nullptr, CONN_TTY), a);
    EXPECT_EQ(state_conn_search(q, a, CONN_TTY), b);
    EXPECT_EQ(state_conn_search(q, b, CONN_TTY), c);
    EXPECT_EQ(state_conn_search(q, c, CONN_TTY), a);
    b->state = CONN_HEADER;
    EXPECT_EQ(state_conn_search(q, a, CONN_TTY), c);
    a->state = c->state = CONN_RESP;
    EXPECT_EQ(state_conn_search(q, a, CONN_TTY), nullptr);
    a->state = CONN_TTY;
    EXPECT_EQ(state_conn_search(q, a, CONN_TTY), a);  // itself last
    queue_delete_elem(q, b);
    EXPECT_EQ(queue_next_elem(q, a), c);
    EXPECT_EQ(queue_next_elem(q, c), a);
    queue_delete_elem(q, a);
    queue_delete_elem(q, c);
    EXPECT_EQ(q.len, 0);
    EXPECT_EQ(state_conn_search(q, nullptr, CONN_TTY), nullptr);
}

modbus_conf_values section()
{
    modbus_conf_values v{};
    v.name = "cfg024a71";
    return v;
}

TEST(modbus_cfg, absent_options_keep_the_value_in_force)
{
    cfg_init();
    cfg.maxconn = 7;
    cfg.ttyport = "/dev/ttyUSB0";
    modbus_conf_values v = section();
    cfg_apply_section(v);
    EXPECT_EQ(cfg.maxconn, 7);
    EXPECT_EQ(cfg.ttyport, "/dev/ttyUSB0");
    EXPECT_EQ(cfg.serverport, DEF_SERVERPORT);
    EXPECT_EQ(cfg.rqstpause, DEF_RQSTPAUSE);
}

TEST(modbus_cfg, values_that_would_stall_the_engine_take_the_default)
{
    struct {
        int32_t modbus_conf_values::*field;
        bool modbus_conf_values::*set;
        int32_t value;
        int32_t gateway_config::*out;
        int32_t want;
    } cases[] = {
        {&modbus_conf_values::rqstpause, &modbus_conf_values::rqstpause_set, 0, &gateway_config::rqstpause, 100},
        {&modbus_conf_values::rqstpause, &modbus_conf_values::rqstpause_set, 250, &gateway_config::rqstpause, 250},
        {&modbus_conf_values::respwait, &modbus_conf_values::respwait_set, -5, &gateway_config::respwait, 500},
        {&modbus_conf_values::respwait, &modbus_conf_values::respwait_set, 10001, &gateway_config::respwait, 500},
        {&modbus_conf_values::conntimeout, &modbus_conf_values::conntimeout_set, -1, &gateway_config::conntimeout, 60},
        {&modbus_conf_values::conntimeout, &modbus_conf_values::conntimeout_set, 0, &gateway_config::conntimeout, 0},
        {&modbus_conf_values::maxconn, &modbus_conf_values::maxconn_set, 0, &gateway_config::maxconn, 32},
        {&modbus_conf_values::maxconn, &modbus_conf_values::maxconn_set, 128, &gateway_config::maxconn, 128},
        {&modbus_conf_values::maxtry, &modbus_conf_values::maxtry_set, -1, &gateway_config::maxtry, 3},
        {&modbus_conf_values::maxtry, &modbus_conf_values::maxtry_set, 0, &gateway_config::maxtry, 0},
        {&modbus_conf_values::serverport, &modbus_conf_values::serverport_set, 1502, &gateway_config::serverport, 1502},
    };
    for (const auto &c : cases) {
        cfg_init();
        cfg.dbglvl = -1;  // keep the test output quiet
        modbus_conf_values v = section();
        v.*c.field = c.value;
        v.*c.set = true;
        cfg_apply_section(v);
        EXPECT_EQ(cfg.*c.out, c.want) << c.value;
    }
}

TEST(modbus_cfg, texts_and_levels_from_the_store)
{
    cfg_init();
    modbus_conf_values v = section();
    v.dbglvl = "7";
    v.ttyport = "/dev/ttyUSB0";
    v.ttymode = "8E1";
    v.serveraddr = "::1";
    cfg_apply_section(v);
    EXPECT_EQ(cfg.dbglvl, 7);
    EXPECT_EQ(cfg.ttyport, "/dev/ttyUSB0");
    EXPECT_EQ(cfg.ttymode, "8E1");
    EXPECT_EQ(cfg.serveraddr, "::1");
    v.dbglvl = "12";
    cfg_apply_section(v);
    EXPECT_EQ(cfg.dbglvl, DEF_DBGLVL);
}

TEST(modbus_cfg, store_log_name_stays_in_var_log)
{
    for (const char *bad : {"../etc/passwd", "/tmp/x.log", "sub/x.log", "..", "."}) {
        cfg_init();
        cfg.dbglvl = -1;
        modbus_conf_values v = section();
        v.logname = bad;
        cfg_apply_section(v);
        EXPECT_EQ(cfg.logname, DEF_LOGNAME) << bad;
    }
    cfg_init();
    modbus_conf_values v = section();
    v.logname = "gw.log";
    cfg_apply_section(v);
    EXPECT_EQ(cfg.logname, "gw.log");
}

class modbus_log : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/modbus_log.XXXXXX";
        dir = mkdtemp(tmpl);
        cfg_init();
        cfg.dbglvl = 5;
    }
    void TearDown() override
    {
        logfullname[0] = '\0';
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string slurp(const std::string &p)
    {
        std::ifstream f(p);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
};

TEST_F(modbus_log, line_format_levels_and_cut)
{
    std::string p = dir + "/gw.log";
    ASSERT_EQ(log_init(p.c_str()), 0);
    EXPECT_STREQ(logfullname, p.c_str());
    logw(5, "hello %d", 42);
    logw(6, "not written");
    std::string big(2000, 'x');
    logw(0, "%s", big.c_str());
    std::string s = slurp(p);
    auto nl = s.find('\n');
    std::string first = s.substr(0, nl);
    // "01 Jan 2027 05:45:17 hello 42"
    ASSERT_GE(first.size(), 21u);
    EXPECT_EQ(first.substr(first.size() - 9), " hello 42");
    EXPECT_EQ(first[2], ' ');
    EXPECT_EQ(first[6], ' ');
    EXPECT_EQ(first[11], ' ');
    EXPECT_EQ(first[14], ':');
    EXPECT_EQ(s.find("not written"), std::string::npos);
    std::string second = s.substr(nl + 1);
    EXPECT_EQ(second.size(), 1023u);  // 1022 characters and the line end
    EXPECT_EQ(second.back(), '\n');
}

TEST_F(modbus_log, relative_names_cannot_leave_var_log)
{
    errno = 0;
    EXPECT_EQ(log_init("../../tmp/evil.log"), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(log_init(""), 0);
    EXPECT_STREQ(logfullname, "");
}

TEST_F(modbus_log, file_is_bounded)
{
    std::string p = dir + "/gw.log";
    ASSERT_EQ(log_init(p.c_str()), 0);
    cfg.dbglvl = 9;
    std::string text(500, 'y');
    // Quiet standard error for the many lines.
    fflush(stderr);
    int saved = dup(2);
    FILE *null = fopen("/dev/null", "w");
    dup2(fileno(null), 2);
    for (int i = 0; i < 3 * LOG_MAX_SIZE / 500; i++)
        logw(9, "%s", text.c_str());
    dup2(saved, 2);
    close(saved);
    fclose(null);
    struct stat st, st1;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    ASSERT_EQ(stat((p + ".1").c_str(), &st1), 0);
    EXPECT_LE(st.st_size, LOG_MAX_SIZE);
    EXPECT_LE(st1.st_size, LOG_MAX_SIZE);
    EXPECT_GT(st1.st_size, LOG_MAX_SIZE - 600);
}

} // namespace
