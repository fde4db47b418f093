#include "common/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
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
