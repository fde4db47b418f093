#include "common/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <utility>

namespace {

bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

std::pair<int, int> make_pipe()
{
    int p[2];
    EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
    return {p[0], p[1]};
}

TEST(FdOwner, ClosesOnceWhereverTheDescriptorWent)
{
    auto [r, w] = make_pipe();
    {
        fd_owner a(r);
        EXPECT_TRUE(a);
        fd_owner b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(a.get(), -1);
        EXPECT_EQ(b.get(), r);
        {
            fd_owner gone(std::move(b));
        }
        EXPECT_FALSE(is_open(r));
        EXPECT_FALSE(b);
    }
    close(w);
}

TEST(FdOwner, MoveAssignmentClosesWhatItHeld)
{
    auto [r, w] = make_pipe();
    fd_owner a(r), b(w);
    a = std::move(b);
    EXPECT_FALSE(is_open(r));
    EXPECT_EQ(a.get(), w);
    EXPECT_FALSE(b);
    fd_owner &same = a;
    a = std::move(same);
    EXPECT_EQ(a.get(), w);
    EXPECT_TRUE(is_open(w));
}

TEST(FdOwner, ReleaseLeavesTheDescriptorOpen)
{
    auto [r, w] = make_pipe();
    {
        fd_owner a(r);
        EXPECT_EQ(a.release(), r);
        EXPECT_FALSE(a);
    }
    EXPECT_TRUE(is_open(r));
    close(r);
    close(w);
}

TEST(FdOwner, ResetClosesAndTakesTheNewOne)
{
    auto [r, w] = make_pipe();
    fd_owner a(r);
    a.reset(w);
    EXPECT_FALSE(is_open(r));
    EXPECT_EQ(a.get(), w);
    a.reset();
    EXPECT_FALSE(is_open(w));
    EXPECT_FALSE(a);
}

TEST(FdOwner, ResetKeepsErrno)
{
    // A close that fails (the descriptor was closed behind the owner's
    // back) must not overwrite the cause of an earlier failure.
    auto [r, w] = make_pipe();
    fd_owner a(r);
    close(r);
    close(w);
    errno = ENOENT;
    a.reset();
    EXPECT_EQ(errno, ENOENT);
}

TEST(SteadyClock, MillisecondsAndMicrosecondsAreTheSameClock)
{
    int64_t before = steady_ms();
    int64_t us = steady_us();
    int64_t after = steady_ms();
    EXPECT_LE(before * 1000, us);
    EXPECT_LT(us, (after + 1) * 1000);
}

TEST(SteadyClock, CountsTheTimeSlept)
{
    int64_t ms = steady_ms(), us = steady_us();
    timespec nap = {0, 30 * 1000 * 1000};
    while (nanosleep(&nap, &nap) != 0) {
    }
    EXPECT_GE(steady_ms() - ms, 30);
    EXPECT_GE(steady_us() - us, 30000);
    // Far less than a second: a wrong unit would show.
    EXPECT_LT(steady_ms() - ms, 1000);
}

}  // namespace

// A timer signal without SA_RESTART breaks the writes into short ones
// (and into EINTR) while a slow reader drains the pipe: the rest still goes
// in later writes, in order.
TEST(WriteAll, ShortAndInterruptedWritesAreContinuedInOrder)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fd_owner rd(p[0]), wr(p[1]);
    ASSERT_GT(fcntl(wr.get(), F_SETPIPE_SZ, 4096), 0);
    std::string text;
    for (int i = 0; text.size() < 300000; ++i)
        text += std::to_string(i) + ",";

    struct sigaction sa = {};
    sa.sa_handler = [](int) {};
    sigaction(SIGALRM, &sa, nullptr);
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);
    std::string got;
    std::thread reader([&] {
        char buf[512];
        ssize_t n;
        while ((n = read(rd.get(), buf, sizeof buf)) > 0) {
            got.append(buf, size_t(n));
            usleep(50);
        }
    });
    pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);
    itimerval every_ms = {{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every_ms, nullptr);
    EXPECT_TRUE(write_all(wr.get(), text));
    itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    wr.reset();
    reader.join();
    EXPECT_EQ(got, text);
}

TEST(WriteAll, FailsWhenTheReaderIsGone)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fd_owner wr(p[1]);
    close(p[0]);
    signal(SIGPIPE, SIG_IGN);
    EXPECT_FALSE(write_all(wr.get(), "lost"));
    EXPECT_EQ(errno, EPIPE);
    EXPECT_TRUE(write_all(wr.get(), ""));
}
