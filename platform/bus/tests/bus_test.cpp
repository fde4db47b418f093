// The bus end to end: a real ubusd on a private socket, the test service
// bus_testd as callee, and the client library as caller.
#include "bus/bus.h"
#include "common/support.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Path of a program under test: in $FW_BIN, or in the current directory when that is unset, so
// bin("ubusd") then gives "./ubusd".
std::string bin(const char *name)
{
    const char *dir = getenv("FW_BIN");
    return std::string(dir ? dir : ".") + "/" + name;
}

// Starts argv[0] as a child and returns at once. execv() does not search PATH, so argv[0] must be
// a path. A program that cannot be run shows only as exit status 127 of the child.
pid_t spawn(const std::vector<std::string> &argv)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // _exit() keeps the child from running the test program's exit handlers and from flushing
        // its copied output buffers.
        _exit(127);
    }
    return pid;
}

// Ends a child and blocks until it has gone, so that nothing of it is left running when the next
// step starts.
void stop(pid_t pid)
{
    // A pid of -1 means "not running" here. It must not reach kill(), where -1 addresses every
    // process the caller may signal and 0 its own process group.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int st;
    waitpid(pid, &st, 0);
}

// Gives each test its own daemon on a socket in a fresh temporary directory, so names registered
// by one test are never seen by another.
class Bus : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/bus_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        sock = dir + "/ubus.sock";
        // Set before anything is spawned: the children inherit it, and bus_testd is given no
        // socket path on its command line.
        setenv("UBUS_SOCKET", sock.c_str(), 1);
        daemon = spawn({bin("ubusd"), "-s", sock});
        // The daemon needs a moment to create its socket. The first connection that succeeds
        // proves it is listening; it is only a probe and is closed again at once.
        ASSERT_TRUE(wait_for([&] {
            bus_context *c = bus_connect(nullptr);
            bus_free(c);
            return c != nullptr;
        }));
    }

    void TearDown() override
    {
        for (pid_t p : services)
            stop(p);
        // The daemon goes after its clients. A test that has stopped it itself leaves -1 here,
        // which stop() skips.
        stop(daemon);
        // The socket has to go first, as rmdir() removes only an empty directory.
        unlink(sock.c_str());
        rmdir(dir.c_str());
    }

    // Tries ready() every 10 ms until it returns true or ms have passed. It may run many times, so
    // it must bear repeating; a try that blocks is not cut short.
    template <class F>
    static bool wait_for(F ready, int ms = 5000)
    {
        for (int64_t end = steady_ms() + ms; steady_ms() < end; usleep(10000))
            if (ready())
                return true;
        return false;
    }

    // Starts bus_testd with these objects and waits until they are there.
    pid_t service(const std::vector<std::string> &objects)
    {
        std::vector<std::string> argv = {bin("bus_testd")};
        argv.insert(argv.end(), objects.begin(), objects.end());
        pid_t pid = spawn(argv);
        // Recorded before the wait, so that TearDown stops the process even when its objects never
        // appear.
        services.push_back(pid);
        bus_context *c = bus_connect(nullptr);
        // Asks the daemon for the names instead of reading the service's "ready" line, as the
        // tests depend on what the daemon knows. One missing name starts the whole round again.
        EXPECT_TRUE(wait_for([&] {
            for (const std::string &o : objects) {
                uint32_t id;
                if (bus_lookup_id(c, o.c_str(), &id))
                    return false;
            }
            return true;
        }));
        bus_free(c);
        return pid;
    }

    // Calls object.method and collects the replies.
    static int call(bus_context *c, const char *object, const char *method, const bus_msg *args,
                    std::vector<bus_msg> *replies, int timeout_ms = 5000)
    {
        // A failed lookup is returned like a status of the call itself, so a test cannot tell the
        // two apart by the number. timeout_ms goes to the invoke alone.
        uint32_t id;
        int ret = bus_lookup_id(c, object, &id);
        if (ret)
            return ret;
        // Replies are appended, never cleared here: a test that reuses its vector has to empty it
        // between calls.
        return bus_invoke(
            c, id, method, args, [&](const bus_msg &m) { replies->push_back(m); }, timeout_ms);
    }

    std::string dir, sock;
    pid_t daemon = -1;
    std::vector<pid_t> services;
};

// Arguments for the sleep and defer methods of bus_testd: ms_args(200) is {"ms": 200}.
bus_msg ms_args(int ms)
{
    bus_msg b;
    bus_add_int(b, "ms", ms);
    return b;
}

TEST_F(Bus, RegistersAndRefusesDuplicateNames)
{
    bus_context *a = bus_connect(nullptr);
    bus_context *b = bus_connect(sock.c_str());
    ASSERT_TRUE(a && b);
    // The handler may be null because this test registers and looks up objects but never calls
    // them.
    bus_method m[] = {{"status", nullptr, {}}};
    bus_object first("cellular", "cellular", m, 1);
    bus_object second("cellular", "cellular", m, 1);
    bus_object empty("", "x", m, 1);
    EXPECT_EQ(bus_add_object(a, &first), 0);
    // Registering fills in the id; the lookup from the other connection below must find the same
    // number.
    EXPECT_NE(first.id, 0u);
    int ret = bus_add_object(b, &second);
    EXPECT_EQ(ret, BUS_STATUS_INVALID_ARGUMENT);
    EXPECT_STREQ(bus_strerror(ret), "Invalid argument");
    EXPECT_EQ(bus_add_object(b, &empty), BUS_STATUS_INVALID_ARGUMENT);

    uint32_t id = 0;
    EXPECT_EQ(bus_lookup_id(b, "cellular", &id), 0);
    EXPECT_EQ(id, first.id);
    // "cell" is the beginning of a registered name, so this fails if lookups ever match by prefix.
    EXPECT_EQ(bus_lookup_id(b, "cell", &id), BUS_STATUS_NOT_FOUND);

    // The name is free again once its owner has gone.
    bus_free(a);
    // The daemon learns of the closed connection in its own time, so the first tries may still be
    // refused as duplicates.
    EXPECT_TRUE(wait_for([&] { return bus_add_object(b, &second) == 0; }));
    // ...or has removed it.
    bus_context *c = bus_connect(nullptr);
    EXPECT_EQ(bus_remove_object(b, &second), 0);
    // `first` was registered through the connection freed above and is used again here with
    // another one.
    EXPECT_EQ(bus_add_object(c, &first), 0);
    bus_free(b);
    bus_free(c);
}

TEST_F(Bus, CallReturnsRepliesOfEveryType)
{
    service({"svc"});
    bus_context *c = bus_connect(nullptr);
    ASSERT_TRUE(c);
    bus_msg args;
    // The slash, quotes and newline are characters that JSON text escapes or may escape, so they
    // test both writing and parsing.
    bus_add_string(args, "s", "a/b \"q\"\n");
    bus_add_int(args, "i", -7);
    bus_add_bool(args, "b", false);
    void *t = bus_open_table(args, "t");
    // Opened while "t" is open, so the array becomes a member of that table and has to be closed
    // before it.
    void *a = bus_open_array(args, "a");
    // Above the signed 32-bit maximum of 2147483647: a value squeezed into int32_t on the way
    // would come back negative.
    bus_add_u32(args, nullptr, 3000000000u);
    bus_close_array(args, a);
    bus_close_table(args, t);
    std::vector<bus_msg> replies;
    ASSERT_EQ(call(c, "svc", "echo", &args, &replies), 0);
    ASSERT_EQ(replies.size(), 1u);
    // Comparing the text checks the order of members and the nested values in one go.
    EXPECT_EQ(bus_msg_to_json(replies[0], false), bus_msg_to_json(args, false));
    EXPECT_EQ(bus_get_string(replies[0], "s"), "a/b \"q\"\n");
    EXPECT_EQ(bus_get_int(replies[0], "i"), -7);
    EXPECT_EQ(bus_get_bool(replies[0], "b"), false);
    EXPECT_NE(bus_get(replies[0], "t", BUS_TYPE_TABLE), nullptr);
    // A member of another type counts as absent.
    EXPECT_EQ(bus_get_string(replies[0], "i"), std::nullopt);
    EXPECT_EQ(bus_get_int(replies[0], "s"), std::nullopt);

    replies.clear();
    // A handler that sends nothing is still a success: status 0 with no reply, not
    // BUS_STATUS_NO_DATA.
    EXPECT_EQ(call(c, "svc", "empty", nullptr, &replies), 0);
    EXPECT_TRUE(replies.empty());

    // A deferred reply arrives after the handler has returned.
    replies.clear();
    bus_msg d = ms_args(200);
    int64_t start = steady_ms();
    EXPECT_EQ(call(c, "svc", "defer", &d, &replies), 0);
    // The timer is set to 200 ms; 10 ms are allowed for rounding between the clocks of the two
    // processes.
    EXPECT_GE(steady_ms() - start, 190);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(bus_get_bool(replies[0], "deferred"), true);
    bus_free(c);
}

TEST_F(Bus, MessagesUpToTheLimitPassOthersAreRefusedAtTheSender)
{
    service({"svc"});
    bus_context *c = bus_connect(nullptr);
    std::vector<bus_msg> replies;
    bus_msg near;
    // The 64 bytes leave room for what surrounds the text in the message, so that the whole stays
    // just within the limit.
    bus_add_int(near, "bytes", BUS_MAX_MSG - 64);
    ASSERT_EQ(call(c, "svc", "big", &near, &replies), 0);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(bus_get_string(replies[0], "text").value_or("").size(), size_t(BUS_MAX_MSG - 64));
    replies.clear();
    bus_msg over;
    bus_add_int(over, "bytes", BUS_MAX_MSG + 1);
    // The request is small; it is the callee's reply that is too large. do_big returns the status
    // of its failed bus_send_reply(), and that reaches the caller as the result of the call.
    EXPECT_EQ(call(c, "svc", "big", &over, &replies), BUS_STATUS_INVALID_ARGUMENT);
    EXPECT_TRUE(replies.empty());
    bus_msg huge;
    bus_add_string(huge, "text", std::string(BUS_MAX_MSG, 'y'));
    // This time the request itself is too large: its text alone has BUS_MAX_MSG bytes, before any
    // JSON around it.
    EXPECT_EQ(call(c, "svc", "echo", &huge, &replies), BUS_STATUS_INVALID_ARGUMENT);
    // Both ends are still connected.
    EXPECT_EQ(call(c, "svc", "empty", nullptr, &replies), 0);
    bus_free(c);
}

TEST_F(Bus, MissingObjectOrMethodAndHandlerStatus)
{
    service({"svc"});
    bus_context *c = bus_connect(nullptr);
    ASSERT_TRUE(c);
    std::vector<bus_msg> replies;
    EXPECT_EQ(call(c, "nothere", "echo", nullptr, &replies), BUS_STATUS_NOT_FOUND);
    uint32_t id;
    ASSERT_EQ(bus_lookup_id(c, "svc", &id), 0);
    // Object ids are checked apart from names: an id far from the one just looked up must give
    // "not found".
    EXPECT_EQ(bus_invoke(c, id + 1000, "echo", nullptr, nullptr, 1000), BUS_STATUS_NOT_FOUND);
    EXPECT_EQ(bus_invoke(c, id, "nomethod", nullptr, nullptr, 1000), BUS_STATUS_METHOD_NOT_FOUND);
    // A handler's status must arrive unchanged, even where the number is one the bus also uses
    // itself, such as 10 for a failed connection.
    for (int status : {1, 6, 8, 10}) {
        bus_msg b;
        bus_add_int(b, "status", status);
        EXPECT_EQ(bus_invoke(c, id, "fail", &b, nullptr, 1000), status);
    }
    EXPECT_TRUE(replies.empty());
    bus_free(c);
}

TEST_F(Bus, TimeoutWhileBusyAndLateReplyDropped)
{
    service({"svc"});
    bus_context *c = bus_connect(nullptr);
    ASSERT_TRUE(c);
    std::vector<bus_msg> replies;
    bus_msg slow = ms_args(1500);
    int64_t start = steady_ms();
    EXPECT_EQ(call(c, "svc", "sleep", &slow, &replies, 300), BUS_STATUS_TIMEOUT);
    int64_t took = steady_ms() - start;
    // The call must give up at its own 300 ms, again with 10 ms of tolerance, and not wait for the
    // 1500 ms of the callee.
    EXPECT_GE(took, 290);
    EXPECT_LT(took, 1000);
    EXPECT_TRUE(replies.empty());
    // The next call waits behind the pass and must see only its own reply,
    // never the late {"slept": 1500}.
    bus_msg mark;
    bus_add_string(mark, "mark", "second");
    // The callee is one process still inside usleep(), so this request waits about 1200 ms before
    // it is handled; hence the long timeout.
    EXPECT_EQ(call(c, "svc", "echo", &mark, &replies, 5000), 0);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(bus_get_string(replies[0], "mark"), "second");
    EXPECT_EQ(bus_get_int(replies[0], "slept"), std::nullopt);
    bus_free(c);
}

TEST_F(Bus, SlowCalleeDoesNotDelayOthers)
{
    // Two processes, because one bus_testd handles one request at a time and its sleep would hold
    // up both objects.
    service({"slow"});
    service({"fast"});
    // Starts at -1, which is no bus status, so a thread that never finished its call cannot pass
    // for success.
    std::atomic<int> slow_status{-1};
    std::thread busy([&] {
        // The thread opens a connection of its own, so its blocking call shares none with the main
        // thread.
        bus_context *c = bus_connect(nullptr);
        bus_msg b = ms_args(2000);
        std::vector<bus_msg> r;
        slow_status = call(c, "slow", "sleep", &b, &r, 10000);
        bus_free(c);
    });
    usleep(200000);  // the callee is inside its 2 s pass now
    // Let requests pile up at the slow callee, too.
    bus_context *other = bus_connect(nullptr);
    uint32_t slow_id;
    ASSERT_EQ(bus_lookup_id(other, "slow", &slow_id), 0);
    // Five timeouts of 50 ms take about 250 ms, so with the 200 ms above the callee still has some
    // 1500 ms to sleep when the measured calls start.
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(bus_invoke(other, slow_id, "echo", nullptr, nullptr, 50), BUS_STATUS_TIMEOUT);
    bus_context *c = bus_connect(nullptr);
    int64_t start = steady_ms();
    for (int i = 0; i < 50; i++) {
        std::vector<bus_msg> r;
        ASSERT_EQ(call(c, "fast", "echo", nullptr, &r, 1000), 0);
    }
    // The limit is shorter than the rest of that sleep: a daemon waiting for the slow callee could
    // not finish 50 calls in time.
    EXPECT_LT(steady_ms() - start, 1000);
    busy.join();
    EXPECT_EQ(slow_status, 0);
    bus_free(c);
    bus_free(other);
}

// A client that sends and never reads must not hold up the daemon.
TEST_F(Bus, ClientThatDoesNotReadDoesNotBlockDaemon)
{
    service({"svc"});
    bus_context *greedy = bus_connect(nullptr);
    uint32_t id;
    ASSERT_EQ(bus_lookup_id(greedy, "svc", &id), 0);
    std::string big(60000, 'x');
    // The frame is built by hand because bus_invoke() would wait for the answer, and this client
    // must leave its answers unread.
    std::string frame_text = "{\"op\":\"invoke\",\"seq\":1,\"id\":" + std::to_string(id) +
                             ",\"method\":\"echo\",\"data\":{\"x\":\"" + big + "\"}}";
    std::string frame(4, '\0');
    // A frame is a 4-byte length, highest byte first, and then the JSON text. A text of 60000
    // bytes would have the length bytes 00 00 EA 60.
    frame[0] = char(frame_text.size() >> 24);
    frame[1] = char(frame_text.size() >> 16);
    frame[2] = char(frame_text.size() >> 8);
    frame[3] = char(frame_text.size());
    frame += frame_text;
    // About 6 MB of requests, each asking for an echo of the same size, so the unread answers far
    // exceed one message.
    for (int i = 0; i < 100; i++) {
        for (size_t off = 0; off < frame.size();) {
            pollfd p = {bus_fd(greedy), POLLOUT, 0};
            // Five seconds without room to write mean that the daemon has stopped reading from
            // this client, which fails the test.
            ASSERT_EQ(poll(&p, 1, 5000), 1);
            ssize_t n = write(bus_fd(greedy), frame.data() + off, frame.size() - off);
            ASSERT_GT(n, 0);
            // write() may take only part of a frame; the next round goes on from there, or the
            // daemon would lose the frame boundaries.
            off += size_t(n);
        }
    }
    bus_context *c = bus_connect(nullptr);
    int64_t start = steady_ms();
    for (int i = 0; i < 20; i++) {
        std::vector<bus_msg> r;
        ASSERT_EQ(call(c, "svc", "empty", nullptr, &r, 5000), 0);
    }
    EXPECT_LT(steady_ms() - start, 3000);
    bus_free(greedy);
    bus_free(c);
}

TEST_F(Bus, CalleeGoneMidCall)
{
    pid_t svc = service({"svc"});
    bus_context *c = bus_connect(nullptr);
    std::vector<bus_msg> r;
    int64_t start = steady_ms();
    // do_quit ends the process before any answer. The caller must be told when the callee's
    // connection breaks, long before its own 5000 ms are over.
    EXPECT_EQ(call(c, "svc", "quit", nullptr, &r, 5000), BUS_STATUS_NO_DATA);
    EXPECT_LT(steady_ms() - start, 2000);
    int st;
    waitpid(svc, &st, 0);
    // The daemon lives on and has dropped the object.
    uint32_t id;
    EXPECT_EQ(bus_lookup_id(c, "svc", &id), BUS_STATUS_NOT_FOUND);
    service({"svc"});
    EXPECT_EQ(call(c, "svc", "empty", nullptr, &r, 1000), 0);

    // The same when the caller goes away: the daemon must survive its answer.
    bus_context *gone = bus_connect(nullptr);
    ASSERT_EQ(bus_lookup_id(gone, "svc", &id), 0);
    bus_msg b = ms_args(300);
    // Gives up after 50 ms and disconnects while the callee sleeps on until 300 ms.
    EXPECT_EQ(bus_invoke(gone, id, "sleep", &b, nullptr, 50), BUS_STATUS_TIMEOUT);
    bus_free(gone);
    // Long enough for the callee's answer to reach the daemon, which no longer has a caller to
    // pass it to.
    usleep(400000);
    EXPECT_EQ(call(c, "svc", "empty", nullptr, &r, 1000), 0);
    bus_free(c);
}

TEST_F(Bus, RequestsForOwnObjectWaitOutASyncCall)
{
    service({"slow"});
    bus_context *a = bus_connect(nullptr);
    bus_add_to_loop(a);
    int handled = 0;
    bus_method m[] = {{"ping",
                       [&](bus_context *ctx, bus_object *, bus_request_data *req, const char *, const bus_msg &) {
                           handled++;
                           bus_msg b;
                           bus_add_string(b, "pong", "yes");
                           bus_send_reply(ctx, req, b);
                           return 0;
                       },
                       {}}};
    bus_object obj("self", "self", m, 1);
    ASSERT_EQ(bus_add_object(a, &obj), 0);
    std::atomic<int> status{-1};
    std::string pong;
    std::thread caller([&] {
        bus_context *c = bus_connect(nullptr);
        // Puts the request at about 100 ms, in the middle of the 500 ms call that the main thread
        // makes on `a`.
        usleep(100000);
        std::vector<bus_msg> r;
        status = call(c, "self", "ping", nullptr, &r, 5000);
        if (!r.empty())
            pong = bus_get_string(r[0], "pong").value_or("");
        bus_free(c);
    });
    std::vector<bus_msg> r;
    bus_msg b = ms_args(500);
    // The "ping" for `self` arrives on this connection while it waits for the reply to "sleep"; it
    // has to be kept for the loop.
    EXPECT_EQ(call(a, "slow", "sleep", &b, &r, 2000), 0);
    EXPECT_EQ(handled, 0);  // nothing ran inside the call
    loop_timeout stop_after;
    stop_after.cb = [](loop_timeout *) { loop_end(); };
    // The kept request must be handled within these 300 ms, although it arrived before the loop
    // began to run.
    loop_timeout_set(&stop_after, 300);
    loop_run();
    // Joined before the checks because `pong` is a plain string written by that thread.
    caller.join();
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pong, "yes");
    bus_free(a);
    loop_done();
}

TEST_F(Bus, LoopEndsWhenConnectionIsLost)
{
    loop_init();
    bus_context *c = bus_connect(nullptr);
    ASSERT_TRUE(c);
    bus_add_to_loop(c);
    loop_timeout kill_daemon;
    // Stops the daemon from inside the running loop, so the loss happens while the connection is
    // being watched. The -1 keeps TearDown from stopping it again.
    kill_daemon.cb = [&](loop_timeout *) {
        stop(daemon);
        daemon = -1;
    };
    loop_timeout_set(&kill_daemon, 100);
    loop_timeout guard;
    bool guard_fired = false;
    // Turns a loop that misses the lost connection into a failed test instead of one that hangs.
    guard.cb = [&](loop_timeout *) {
        guard_fired = true;
        loop_end();
    };
    loop_timeout_set(&guard, 5000);
    loop_run();
    EXPECT_FALSE(guard_fired);
    EXPECT_EQ(daemon, -1);
    std::vector<bus_msg> r;
    // The lookup inside call() already fails, so the names do not matter.
    EXPECT_EQ(call(c, "x", "y", nullptr, &r), BUS_STATUS_CONNECTION_FAILED);
    bus_free(c);
    loop_done();
}

TEST_F(Bus, SocketIsOwnerOnlyAndOtherUidsAreRefused)
{
    struct stat st;
    ASSERT_EQ(stat(sock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only root can become another user, so other runs end after the check of the socket's mode.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to take another uid";
    // With the mode opened up the credential check still refuses the peer.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    // With 0600 the file mode is enough to refuse the peer; with 0666 only the daemon's check of
    // the peer's uid is left to do it.
    for (mode_t mode : {mode_t(0600), mode_t(0666)}) {
        ASSERT_EQ(chmod(sock.c_str(), mode), 0);
        pid_t pid = fork();
        if (pid == 0) {
            // The group goes first, as a process that has given up root may no longer change it.
            // Exit status 2 marks a failed switch, 1 a connection that was let in.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            bus_context *c = bus_connect(nullptr);
            _exit(c ? 1 : 0);
        }
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "mode " << std::oct << mode;
    }
    // The owner still gets in.
    bus_context *c = bus_connect(nullptr);
    EXPECT_NE(c, nullptr);
    bus_free(c);
}

TEST(BusConnect, NoDaemon)
{
    EXPECT_EQ(bus_connect("/nonexistent/ubus.sock"), nullptr);
    // Longer than the path field of a Unix socket address, 108 bytes on Linux; it must be refused,
    // not cut to some other path.
    std::string longpath(200, 'a');
    EXPECT_EQ(bus_connect(longpath.c_str()), nullptr);
}

TEST(BusStatus, Texts)
{
    // Written out again instead of taken from status.cpp, so that a changed or moved text there is
    // noticed.
    const char *texts[] = {"Success",           "Invalid command",   "Invalid argument",
                           "Method not found",  "Not found",         "No response",
                           "Permission denied", "Request timed out", "Operation not supported",
                           "Unknown error",     "Connection failed"};
    for (int i = 0; i <= BUS_STATUS_LAST; i++)
        EXPECT_STREQ(bus_strerror(i), texts[i]);
    // -1 and 11 are the nearest numbers on either side of the valid range 0 to 10.
    EXPECT_STREQ(bus_strerror(-1), "Unknown error");
    EXPECT_STREQ(bus_strerror(11), "Unknown error");
}

}  // namespace
