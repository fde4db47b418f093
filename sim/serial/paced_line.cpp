// A paced serial line between the gateway and the field devices.
//
// Two or more pseudo-terminals: one for the gateway, one per device. Every
// byte written into either end is released at the other end one character
// time after the previous one, as on a real wire at the configured speed and
// framing. Every released byte is recorded with its time (monotonic µs), and
// faults can be injected through a control socket (one command per line):
//
//   drop [N]            the next N replies (default 1) never arrive
//   badcrc [N]          the last byte of the next N replies is flipped
//   late US [N]         the next N replies arrive US microseconds later
//   truncate K [N]      only the first K bytes of the next N replies arrive
//   unit U [N]          the next N replies come from unit U (CRC made good)
//   prefix HEX [N]      bytes in front of the next N replies
//   suffix HEX [N]      bytes behind the next N replies
//   reply HEX [N]       the next N requests are answered with HEX, whatever
//                       the devices say (their own replies are dropped)
//   inject HEX          bytes towards the gateway now (stray bytes, noise)
//   noise N             N random bytes towards the gateway now
//   unplug / replug     the gateway's end disappears / comes back
//   clear               every armed fault is dropped
//   speed               the speed the gateway's end is set to
//   sync                writes the record file out; answers when done
// Each command is answered with "ok ..." or "err ..." on one line.
//
// Usage: paced_line -g GWLINK -d DEVLINK [-d DEVLINK...] -s SPEED [-m 8N1]
//                   -c CTLSOCKET -r RECORDFILE
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "common/support.h"

namespace {

volatile sig_atomic_t stop_flag = 0;

// One end of the line: a pty whose slave a program opens by the link name.
// The simulator keeps the slave open too, so that the master never sees a
// hang-up while the program closes and reopens its end.
struct end_point {
    std::string link;
    fd_owner master;
    fd_owner slave;
    bool present = false;
};

int make_end(end_point &e)
{
    int m, s;
    char name[128];
    if (openpty(&m, &s, name, nullptr, nullptr) != 0)
        return -1;
    struct termios t;
    tcgetattr(s, &t);
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    fcntl(m, F_SETFD, FD_CLOEXEC);
    fcntl(s, F_SETFD, FD_CLOEXEC);
    e.master.reset(m);
    e.slave.reset(s);
    std::string tmp = e.link + ".new";
    unlink(tmp.c_str());
    if (symlink(name, tmp.c_str()) != 0 || rename(tmp.c_str(), e.link.c_str()) != 0)
        return -1;
    e.present = true;
    return 0;
}

void remove_end(end_point &e)
{
    unlink(e.link.c_str());
    e.master.reset();
    e.slave.reset();
    e.present = false;
}

struct timed_byte {
    uint64_t at;
    unsigned char b;
    int src;  // device that sent it, -1 for the gateway or the simulator
};

// Bytes on their way in one direction, each with the time it arrives.
struct lane {
    std::deque<timed_byte> q;
    uint64_t last = 0;
    void push(const unsigned char *p, size_t n, uint64_t from, uint64_t tc, int src = -1)
    {
        for (size_t i = 0; i < n; i++) {
            uint64_t start = last > from ? last : from;
            last = start + tc;
            q.push_back({last, p[i], src});
        }
    }
};

struct fault {
    enum kind { DROP, BADCRC, LATE, TRUNCATE, UNIT, PREFIX, SUFFIX, REPLY } k;
    long arg = 0;
    std::vector<unsigned char> bytes;
    int count = 1;
};

struct line_sim {
    end_point gw;
    std::vector<end_point> devs;
    int speed = 9600;
    int bits = 10;
    uint64_t tc = 0;  // character time, µs (rounded up)
    lane to_dev, to_gw;
    std::deque<fault> faults;
    // A reply being held back while a fault is armed.
    std::vector<unsigned char> held;
    int held_src = -1;
    uint64_t held_last = 0;
    uint64_t held_first = 0;
    // End of the gateway's last frame, for scripted replies.
    uint64_t req_last = 0;
    bool req_open = false;
    FILE *record = nullptr;
    std::mt19937 rng{12345};
};

uint16_t crc16(const unsigned char *p, size_t n)
{
    uint16_t r = 0xFFFF;
    for (size_t i = 0; i < n; i++) {
        r ^= p[i];
        for (int k = 0; k < 8; k++)
            r = (r & 1) ? uint16_t((r >> 1) ^ 0xA001) : uint16_t(r >> 1);
    }
    return r;
}

bool parse_hex(const char *s, std::vector<unsigned char> &out)
{
    out.clear();
    while (*s) {
        while (*s == ' ' || *s == ':')
            s++;
        if (!*s)
            break;
        char *end;
        char two[3] = {s[0], s[1] ? s[1] : '\0', '\0'};
        long v = strtol(two, &end, 16);
        if (end != two + 2)
            return false;
        out.push_back(uint8_t(v));
        s += 2;
    }
    return true;
}

bool fault_armed(const line_sim &L, fault::kind k)
{
    for (const auto &f : L.faults)
        if (f.k == k)
            return true;
    return false;
}

// Applies every armed reply fault to one reply and queues what is left.
void deliver_reply(line_sim &L, std::vector<unsigned char> r, uint64_t from, int src)
{
    uint64_t delay = 0;
    for (auto it = L.faults.begin(); it != L.faults.end();) {
        fault &f = *it;
        bool used = true;
        switch (f.k) {
        case fault::DROP:
            r.clear();
            break;
        case fault::BADCRC:
            if (!r.empty())
                r.back() ^= 0x5A;
            break;
        case fault::LATE:
            delay += uint64_t(f.arg);
            break;
        case fault::TRUNCATE:
            if (r.size() > size_t(f.arg))
                r.resize(size_t(f.arg));
            break;
        case fault::UNIT:
            if (r.size() >= 3) {
                r[0] = uint8_t(f.arg);
                uint16_t c = crc16(r.data(), r.size() - 2);
                r[r.size() - 2] = uint8_t(c & 0xFF);
                r[r.size() - 1] = uint8_t(c >> 8);
            }
            break;
        case fault::PREFIX:
            r.insert(r.begin(), f.bytes.begin(), f.bytes.end());
            break;
        case fault::SUFFIX:
            r.insert(r.end(), f.bytes.begin(), f.bytes.end());
            break;
        case fault::REPLY:
            used = false;
            break;
        }
        if (used && --f.count <= 0)
            it = L.faults.erase(it);
        else
            ++it;
    }
    if (!r.empty())
        L.to_gw.push(r.data(), r.size(), from + delay, L.tc, src);
}

bool reply_faults_armed(const line_sim &L)
{
    for (const auto &f : L.faults)
        if (f.k != fault::REPLY)
            return true;
    return false;
}

void from_device(line_sim &L, const unsigned char *p, size_t n, uint64_t now, int src)
{
    if (fault_armed(L, fault::REPLY))
        return;  // the scripted reply stands in for the devices
    if (!reply_faults_armed(L) && L.held.empty()) {
        L.to_gw.push(p, n, now, L.tc, src);
        return;
    }
    if (L.held.empty()) {
        L.held_first = now;
        L.held_src = src;
    }
    L.held.insert(L.held.end(), p, p + n);
    L.held_last = now;
}

// Silence that ends a frame: 3.5 characters, and never below 300 µs so that
// a device's own write of one reply is never cut in two.
uint64_t frame_gap(const line_sim &L)
{
    uint64_t g = L.tc * 35 / 10;
    return g < 300 ? 300 : g;
}

void check_held(line_sim &L, uint64_t now)
{
    if (L.held.empty() || now - L.held_last < frame_gap(L))
        return;
    std::vector<unsigned char> r;
    r.swap(L.held);
    deliver_reply(L, std::move(r), L.held_first, L.held_src);
}

void check_request_end(line_sim &L, uint64_t now)
{
    // The frame has ended when all of its bytes are out and the line has
    // been silent since (a late wake-up of ours must not cut it in two).
    if (!L.req_open || !L.to_dev.q.empty() || now < L.req_last + frame_gap(L))
        return;
    L.req_open = false;
    for (auto it = L.faults.begin(); it != L.faults.end(); ++it) {
        if (it->k != fault::REPLY)
            continue;
        std::vector<unsigned char> r = it->bytes;
        if (--it->count <= 0)
            L.faults.erase(it);
        deliver_reply(L, std::move(r), L.req_last + L.tc * 35 / 10, -1);
        break;
    }
}

void record_bytes(line_sim &L, char dir, const unsigned char *p, const uint64_t *at, size_t n)
{
    for (size_t i = 0; i < n; i++)
        fprintf(L.record, "%llu %c %02x\n", (unsigned long long)at[i], dir, p[i]);
}

// Writes the bytes whose time has come; returns the time of the next one.
void write_all(int fd, const unsigned char *p, size_t n)
{
    if (fd >= 0 && write(fd, p, n) < 0) {
        // a full or closed end loses the bytes, as a wire would
    }
}

// Writes the bytes whose time has come; returns the time of the next one.
// Everything on the wire reaches every end but its sender: the devices hear
// the gateway and each other, as on a real multi-drop bus.
uint64_t release(line_sim &L, lane &ln, char dir, uint64_t now)
{
    unsigned char buf[4096];
    uint64_t at[4096];
    size_t n = 0;
    int src = ln.q.empty() ? -1 : ln.q.front().src;
    while (!ln.q.empty() && ln.q.front().at <= now && ln.q.front().src == src && n < sizeof buf) {
        buf[n] = ln.q.front().b;
        at[n] = ln.q.front().at;
        ln.q.pop_front();
        n++;
    }
    if (n) {
        record_bytes(L, dir, buf, at, n);
        // Bytes the simulator makes up (noise, scripted replies) appear at
        // the gateway's receiver only.
        for (size_t i = 0; i < L.devs.size(); i++)
            if (L.devs[i].present && int(i) != src && (dir == 'G' || src >= 0))
                write_all(L.devs[i].master.get(), buf, n);
        if (dir == 'G') {
            L.req_last = at[n - 1];
            L.req_open = true;
        } else if (L.gw.present) {
            write_all(L.gw.master.get(), buf, n);
        }
    }
    return ln.q.empty() ? UINT64_MAX : ln.q.front().at;
}

std::string command(line_sim &L, char *line)
{
    char *save = nullptr;
    char *w = strtok_r(line, " \t\r\n", &save);
    if (!w)
        return "err empty";
    std::string cmd = w;
    std::vector<std::string> args;
    while ((w = strtok_r(nullptr, " \t\r\n", &save)))
        args.push_back(w);
    auto num = [&](size_t i, long def) { return i < args.size() ? strtol(args[i].c_str(), nullptr, 0) : def; };
    fault f;
    if (cmd == "drop" || cmd == "badcrc") {
        f.k = cmd == "drop" ? fault::DROP : fault::BADCRC;
        f.count = int(num(0, 1));
    } else if (cmd == "late" || cmd == "truncate" || cmd == "unit") {
        if (args.empty())
            return "err argument";
        f.k = cmd == "late" ? fault::LATE : cmd == "truncate" ? fault::TRUNCATE : fault::UNIT;
        f.arg = num(0, 0);
        f.count = int(num(1, 1));
    } else if (cmd == "prefix" || cmd == "suffix" || cmd == "reply") {
        if (args.empty() || !parse_hex(args[0].c_str(), f.bytes))
            return "err hex";
        f.k = cmd == "prefix" ? fault::PREFIX : cmd == "suffix" ? fault::SUFFIX : fault::REPLY;
        f.count = int(num(1, 1));
    } else if (cmd == "inject" || cmd == "noise") {
        std::vector<unsigned char> b;
        if (cmd == "inject") {
            if (args.empty() || !parse_hex(args[0].c_str(), b))
                return "err hex";
        } else {
            for (long i = 0; i < num(0, 1); i++)
                b.push_back(uint8_t(L.rng()));
        }
        L.to_gw.push(b.data(), b.size(), steady_us(), L.tc);
        return "ok";
    } else if (cmd == "unplug") {
        fprintf(L.record, "%llu # unplug\n", (unsigned long long)steady_us());
        remove_end(L.gw);
        L.to_gw.q.clear();
        return "ok";
    } else if (cmd == "replug") {
        if (!L.gw.present && make_end(L.gw) != 0)
            return std::string("err ") + strerror(errno);
        fprintf(L.record, "%llu # replug\n", (unsigned long long)steady_us());
        return "ok";
    } else if (cmd == "clear") {
        L.faults.clear();
        return "ok";
    } else if (cmd == "speed") {
        struct termios t;
        if (!L.gw.present || tcgetattr(L.gw.slave.get(), &t) != 0)
            return "err no line";
        speed_t s = cfgetospeed(&t);
        static const struct {
            speed_t c;
            int v;
        } tab[] = {{B50, 50},         {B300, 300},       {B1200, 1200},     {B2400, 2400},       {B4800, 4800},
                   {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},     {B115200, 115200},
                   {B230400, 230400}, {B460800, 460800}, {B921600, 921600}, {B1000000, 1000000}, {B4000000, 4000000}};
        for (auto &e : tab)
            if (e.c == s)
                return "ok " + std::to_string(e.v) + " stopb=" + ((t.c_cflag & CSTOPB) ? "2" : "1");
        return "ok other";
    } else if (cmd == "sync") {
        fflush(L.record);
        return "ok";
    } else {
        return "err unknown command";
    }
    L.faults.push_back(f);
    return "ok";
}

int ctl_listen(const char *path)
{
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
    unlink(path);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 4) != 0)
        return -1;
    return s;
}

void on_stop(int)
{
    stop_flag = 1;
}

void usage()
{
    fprintf(stderr, "usage: paced_line -g GWLINK -d DEVLINK [-d ...] -s SPEED [-m 8N1] -c CTLSOCKET -r RECORD\n");
    exit(2);
}

}  // namespace

int main(int argc, char **argv)
{
    line_sim L;
    std::string mode = "8N1", ctl, rec;
    int c;
    while ((c = getopt(argc, argv, "g:d:s:m:c:r:")) != -1) {
        switch (c) {
        case 'g':
            L.gw.link = optarg;
            break;
        case 'd':
            L.devs.emplace_back();
            L.devs.back().link = optarg;
            break;
        case 's':
            L.speed = atoi(optarg);
            break;
        case 'm':
            mode = optarg;
            break;
        case 'c':
            ctl = optarg;
            break;
        case 'r':
            rec = optarg;
            break;
        default:
            usage();
        }
    }
    if (L.gw.link.empty() || L.devs.empty() || L.speed <= 0 || ctl.empty() || rec.empty() || mode.size() != 3)
        usage();
    // start bit, data bits, parity, stop bits
    L.bits = 1 + (mode[0] - '0') + (toupper(mode[1]) != 'N') + (mode[2] == '2' ? 2 : 1);
    L.tc = (uint64_t(L.bits) * 1000000u + uint64_t(L.speed) - 1) / uint64_t(L.speed);
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, on_stop);
    signal(SIGINT, on_stop);
    L.record = fopen(rec.c_str(), "w");
    if (!L.record || make_end(L.gw) != 0) {
        perror("paced_line");
        return 1;
    }
    for (auto &d : L.devs)
        if (make_end(d) != 0) {
            perror("paced_line");
            return 1;
        }
    fd_owner lsock(ctl_listen(ctl.c_str()));
    if (!lsock) {
        perror("paced_line: control socket");
        return 1;
    }
    std::vector<fd_owner> clients;
    std::vector<std::string> inbuf;
    printf("ready\n");
    fflush(stdout);
    unsigned char buf[4096];
    while (!stop_flag) {
        uint64_t now = steady_us();
        // Held replies and scripted answers go into the lanes first, so that
        // the wait below knows about their bytes.
        check_held(L, now);
        check_request_end(L, now);
        uint64_t next = std::min(release(L, L.to_dev, 'G', now), release(L, L.to_gw, 'D', now));
        if (!L.held.empty())
            next = std::min(next, L.held_last + frame_gap(L));
        if (L.req_open)
            next = std::min(next, L.req_last + frame_gap(L));
        std::vector<pollfd> pf;
        pf.push_back({lsock.get(), POLLIN, 0});
        pf.push_back({L.gw.present ? L.gw.master.get() : -1, POLLIN, 0});
        for (auto &d : L.devs)
            pf.push_back({d.master.get(), POLLIN, 0});
        for (auto &cl : clients)
            pf.push_back({cl.get(), POLLIN, 0});
        // Sleep until shortly before the next byte is due, then spin: wake-up
        // latency would otherwise show on the wire at high speeds.
        now = steady_us();
        bool spin = false;
        struct timespec ts = {0, 0};
        struct timespec *tsp = &ts;
        if (next == UINT64_MAX) {
            tsp = nullptr;
        } else if (next > now + 80) {
            uint64_t d = next - now - 60;
            ts = {time_t(d / 1000000u), long((d % 1000000u) * 1000u)};
        } else {
            spin = next > now;
        }
        // Only the clients polled in this pass have an entry in pf: one
        // accepted below waits for the next pass.
        size_t polled = clients.size();
        int r = ppoll(pf.data(), pf.size(), tsp, nullptr);
        if (r < 0 && errno != EINTR)
            break;
        now = steady_us();
        if (r > 0) {
            if (pf[0].revents & POLLIN) {
                // Non-blocking: a read must never stop the wire.
                int s = accept4(lsock.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (s >= 0) {
                    clients.emplace_back(s);
                    inbuf.emplace_back();
                }
            }
            if (L.gw.present && (pf[1].revents & POLLIN)) {
                ssize_t n = read(L.gw.master.get(), buf, sizeof buf);
                if (n > 0)
                    L.to_dev.push(buf, size_t(n), now, L.tc);
            }
            for (size_t i = 0; i < L.devs.size(); i++)
                if (pf[2 + i].revents & POLLIN) {
                    ssize_t n = read(L.devs[i].master.get(), buf, sizeof buf);
                    if (n > 0)
                        from_device(L, buf, size_t(n), now, int(i));
                }
            size_t base = 2 + L.devs.size();
            for (size_t i = polled; i-- > 0;) {
                if (!(pf[base + i].revents & (POLLIN | POLLHUP)))
                    continue;
                char cb[1024];
                ssize_t n = read(clients[i].get(), cb, sizeof cb - 1);
                if (n < 0 && errno == EAGAIN)
                    continue;
                if (n <= 0) {
                    clients.erase(clients.begin() + long(i));
                    inbuf.erase(inbuf.begin() + long(i));
                    continue;
                }
                inbuf[i].append(cb, size_t(n));
                size_t nl;
                while ((nl = inbuf[i].find('\n')) != std::string::npos) {
                    std::string one = inbuf[i].substr(0, nl);
                    inbuf[i].erase(0, nl + 1);
                    std::vector<char> w(one.begin(), one.end());
                    w.push_back('\0');
                    std::string ans = command(L, w.data()) + "\n";
                    if (write(clients[i].get(), ans.data(), ans.size()) < 0) {
                    }
                }
            }
        }
        if (spin) {
            while (uint64_t(steady_us()) < next && !stop_flag) {
            }
        }
    }
    fflush(L.record);
    fclose(L.record);
    unlink(L.gw.link.c_str());
    for (auto &d : L.devs)
        unlink(d.link.c_str());
    unlink(ctl.c_str());
    return 0;
}
