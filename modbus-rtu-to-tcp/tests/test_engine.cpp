// The engine's own functions on socket pairs: a request through the line,
// its deadline, its tries, round robin, idle time-outs; settings from the
// store and the log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "engine_fixture.h"

namespace {

// Plays single exchanges through the engine: a request is put in a client's buffer, the line
// functions write its frame, and the test answers as the device or lets the deadline pass. The
// line moves from ready through rqst and resp to pause, while the client goes from tty to resp
// once a reply or an exception lies in its buffer. Times are passed in as arguments, so limits are
// tried to the microsecond without sleeping. The later tests read settings from a section file
// into a gateway_config and check the log, whose level and file are process-wide, so their
// fixtures set the level before each test.
const auto READ10 = hex("0001 0000 0006 01 03 0000 000A");  // FC3, 10 registers

TEST(modbus_engine, deadline_of_a_try_at_9600)
{
    engine_fixture f(9600);
    f.line_ready();
    client_conn &c = f.client();
    f.request(c, READ10);
    EXPECT_EQ(f.e.line.state, tty_state::rqst);
    EXPECT_EQ(f.e.actconn, &c);
    EXPECT_EQ(f.send(), hex("01 03 00 00 00 0A C5 CD"));
    ASSERT_EQ(f.e.line.state, tty_state::resp);
    // The estimate comes from the request: unit, code and byte count, two bytes for each of the 10
    // registers, and the CRC, so 3 + 20 + 2 = 25.
    EXPECT_EQ(f.e.line.rtu.reply_len, 25);
    // 8 request characters, 500 ms, 25 reply characters
    EXPECT_EQ(f.e.line.timer, 8333u + 500000u + 26041u);
}

// The times the engine keeps, at 9600 bit/s 8N1, where a character takes
// 1041.7 µs; the functions run at chosen times, T onwards.
constexpr uint64_t T = 100000000;

// With the line silent for five seconds the 3.5 characters of silence are long past, so what
// remains is two characters from taking the line: 2 x 1041.7 = 2083 µs. The frame must not go out
// one microsecond earlier, and the wake-up time is marked exact.
TEST(modbus_engine_timing, a_frame_goes_out_two_characters_after_taking_the_line)
{
    engine_fixture f(9600);
    f.line_ready(T - 5000000);  // the line long silent
    client_conn &c = f.client();
    f.request(c, READ10, T);
    EXPECT_EQ(conn_send_time(f.e), T + 2083);
    EXPECT_EQ(conn_line_time(f.e).at, T + 2083);
    EXPECT_TRUE(conn_line_time(f.e).exact);
    f.line_io(T + 2082);
    EXPECT_TRUE(f.wire().empty());
    f.line_io(T + 2083);
    EXPECT_EQ(f.wire(), hex("01 03 00 00 00 0A C5 CD"));
}

// Two waits compete here and the later one wins: two characters after taking the line would be T +
// 2083, but 3.5 characters after the last activity is T + 3645. The stray byte at T + 1000 moves
// last_activity, and the send time with it, to T + 1000 + 3645 = T + 4645.
TEST(modbus_engine_timing, a_frame_waits_for_3_5_characters_of_silence)
{
    engine_fixture f(9600);
    f.line_ready(T - 5000000);
    f.e.tty.last_activity = T;  // the last byte of a reply, say, just went by
    client_conn &c = f.client();
    f.request(c, READ10, T);
    EXPECT_EQ(conn_send_time(f.e), T + 3645);
    // a stray byte during the wait: the silence starts again
    f.answer(hex("FF"));
    f.line_io(T + 1000);
    EXPECT_EQ(f.e.tty.last_activity, T + 1000);
    EXPECT_EQ(conn_send_time(f.e), T + 4645);
    f.line_io(T + 4644);
    EXPECT_TRUE(f.wire().empty());
    f.line_io(T + 4645);
    EXPECT_EQ(f.wire().size(), 8u);
}

// The last argument of conn_line_timer says whether bytes are readable. If they are, the expired
// deadline is replaced by a short one of 1.5 characters, 1562.5 µs rounded up to 1563, counted
// from the old end. Without readable bytes the same call gives up the try, and the default of 3
// tries left drops to 2.
TEST(modbus_engine_timing, a_reply_still_arriving_at_its_deadline_gets_1_5_characters_a_byte)
{
    engine_fixture f(9600);
    f.sent(READ10);
    uint64_t end = f.e.line.timer_from + f.e.line.timer;
    conn_line_timer(f.e, end, true);  // bytes are there to be read
    EXPECT_EQ(f.e.line.state, tty_state::resp);
    EXPECT_EQ(f.e.line.timer_from, end);
    EXPECT_EQ(f.e.line.timer, 1563u);
    conn_line_timer(f.e, end + 1562, false);
    EXPECT_EQ(f.e.line.state, tty_state::resp);
    conn_line_timer(f.e, end + 1563, false);  // nothing came after all: retry
    EXPECT_EQ(f.e.line.state, tty_state::rqst);
    EXPECT_EQ(f.e.line.tries_left, 2);
}

// The echo estimate is the request's own 4 bytes with CRC. Once the byte count 08 has been read
// the length becomes 3 + 8 + 2 = 13, and the running timer grows by 9 x 1041.7 = 9375 µs. Without
// that the deadline would cut off a device that answers at full line speed.
TEST(modbus_engine_timing, a_reply_longer_than_its_estimate_keeps_its_time)
{
    engine_fixture f(9600);
    f.sent(hex("0001 0000 0002 01 11"));  // report server id: estimated as an echo
    EXPECT_EQ(f.e.line.rtu.reply_len, 4);
    uint32_t timer = f.e.line.timer;
    f.answer(hex("01 11 08"));  // its byte count says 13 bytes in all
    f.line_io(f.e.line.timer_from + 5000);
    EXPECT_EQ(f.e.line.rtu.reply_len, 13);
    EXPECT_EQ(f.e.line.timer, timer + 9375);  // the time of 9 more characters
}

// After the 3 header bytes, 22 of the 25 are still to come, and the engine sleeps through 21
// character times (21875 µs) instead of waking for each byte. Until rx_due the line is not watched
// for reading. Such a wake-up is not marked exact, unlike the one for sending.
TEST(modbus_engine_timing, a_reply_body_is_read_when_its_bytes_can_have_come)
{
    engine_fixture f(9600);
    client_conn &c = f.sent(READ10);
    uint64_t t = f.e.line.timer_from + 10000;
    f.answer(hex("01 03 14"));  // unit, code, 20 bytes of registers: 22 more to come
    f.line_io(t);
    EXPECT_EQ(f.e.line.rtu.done_count, 3);
    // read again one character before the last of them can have come
    EXPECT_EQ(f.e.line.rx_due, t + 21875);
    EXPECT_FALSE(conn_line_watch(f.e, t + 21874).read);
    EXPECT_EQ(conn_line_time(f.e).at, t + 21875);
    EXPECT_FALSE(conn_line_time(f.e).exact);
    auto rest = with_crc("01 03 14" + std::string(40, '0'));
    // The device has already sent the first three bytes. Of the 22 left, 21 go out now, which
    // brings done_count to 24 and leaves the final CRC byte for its own read.
    rest.erase(rest.begin(), rest.begin() + 3);
    f.answer(std::vector<uint8_t>(rest.begin(), rest.end() - 1));
    f.line_io(t + 21875);
    EXPECT_EQ(f.e.line.rtu.done_count, 24);
    EXPECT_EQ(f.e.line.rx_due, 0u);  // the last one by its arrival
    EXPECT_TRUE(conn_line_watch(f.e, t + 21876).read);
    f.answer({rest.back()});
    f.line_io(t + 22917);
    EXPECT_EQ(c.state, conn_state::resp);
    // The TCP length counts the reply without its CRC: 25 - 2 = 23.
    EXPECT_EQ(c.buf[MBAP_LEN], 23);
}

// maxtry counts the repeats after the first frame, so 3 gives four frames on the line and 0 still
// gives one. When the tries are used up the client gets an exception made from its own request:
// code 03 with the top bit set is 83, then 0B, with the length cut to 3.
TEST(modbus_engine, a_silent_device_gets_every_try_then_0x0b)
{
    for (int maxtry : {3, 0}) {
        engine_fixture f(115200, maxtry);
        f.line_ready();
        client_conn &c = f.client();
        f.request(c, READ10);
        int frames = 0;
        // Each round sends the frame, checks that nothing happens one microsecond before the
        // deadline, then lets it run out. A try that is left puts the line back to rqst, which
        // send() requires; otherwise the client leaves the tty state and the loop ends. The limit
        // of 16 stops a loop that would not end.
        while (c.state == conn_state::tty) {
            ASSERT_EQ(f.send(), hex("01 03 00 00 00 0A C5 CD"));
            frames++;
            uint64_t end = f.e.line.timer_from + f.e.line.timer;
            conn_line_timer(f.e, end - 1, false);
            ASSERT_EQ(f.e.line.state, tty_state::resp) << "not before its deadline";
            f.deadline();
            ASSERT_LE(frames, 16);
        }
        EXPECT_EQ(frames, maxtry + 1);
        EXPECT_EQ(c.state, conn_state::resp);
        EXPECT_EQ(std::vector<uint8_t>(c.buf, c.buf + 9), hex("0001 0000 0003 01 83 0B"));
        EXPECT_EQ(f.e.line.state, tty_state::pause);
    }
}

// The reply keeps the client's transaction number 0007, and its 11 bytes lose the CRC, giving the
// length 9. The pause that follows is set in milliseconds and kept in microseconds, hence the
// factor 1000.
TEST(modbus_engine, a_correct_reply_reaches_the_client)
{
    engine_fixture f(115200);
    client_conn &c = f.sent(hex("0007 0000 0006 11 03 006B 0003"));
    f.answer(hex("11 03 06 AE 41 56 52 43 40 49 AD"));
    f.line_io(steady_us());
    EXPECT_EQ(c.state, conn_state::resp);
    EXPECT_EQ(std::vector<uint8_t>(c.buf, c.buf + 15), hex("0007 0000 0009 11 03 06 AE41 5652 4340"));
    EXPECT_EQ(f.e.line.state, tty_state::pause);
    EXPECT_EQ(f.e.line.timer, uint32_t(DEF_RQSTPAUSE) * 1000u);
}

// The search starts behind the given connection, wraps at the end of the queue and tries the given
// one last, so a busy client cannot keep the line from the others. A null start means the front of
// the queue.
TEST(modbus_engine, round_robin_after_the_last_served)
{
    engine_fixture f;
    client_conn &a = f.client(), &b = f.client(), &c = f.client();
    for (client_conn *x : {&a, &b, &c})
        x->state = conn_state::tty;
    EXPECT_EQ(state_conn_search(f.e.queue, nullptr, conn_state::tty), &a);
    EXPECT_EQ(state_conn_search(f.e.queue, &a, conn_state::tty), &b);
    EXPECT_EQ(state_conn_search(f.e.queue, &c, conn_state::tty), &a);
    b.state = conn_state::header;
    EXPECT_EQ(state_conn_search(f.e.queue, &a, conn_state::tty), &c);
    a.state = c.state = conn_state::resp;
    EXPECT_EQ(state_conn_search(f.e.queue, &a, conn_state::tty), nullptr);
    a.state = conn_state::tty;
    EXPECT_EQ(state_conn_search(f.e.queue, &a, conn_state::tty), &a);  // itself last

    // at the end of the pause the line goes to the one after the last served
    a.state = b.state = c.state = conn_state::tty;
    f.e.actconn = &a;
    state_tty_set(f.e.line, tty_state::pause, f.e.tty, f.e.cfg, 1000);
    conn_line_timer(f.e, 1000 + f.e.line.timer - 1, false);
    EXPECT_EQ(f.e.line.state, tty_state::pause);
    conn_line_timer(f.e, 1000 + f.e.line.timer, false);
    EXPECT_EQ(f.e.line.state, tty_state::rqst);
    EXPECT_EQ(f.e.actconn, &b);

    // closing the one on the line hands the cursor to its follower
    EXPECT_EQ(conn_close(f.e, &b), &c);
    EXPECT_EQ(f.e.actconn, &c);
    EXPECT_EQ(conn_close(f.e, &c), &a);  // the last is followed by the first
    EXPECT_EQ(conn_close(f.e, &a), nullptr);
    EXPECT_TRUE(f.e.queue.empty());
    EXPECT_EQ(state_conn_search(f.e.queue, nullptr, conn_state::tty), nullptr);
}

// Elapsed microseconds are passed in and the part below a second is carried over: 999999 changes
// nothing, and 1 more makes a whole second. At the next second quiet goes from 1 to 0 and is
// closed, so its reference must not be used after that, while busy restarted at 2 and still has 1.
TEST(modbus_engine, idle_seconds_count_in_whole_seconds)
{
    engine_fixture f;
    f.e.cfg.conntimeout = 2;
    client_conn &quiet = f.client();
    client_conn &busy = f.client();
    conn_idle_timeouts(f.e, 999999, 0);
    EXPECT_EQ(quiet.idle_left, 2);
    conn_idle_timeouts(f.e, 1, 0);  // one whole second now
    EXPECT_EQ(quiet.idle_left, 1);
    EXPECT_EQ(busy.idle_left, 1);
    state_conn_set(busy, conn_state::rqst_func, f.e.cfg);  // a state change restarts it
    EXPECT_EQ(busy.idle_left, 2);
    conn_idle_timeouts(f.e, 1000000, 0);
    ASSERT_EQ(f.e.queue.size(), 1u);  // the quiet one is closed
    EXPECT_EQ(&f.e.queue.front(), &busy);
    EXPECT_EQ(busy.idle_left, 1);
}

// A folder of the test's own, removed with what it holds.
struct temp_dir {
    std::string path;
    temp_dir()
    {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/modbus_unit.XXXXXX";
        path = mkdtemp(tmpl);
    }
    // The folder goes with the object. A copy would carry the same path and delete the folder when
    // it dies, so keep this type uncopied.
    ~temp_dir()
    {
        std::string cmd = "rm -rf '" + path + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
};

// The store through the section mapper, as the gateway reads it.
class modbus_cfg : public ::testing::Test {
protected:
    // Members are initialised in the order of declaration, so tmp has to stand before dir, which
    // refers to its path.
    temp_dir tmp;
    const std::string &dir = tmp.path;
    void SetUp() override { log_set_level(-1); }
    // Reads one section with the given option lines into cfg.
    void read(gateway_config &cfg, const std::string &options)
    {
        // The stream is a temporary that dies at the end of the statement, so the file is flushed
        // and closed before cfg_read_file opens it. Each call overwrites the section of the call
        // before, but cfg itself is not reset.
        std::ofstream(dir + "/modbus-rtu-to-tcp") << "config global 'global'\n\toption enabled '1'\n\n"
                                                  << "config modbus_rtu_to_tcp\n"
                                                  << options;
        testing::internal::CaptureStdout();
        EXPECT_EQ(cfg_read_file(cfg, dir.c_str()), 0);
        printed = testing::internal::GetCapturedStdout();
    }
    std::string printed;
};

TEST_F(modbus_cfg, absent_options_keep_the_value_in_force)
{
    gateway_config cfg;
    cfg_init(cfg);
    cfg.maxconn = 7;
    cfg.ttyport = "/dev/ttyUSB0";
    read(cfg, "\toption dbglvl '2'\n");
    EXPECT_EQ(cfg.maxconn, 7);
    EXPECT_EQ(cfg.ttyport, "/dev/ttyUSB0");
    EXPECT_EQ(cfg.serverport, DEF_SERVERPORT);
    EXPECT_EQ(cfg.rqstpause, DEF_RQSTPAUSE);
    EXPECT_NE(printed.find("New modbus_conf section 'cfg024a71'\n\tdbglvl: 2\n\tlogname: (null)\n"), std::string::npos)
        << printed;
}

// Each case reads one option into a newly initialised config and compares the field that out
// points to. Zero is a valid setting for conntimeout and maxtry and is kept, but for rqstpause and
// maxconn it is replaced. Hexadecimal is accepted: 0x5DE is 1502.
TEST_F(modbus_cfg, values_that_would_stall_the_engine_take_the_default)
{
    struct {
        const char *option;
        const char *value;
        int32_t gateway_config::*out;
        int32_t want;
    } cases[] = {
        {"rqstpause", "0", &gateway_config::rqstpause, 100},
        {"rqstpause", "250", &gateway_config::rqstpause, 250},
        {"respwait", "-5", &gateway_config::respwait, 500},
        {"respwait", "10001", &gateway_config::respwait, 500},
        {"conntimeout", "-1", &gateway_config::conntimeout, 60},
        {"conntimeout", "0", &gateway_config::conntimeout, 0},
        {"maxconn", "0", &gateway_config::maxconn, 32},
        {"maxconn", "08", &gateway_config::maxconn, 32},  // not a number: 0
        {"maxconn", "128", &gateway_config::maxconn, 128},
        {"maxtry", "-1", &gateway_config::maxtry, 3},
        {"maxtry", "0", &gateway_config::maxtry, 0},
        {"serverport", "1502", &gateway_config::serverport, 1502},
        {"serverport", "0x5DE", &gateway_config::serverport, 1502},
    };
    for (const auto &c : cases) {
        gateway_config cfg;
        cfg_init(cfg);
        read(cfg, std::string("\toption ") + c.option + " '" + c.value + "'\n");
        EXPECT_EQ(cfg.*c.out, c.want) << c.option << " " << c.value;
    }
}

TEST_F(modbus_cfg, texts_and_levels_from_the_store)
{
    gateway_config cfg;
    cfg_init(cfg);
    read(cfg, "\toption dbglvl '7'\n\toption ttyport '/dev/ttyUSB0'\n\toption ttymode '8E1'\n"
              "\toption serveraddr '::1'\n");
    EXPECT_EQ(cfg.dbglvl, 7);
    EXPECT_EQ(cfg.ttyport, "/dev/ttyUSB0");
    EXPECT_EQ(cfg.ttymode, "8E1");
    EXPECT_EQ(cfg.serveraddr, "::1");
    // The config still holds 7 from the read above. An option that is present but out of range
    // takes the default, whereas an absent one would leave the 7 alone.
    read(cfg, "\toption dbglvl '12'\n");
    EXPECT_EQ(cfg.dbglvl, DEF_DBGLVL);
}

// The store may give a plain file name and nothing else: anything with a slash, and the names "."
// and "..", fall back to the default. This is stricter than log_init, which takes an absolute path
// in the log tests below.
TEST_F(modbus_cfg, store_log_name_stays_in_var_log)
{
    for (const char *bad : {"../etc/passwd", "/tmp/x.log", "sub/x.log", "..", "."}) {
        gateway_config cfg;
        cfg_init(cfg);
        read(cfg, std::string("\toption logname '") + bad + "'\n");
        EXPECT_EQ(cfg.logname, DEF_LOGNAME) << bad;
    }
    gateway_config cfg;
    cfg_init(cfg);
    read(cfg, "\toption logname 'gw.log'\n");
    EXPECT_EQ(cfg.logname, "gw.log");
}

class modbus_log : public ::testing::Test {
protected:
    temp_dir tmp;
    const std::string &dir = tmp.path;
    void SetUp() override { log_set_level(5); }
    // TearDown runs before tmp is destroyed, so the log lets go of its file before the folder is
    // removed.
    void TearDown() override { log_init(""); }
    std::string slurp(const std::string &p)
    {
        std::ifstream f(p);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
};

// At level 5 the messages of levels 5 and 0 are written and that of level 6 is not. The time stamp
// takes 20 characters and a space, hence the 21 checked before single positions are read. The cut
// at 1022 characters includes the stamp.
TEST_F(modbus_log, line_format_levels_and_cut)
{
    std::string p = dir + "/gw.log";
    ASSERT_EQ(log_init(p.c_str()), 0);
    EXPECT_STREQ(log_fullname(), p.c_str());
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
    EXPECT_STREQ(log_fullname(), "");
}

// At about 522 bytes a line, the loop writes more than three times the limit, so the file must be
// moved to ".1" more than once. The lower bound on ".1" shows that the move comes within about one
// line of the limit and not far too early.
TEST_F(modbus_log, file_is_bounded)
{
    std::string p = dir + "/gw.log";
    ASSERT_EQ(log_init(p.c_str()), 0);
    log_set_level(9);
    std::string text(500, 'y');
    // Quiet standard error for the many lines.
    fflush(stderr);
    int saved = dup(2);
    FILE *null = fopen("/dev/null", "w");
    dup2(fileno(null), 2);
    for (int i = 0; i < 3 * LOG_MAX_SIZE / 500; i++)
        logw(9, "%s", text.c_str());
    // Standard error is restored before the checks, so that their failure messages can be seen.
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

}  // namespace
