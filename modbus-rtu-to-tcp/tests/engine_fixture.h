// An engine for unit tests: its line and each client's connection are
// socket pairs, so that the engine's own functions run on real descriptors
// while the test plays the device and the clients at the far ends.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "cfg.h"
#include "conn.h"
#include "hex.h"
#include "log.h"

struct engine_fixture {
    gateway_engine e;
    fd_owner device;              // the far end of the line
    std::vector<fd_owner> peers;  // the far ends of the clients' connections

    explicit engine_fixture(int speed = 9600, int maxtry = DEF_MAXTRY)
    {
        cfg_init(e.cfg);
        e.cfg.ttyspeed = speed;
        e.cfg.maxtry = maxtry;
        log_set_level(-1);
        tty_init(e.tty, e.cfg);
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
        e.tty.fd = sv[0];
        device.reset(sv[1]);
    }

    // The line is free: a complete request takes it at once.
    void line_ready(uint64_t now = steady_us()) { state_tty_set(e.line, tty_state::ready, e.tty, e.cfg, now); }

    client_conn &client(const std::string &peer = "10.0.0.1")
    {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
        client_conn *c = queue_new_elem(e.queue);
        c->sd.reset(sv[0]);
        c->peer_text = peer;
        peers.emplace_back(sv[1]);
        state_conn_set(*c, conn_state::header, e.cfg);
        return *c;
    }

    // A whole Modbus TCP request arrives in c's buffer.
    void request(client_conn &c, const std::vector<uint8_t> &tcp, uint64_t now = steady_us())
    {
        std::copy(tcp.begin(), tcp.end(), c.buf);
        c.io_count = int(tcp.size());
        EXPECT_TRUE(conn_request_steps(e, c, now));
    }

    // What the engine has written on the line since the last call.
    std::vector<uint8_t> wire()
    {
        std::vector<uint8_t> out(1024);
        ssize_t n = read(device.get(), out.data(), out.size());
        out.resize(n > 0 ? size_t(n) : 0);
        return out;
    }

    // The device answers: the bytes are there to be read by the engine.
    void answer(const std::vector<uint8_t> &bytes)
    {
        EXPECT_EQ(write(device.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // One pass of line input and output at now, the line watched as the
    // loop would watch it and found ready.
    bool line_io(uint64_t now)
    {
        line_watch w = conn_line_watch(e, now);
        fd_set r, wr;
        FD_ZERO(&r);
        FD_ZERO(&wr);
        if (w.read)
            FD_SET(e.tty.fd, &r);
        if (w.write)
            FD_SET(e.tty.fd, &wr);
        return conn_line_io(e, r, wr, w, now);
    }

    // The pass at the frame's send time: what went on the line.
    std::vector<uint8_t> send()
    {
        EXPECT_EQ(e.line.state, tty_state::rqst);
        line_io(conn_send_time(e));
        return wire();
    }

    // A client whose request has just been written on the free line.
    client_conn &sent(const std::vector<uint8_t> &tcp)
    {
        line_ready();
        client_conn &c = client();
        request(c, tcp);
        send();
        EXPECT_EQ(e.line.state, tty_state::resp);
        return c;
    }

    // The line's timer runs out now, nothing being readable.
    void deadline()
    {
        ASSERT_NE(e.line.timer, 0u);
        conn_line_timer(e, e.line.timer_from + e.line.timer, false);
    }
};
