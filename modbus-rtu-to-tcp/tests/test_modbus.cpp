// Framing, CRC, reply location and judgement of the gateway.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "cfg.h"
#include "hex.h"
#include "modbus.h"
#include "tty.h"

namespace {

// Published RTU frames with the CRC bytes they carry on the wire.
struct published {
    const char *frame;
    // In wire order, low byte first.
    const char *crc;
};
// Requests, replies and one exception, so the CRC is tried on frames of different lengths from
// both directions.
const published frames[] = {
    {"01 03 00 00 00 0A", "C5 CD"},
    {"11 03 00 6B 00 03", "76 87"},
    {"11 03 06 AE 41 56 52 43 40", "49 AD"},
    {"11 01 00 13 00 25", "0E 84"},
    {"11 01 05 CD 6B B2 0E 1B", "45 E6"},
    {"11 02 00 C4 00 16", "BA A9"},
    {"11 04 00 08 00 01", "B2 98"},
    {"11 05 00 AC FF 00", "4E 8B"},
    {"11 06 00 01 00 03", "9A 9B"},
    {"11 0F 00 13 00 0A 02 CD 01", "BF 0B"},
    {"11 10 00 01 00 02 04 00 0A 01 02", "C6 F0"},
    {"01 83 02", "C0 F1"},
};

// The first table entries pin the reflected Modbus polynomial. The check string is an array of ten
// bytes with its closing zero, so the length 9 is given by hand. An empty input returns the start
// value 0xFFFF.
TEST(modbus_crc, table_and_check_value)
{
    EXPECT_EQ(crc_16_tab[0], 0x0000);
    EXPECT_EQ(crc_16_tab[1], 0xC0C1);
    EXPECT_EQ(crc_16_tab[2], 0xC181);
    EXPECT_EQ(crc_16_tab[3], 0x0140);
    const uint8_t check[] = "123456789";
    EXPECT_EQ(crc16(check, 9), 0x4B37);
    EXPECT_EQ(crc16(check, 0), 0xFFFF);
}

TEST(modbus_crc, published_frames)
{
    for (const auto &p : frames) {
        auto f = hex(p.frame);
        auto want = hex(p.crc);
        size_t n = f.size();
        // modbus_crc_write puts two bytes behind the n bytes of the frame, so the room has to be
        // made first.
        f.resize(n + 2);
        modbus_crc_write(f.data(), n);
        EXPECT_EQ(f[n], want[0]) << p.frame;
        EXPECT_EQ(f[n + 1], want[1]) << p.frame;
        EXPECT_TRUE(modbus_crc_correct(f.data(), f.size())) << p.frame;
        // One flipped bit in the function code must be enough to make the CRC fail.
        f[1] ^= 0x01;
        EXPECT_FALSE(modbus_crc_correct(f.data(), f.size())) << p.frame;
    }
}

// Bytes 2 and 3, the protocol, must be zero, and the length must lie in 1 to 253 (FD). FE is one
// too many, and 01 06 shows that the high byte of the length is looked at too. The inputs hold six
// bytes, so the check must not read beyond them.
TEST(modbus_header, checks)
{
    struct {
        const char *h;
        int rc;
    } cases[] = {
        {"00 01 00 00 00 06", 0},  {"00 01 00 00 00 01", 0},  {"00 01 00 00 00 FD", 0},  {"00 01 00 01 00 06", -1},
        {"00 01 01 00 00 06", -1}, {"00 01 00 00 00 00", -1}, {"00 01 00 00 00 FE", -1}, {"00 01 00 00 01 06", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(modbus_check_header(hex(c.h).data()), c.rc) << c.h;
}

// The length is counted as the header counts it, from the unit onwards. A read request is 6
// whatever the header claims, here 10. A multiple write is 7 plus its data: 2 registers give 7 + 4
// = 11, and 2000 coils give 7 + 250 = 257, beyond what the header check admits. Functions 07 and
// 17 keep the length from the header, 2 and 9.
TEST(modbus_header, request_length_by_function)
{
    struct {
        const char *req;
        int len;
    } cases[] = {
        {"00 01 00 00 00 0A 01 03 00 00 00 0A", 6},      {"00 01 00 00 00 0D 01 10 00 00 00 02 04", 11},
        {"00 01 00 00 00 0D 01 10 00 00 01 02 04", 11},   // only the low byte counts
        {"00 01 00 00 00 FD 01 0F 00 00 07 B0 F6", 253},  // 1968 coils
        {"00 01 00 00 00 FD 01 0F 00 00 07 D0 FA", 257},  // 2000 coils
        {"00 01 00 00 00 02 01 07 00 00 00 00 00", 2},   {"00 01 00 00 00 09 01 17 00 00 00 00 00", 9},
    };
    for (const auto &c : cases)
        EXPECT_EQ(modbus_request_len(hex(c.req).data()), c.len) << c.req;
}

// The six header bytes stay behind; unit to last data byte are copied and the CRC added, so a
// length of 6 gives a frame of 8.
TEST(modbus_frame, built_from_request_with_crc)
{
    uint8_t buf[CONN_BUFSIZE] = {};
    auto req = hex("12 34 00 00 00 06 01 03 00 00 00 0A");
    std::copy(req.begin(), req.end(), buf);
    rtu_exchange t;
    modbus_frame_build(t, buf);
    EXPECT_EQ(t.request_len, 8);
    EXPECT_EQ(std::vector<uint8_t>(t.txbuf.begin(), t.txbuf.begin() + 8), hex("01 03 00 00 00 0A C5 CD"));
}

// The exception overwrites the request in place: the transaction number and unit stay, the code 03
// becomes 83, and the length drops from 6 to 3. What is left of the request behind byte 9 no
// longer counts.
TEST(modbus_exception, written_into_client_buffer)
{
    uint8_t buf[CONN_BUFSIZE] = {};
    auto req = hex("12 34 00 00 00 06 07 03 00 00 00 0A");
    std::copy(req.begin(), req.end(), buf);
    modbus_ex_write(buf, MODBUS_EX_GW_TARGET);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 9), hex("12 34 00 00 00 03 07 83 0B"));
}

// Puts an exchange in the state it has after a request was sent. request_len includes the CRC, as
// the engine's own frame builder has it, because an echo estimate is taken from it.
rtu_exchange line_for(const std::string &req)
{
    rtu_exchange t;
    auto f = hex(req);
    std::copy(f.begin(), f.end(), t.txbuf.begin());
    modbus_crc_write(t.txbuf.data(), f.size());
    t.request_len = int(f.size() + 2);
    return t;
}

// Reads are estimated as 5 bytes plus data: 10 coils need 2 bytes, so 7, and 125 registers give
// 255. For registers the low byte of the count is used, so 0x012C counts as 44 and gives 88 + 5 =
// 93. A coil count of 0xFFFF is capped at the 256 bytes of the buffer.
TEST(modbus_reply, estimate)
{
    struct {
        const char *req;
        int len;
    } cases[] = {
        {"01 01 00 00 00 0A", 7},
        {"01 03 00 00 00 7D", 255},
        {"01 03 00 00 01 2C", 93},
        {"01 01 00 00 FF FF", 256},
        {"01 06 00 01 00 03", 8},
        {"01 07", 5},
        {"01 10 00 00 00 02 04 00 01 00 02", 8},
        {"01 17 00 00 00 03 00 10 00 01 02 00 07", 11},  // read 3 registers
    };
    for (const auto &c : cases) {
        rtu_exchange t = line_for(c.req);
        modbus_reply_estimate(t);
        EXPECT_EQ(t.reply_len, c.len) << c.req;
    }
}

// Feeds a reply to the line the way the engine reads it: at most the wanted
// count per read, in chunks of the given size.
struct outcome {
    bool complete;
    bool correct;
    std::vector<uint8_t> tcp;  // the client buffer from byte 4 on
};

// The reset comes before the estimate, which sets the length the loop starts from. After each
// chunk modbus_reply_locate may move the start or correct the length, so the wanted count is asked
// for again on each round. The judgement at the end copies a correct reply into buf as a TCP
// answer.
outcome feed(rtu_exchange &t, const std::vector<uint8_t> &reply, size_t chunk)
{
    modbus_reply_reset(t);
    modbus_reply_estimate(t);
    size_t pos = 0;
    while (pos < reply.size() && !modbus_reply_complete(t)) {
        int wanted = modbus_reply_wanted(t);
        if (wanted <= 0)
            break;
        // The smallest of chunk size, wanted count and bytes left; going over the wanted count
        // could write past the receive buffer.
        size_t n = std::min({chunk, size_t(wanted), reply.size() - pos});
        std::copy(reply.begin() + long(pos), reply.begin() + long(pos + n), t.rxbuf.begin() + t.done_count);
        pos += n;
        t.done_count += int(n);
        modbus_reply_locate(t, t.done_count);
    }
    uint8_t buf[CONN_BUFSIZE] = {};
    outcome o{modbus_reply_complete(t), false, {}};
    o.correct = modbus_reply_judge(t, buf);
    if (o.correct)
        o.tcp.assign(buf + 4, buf + 6 + ((buf[4] << 8) | buf[5]));
    return o;
}

// A start is accepted where the unit is followed by the expected code. The noise "11 11 11"
// repeats the unit itself, so each 11 looks like a start until the next byte arrives; the reply is
// found at 3, where 11 is followed by 03. The result must not depend on how the bytes are split.
TEST(modbus_reply, located_behind_noise_in_any_chunking)
{
    auto reply = hex("11 03 06 AE 41 56 52 43 40 49 AD");
    for (const char *noise : {"", "FF", "00 11", "11 11 11", "55 AA 03"}) {
        auto r = hex(noise);
        r.insert(r.end(), reply.begin(), reply.end());
        for (size_t chunk : {1, 2, 3, 7, 64}) {
            rtu_exchange t = line_for("11 03 00 6B 00 03");
            outcome o = feed(t, r, chunk);
            EXPECT_TRUE(o.complete) << noise << " chunk " << chunk;
            ASSERT_TRUE(o.correct) << noise << " chunk " << chunk;
            EXPECT_EQ(t.reply_start, int(hex(noise).size()));
            EXPECT_EQ(o.tcp, hex("00 09 11 03 06 AE 41 56 52 43 40"));
        }
    }
}

TEST(modbus_reply, extra_bytes_in_one_read_keep_the_reply)
{
    auto r = hex("11 03 06 AE 41 56 52 43 40 49 AD 00 00 00");
    rtu_exchange t = line_for("11 03 00 6B 00 03");
    // One read that brings the reply and its trailing bytes together.
    t.reply_len = 256;
    std::copy(r.begin(), r.end(), t.rxbuf.begin());
    t.done_count = int(r.size());
    modbus_reply_locate(t, t.done_count);
    EXPECT_TRUE(modbus_reply_complete(t));
    uint8_t buf[CONN_BUFSIZE] = {};
    EXPECT_TRUE(modbus_reply_judge(t, buf));
    EXPECT_EQ(buf[5], 9);
}

TEST(modbus_reply, never_wants_more_than_the_buffer)
{
    // Noise long enough to exhaust the estimate, then a start that is not
    // yet complete: the wanted count must stay inside the receive buffer.
    rtu_exchange t = line_for("01 02 00 00 00 08");
    modbus_reply_estimate(t);
    auto r = hex("EE EE EE EE EE EE 01 02");
    std::copy(r.begin(), r.end(), t.rxbuf.begin());
    // The bytes already lie in rxbuf and done_count alone grows, which plays an arrival byte by
    // byte. The estimate is 6 (5 plus one byte for 8 inputs), used up by the noise before the real
    // start at 6 appears.
    for (int n = 1; n <= int(r.size()); n++) {
        t.done_count = n;
        modbus_reply_locate(t, n);
        EXPECT_LE(t.reply_start + t.reply_len, RTU_BUFSIZE) << n;
    }
}

// A byte count of FF would mean 255 + 5 = 260 bytes. With the start at 2, no more than 256 - 2 =
// 254 fit, and the length is held to that.
TEST(modbus_reply, byte_count_255_is_capped_to_the_buffer)
{
    rtu_exchange t = line_for("01 03 00 00 00 7D");
    modbus_reply_estimate(t);
    auto r = hex("EE EE 01 03 FF 00 00");
    std::copy(r.begin(), r.end(), t.rxbuf.begin());
    t.done_count = int(r.size());
    modbus_reply_locate(t, t.done_count);
    EXPECT_EQ(t.reply_start, 2);
    EXPECT_EQ(t.reply_len, 254);
}

// Several replies have a length that the request does not tell, so it must be taken from the reply
// as it arrives. The queue reply has a two-byte count, 4 + 6 = 10 bytes before the CRC. The
// identification reply has to be walked object by object: 8 + (2 + 3) + (2 + 2) = 17.
TEST(modbus_reply, judgement_cases)
{
    struct {
        const char *what;
        const char *req;
        std::vector<uint8_t> reply;
        bool correct;
        // The client buffer from its length field on; empty where the reply is refused.
        const char *tcp;
    } cases[] = {
        {"device exception", "01 03 00 00 00 0A", hex("01 83 02 C0 F1"), true, "00 03 01 83 02"},
        {"exception behind noise", "01 03 00 00 00 0A", hex("00 01 83 02 C0 F1"), true, "00 03 01 83 02"},
        {"three bytes", "01 03 00 00 00 0A", hex("01 03 02"), false, ""},
        {"four bytes good crc", "01 41", with_crc("01 41"), true, "00 02 01 41"},
        {"bad crc", "01 06 00 01 00 03", hex("01 06 00 01 00 03 9A 9C"), false, ""},
        {"other unit", "01 06 00 01 00 03", with_crc("02 06 00 01 00 03"), false, ""},
        {"other function", "01 03 00 00 00 01", with_crc("01 04 02 00 07"), false, ""},
        {"report server id longer than request", "01 11", with_crc("01 11 08 4C 4D 42 FF 03 01 06 00"), true,
         "00 0B 01 11 08 4C 4D 42 FF 03 01 06 00"},
        {"read-write registers", "01 17 00 00 00 02 00 10 00 01 02 00 07", with_crc("01 17 04 03 E8 03 E9"), true,
         "00 07 01 17 04 03 E8 03 E9"},
        {"device identification", "01 2B 0E 01 00", with_crc("01 2B 0E 01 01 00 00 02 00 03 41 42 43 01 02 58 59"),
         true, "00 11 01 2B 0E 01 01 00 00 02 00 03 41 42 43 01 02 58 59"},
        {"fifo queue", "01 18 00 04", with_crc("01 18 00 06 00 02 01 B8 12 84"), true,
         "00 0A 01 18 00 06 00 02 01 B8 12 84"},
    };
    for (const auto &c : cases) {
        for (size_t chunk : {1, 3, 256}) {
            rtu_exchange t = line_for(c.req);
            outcome o = feed(t, c.reply, chunk);
            EXPECT_EQ(o.correct, c.correct) << c.what << " chunk " << chunk;
            // Completeness is asked of correct replies alone, since a refused one may simply have
            // stopped short, like the three bytes.
            if (c.correct) {
                EXPECT_TRUE(o.complete) << c.what;
                EXPECT_EQ(o.tcp, hex(c.tcp)) << c.what;
            }
        }
    }
}

// A character is its start bit, data, parity and stop bits, so 8E2 has 1 + 8 + 1 + 2 = 12. Times
// are cut to whole microseconds: two such characters at 9600 take 24 / 9600 s = 2500 µs. The wait
// before a frame depends on the speed alone, 35 bit times, which is why 8N1 and 8E2 share 3645.
TEST(modbus_tty, bits_and_times)
{
    struct {
        const char *mode;
        int speed;
        int bits;
        uint32_t gap2;     // two-character gap before a request
        uint32_t eight;    // eight characters
        uint32_t presend;  // direction switch before a frame
    } cases[] = {
        {"8N1", 115200, 10, 173, 694, 303},   {"8N1", 9600, 10, 2083, 8333, 3645}, {"8n1", 9600, 10, 2083, 8333, 3645},
        {"8E2", 9600, 12, 2500, 10000, 3645}, {"7E1", 9600, 11, 2291, 9166, 3645}, {"8O1", 19200, 11, 1145, 4583, 1822},
    };
    gateway_config cfg;
    for (const auto &c : cases) {
        cfg.ttymode = c.mode;
        cfg.ttyspeed = c.speed;
        serial_line t;
        tty_init(t, cfg);
        EXPECT_EQ(t.bits_per_char, c.bits) << c.mode;
        EXPECT_EQ(tty_chars_us(t, 2), c.gap2) << c.mode << " " << c.speed;
        EXPECT_EQ(tty_chars_us(t, 8), c.eight) << c.mode << " " << c.speed;
        EXPECT_EQ(tty_presend_us(t), c.presend) << c.mode << " " << c.speed;
    }
}

// With direction control the line is held for the 3.5 characters before a
// frame and the frame's own time after it, asleep but for a short stretch.
TEST(modbus_tty, direction_control_holds_its_times_asleep)
{
    char tmpl[] = "/tmp/modbus_dir.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string value = dir + "/value";
    // Creates the empty file that direction control writes to in place of a real control line.
    fclose(fopen(value.c_str(), "w"));
    gateway_config cfg;
    cfg.ttyspeed = 9600;
    cfg.trxcntl = DIR_FILE_HIGH_TX;
    cfg.trxcntl_file = value;
    serial_line t;
    tty_init(t, cfg);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    t.fd = sv[0];
    auto frame = hex("01 03 00 00 00 0A C5 CD");
    struct timespec c0, c1;
    // This clock counts processor time of the thread, while steady_us counts time passed. A wait
    // spent asleep shows in the second and hardly in the first.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
    uint64_t t0 = steady_us();
    EXPECT_EQ(tty_write(t, frame.data(), frame.size()), 8);
    uint64_t took = steady_us() - t0;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
    long cpu_us = (c1.tv_sec - c0.tv_sec) * 1000000 + (c1.tv_nsec - c0.tv_nsec) / 1000;
    // 3.5 characters before the frame and its 8 characters after it: tty_write must not return
    // before 11978 µs, or the direction would switch back while bytes are still going out.
    EXPECT_GE(took, 3645u + 8333u);
    EXPECT_LT(cpu_us, 3000) << "spent waiting awake";
    uint8_t got[16];
    EXPECT_EQ(read(sv[1], got, sizeof got), 8);
    std::ifstream f(value);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "0");  // back to receiving
    close(sv[1]);
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
