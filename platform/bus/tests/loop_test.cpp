/*
 * Checks the event loop with real timers, pipes, signals and child processes. Each test starts on
 * a freshly initialised loop, arms its records, runs the loop until a callback ends it and then
 * looks at what the callbacks noted down. The records are mostly local variables that the loop
 * reaches by pointer, so they have to outlive the run. Time limits are wide where a slow machine
 * could delay a step.
 */
#include "bus/loop.h"
#include "common/support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

class Loop : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(loop_init(), 0); }
    void TearDown() override { loop_done(); }
    // Ends the loop after ms in case a test's own end never comes.
    void guard(int ms)
    {
        // The timer is a member of the fixture, so it outlives the test body even when it is still
        // pending there.
        guard_timer.cb = [this](loop_timeout *) {
            guard_fired = true;
            loop_end();
        };
        loop_timeout_set(&guard_timer, ms);
    }
    // Runs the loop for ms, for the tests that look at what came meanwhile.
    void run_for(int ms)
    {
        loop_timeout end;
        end.cb = [](loop_timeout *) { loop_end(); };
        loop_timeout_set(&end, ms);
        loop_run();
        // The loop can also end early, on a signal for instance. The local timer must then be
        // taken out before it goes out of scope.
        loop_timeout_cancel(&end);
    }
    loop_timeout guard_timer;
    bool guard_fired = false;
};

TEST_F(Loop, TimersFireOnceInDeadlineOrderAndReArm)
{
    std::vector<std::string> order;
    loop_timeout a, b, c;
    a.cb = [&](loop_timeout *) { order.push_back("a"); };
    b.cb = [&](loop_timeout *) { order.push_back("b"); };
    int c_runs = 0;
    c.cb = [&](loop_timeout *t) {
        order.push_back("c");
        if (++c_runs < 3)
            loop_timeout_set(t, 10);  // re-armed from its own callback
        else
            loop_end();
    };
    loop_timeout_set(&a, 40);
    loop_timeout_set(&b, 5);
    // Setting a pending timer moves it: `a` now fires at 20 ms, after `b` at 5 and before `c` at
    // 30. With 40 ms it would come after the first run of `c`.
    loop_timeout_set(&a, 20);  // replaces the pending 40 ms
    loop_timeout_set(&c, 30);
    guard(2000);
    int64_t start = steady_ms();
    loop_run();
    EXPECT_FALSE(guard_fired);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c", "c", "c"}));
    // `c` fires at 30 ms and re-arms itself twice for 10 ms, so the run lasts at least 50 ms.
    EXPECT_GE(steady_ms() - start, 50);
    EXPECT_FALSE(a.pending);
    // -1 stands for "not pending", for a timer that has fired as well as for one never set.
    EXPECT_EQ(loop_timeout_remaining(&a), -1);
}

TEST_F(Loop, CancelledTimerDoesNotFire)
{
    bool fired = false;
    loop_timeout t, end;
    t.cb = [&](loop_timeout *) { fired = true; };
    end.cb = [](loop_timeout *) { loop_end(); };
    loop_timeout_set(&t, 10);
    EXPECT_GE(loop_timeout_remaining(&t), 0);
    EXPECT_EQ(loop_timeout_cancel(&t), 0);
    // The second cancel finds nothing pending and says so with -1.
    EXPECT_EQ(loop_timeout_cancel(&t), -1);
    // Runs well past the 10 ms of the cancelled timer, so that it would have had its chance to
    // fire.
    loop_timeout_set(&end, 50);
    loop_run();
    EXPECT_FALSE(fired);
}

TEST_F(Loop, FdWatchSeesDataAndHangUp)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string got;
    bool eof = false;
    loop_fd w;
    w.fd = p[0];
    w.cb = [&](loop_fd *f, unsigned events) {
        char buf[16];
        ssize_t n = read(f->fd, buf, sizeof buf);
        if (n > 0)
            got.append(buf, size_t(n));
        // Hang-up can be reported while data is still in the pipe. As long as read() returns bytes
        // the watch stays, and the end is taken only from a read that gives none.
        if (n == 0 || (events & LOOP_EOF && n <= 0)) {
            eof = true;
            loop_fd_delete(f);
            loop_end();
        }
    };
    ASSERT_EQ(loop_fd_add(&w, LOOP_READ), 0);
    loop_timeout writer;
    writer.cb = [&](loop_timeout *) {
        ASSERT_EQ(write(p[1], "hello", 5), 5);
        // Closing the only write end right after the data makes both events come close together.
        close(p[1]);
    };
    loop_timeout_set(&writer, 10);
    guard(2000);
    loop_run();
    EXPECT_FALSE(guard_fired);
    EXPECT_EQ(got, "hello");
    EXPECT_TRUE(eof);
    EXPECT_FALSE(w.registered);
    close(p[0]);
    // Its fd was never set, so adding it must fail.
    loop_fd bad;
    EXPECT_EQ(loop_fd_add(&bad, LOOP_READ), -1);
}

TEST_F(Loop, ProcessWatchGetsExitStatus)
{
    pid_t quick = fork();
    if (quick == 0)
        _exit(3);
    pid_t later = fork();
    if (later == 0) {
        usleep(100000);
        _exit(5);
    }
    usleep(50000);  // `quick` has ended before it is watched
    std::vector<std::pair<pid_t, int>> ended;
    loop_process a, b;
    auto cb = [&](loop_process *p, int status) {
        // Both watches share this callback and are told apart by pid. -1 marks a child that did
        // not exit normally.
        ended.emplace_back(p->pid, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        if (ended.size() == 2)
            loop_end();
    };
    a.pid = quick;
    a.cb = cb;
    b.pid = later;
    b.cb = cb;
    loop_process_add(&a);
    loop_process_add(&b);
    guard(3000);
    loop_run();
    EXPECT_FALSE(guard_fired);
    ASSERT_EQ(ended.size(), 2u);
    // `quick` comes first: it had already ended when the loop started, while `later` runs for 100
    // ms.
    EXPECT_EQ(ended[0], std::make_pair(quick, 3));
    EXPECT_EQ(ended[1], std::make_pair(later, 5));
    EXPECT_FALSE(a.pending);
}

TEST_F(Loop, SigtermEndsRunAndInterruptsBlockingCalls)
{
    for (int sig : {SIGTERM, SIGINT}) {
        loop_timeout t;
        int sleep_ret = 0;
        t.cb = [&](loop_timeout *) {
            pid_t parent = getpid();
            if (fork() == 0) {
                usleep(100000);
                kill(parent, sig);
                _exit(0);
            }
            // A blocking call inside a callback returns early.
            sleep_ret = int(sleep(5));
        };
        loop_timeout_set(&t, 10);
        guard(3000);
        int64_t start = steady_ms();
        EXPECT_EQ(loop_run(), 0);
        // Below both the 5 s sleep and the 3 s guard, so neither of them can have ended the run.
        EXPECT_LT(steady_ms() - start, 2000);
        EXPECT_GT(sleep_ret, 0);
        EXPECT_TRUE(loop_cancelled());
        EXPECT_FALSE(guard_fired);
        // A new start clears the cancelled state before the next signal is tried, and leaves an
        // initialised loop for TearDown.
        loop_done();
        loop_init();
        // Collects the child that sent the signal.
        while (wait(nullptr) > 0) {
        }
    }
}

TEST_F(Loop, WatchedSignalsComeWithTheirSenderAndStopNothing)
{
    // A SIGTERM that a record watches is the program's to handle: the loop
    // runs on. The sender is the child that sent it, as a service manager
    // logs who asked it to go down.
    loop_signal term, usr1;
    std::vector<std::pair<int, pid_t>> got;
    term.sig = SIGTERM;
    usr1.sig = SIGUSR1;
    term.cb = usr1.cb = [&](loop_signal *s, pid_t sender) { got.emplace_back(s->sig, sender); };
    ASSERT_EQ(loop_signal_add(&term), 0);
    ASSERT_EQ(loop_signal_add(&usr1), 0);
    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        kill(parent, SIGTERM);
        // The gap keeps the two signals apart, so that their order in `got` is certain.
        usleep(20000);
        kill(parent, SIGUSR1);
        _exit(0);
    }
    bool ran_on = false;
    loop_timeout end;
    end.cb = [&](loop_timeout *) {
        ran_on = true;
        loop_end();
    };
    loop_timeout_set(&end, 300);
    guard(3000);
    loop_run();
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(ran_on);
    EXPECT_EQ(got, (std::vector<std::pair<int, pid_t>>{{SIGTERM, child}, {SIGUSR1, child}}));

    // Without its record SIGTERM ends the loop again.
    EXPECT_EQ(loop_signal_delete(&term), 0);
    EXPECT_EQ(loop_signal_delete(&term), -1);
    // The signal arrives before loop_run() is entered, and the run must still end because of it.
    kill(getpid(), SIGTERM);
    // If the signal were lost, this timer would set ran_on after 2 s and the check below would
    // fail.
    loop_timeout_set(&end, 2000);
    ran_on = false;
    loop_run();
    EXPECT_FALSE(ran_on);
    EXPECT_TRUE(loop_cancelled());

    loop_signal chld;
    chld.sig = SIGCHLD;
    // SIGCHLD is refused as a watched signal; children are followed through loop_process records.
    EXPECT_EQ(loop_signal_add(&chld), -1);
}

TEST_F(Loop, ReapingAllChildrenTakesTheUnwatchedOnesToo)
{
    pid_t orphan = fork();
    if (orphan == 0)
        _exit(0);
    pid_t watched = fork();
    if (watched == 0)
        _exit(7);
    loop_process p;
    int status = -1;
    p.pid = watched;
    p.cb = [&](loop_process *, int st) { status = st; };
    // No record is ever added for `orphan`, so only this setting makes the loop collect it.
    loop_reap_all_children();
    loop_process_add(&p);
    run_for(300);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    // Reaped by the loop: nothing is left to wait for.
    errno = 0;
    // A child that had ended but was not collected would return its pid here, and a running one 0.
    EXPECT_EQ(waitpid(orphan, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(Loop, ForkedChildStartsWithDefaultSignalsAndNoneBlocked)
{
    loop_signal usr1;
    int parent_got = 0;
    usr1.sig = SIGUSR1;
    usr1.cb = [&](loop_signal *, pid_t) { parent_got++; };
    ASSERT_EQ(loop_signal_add(&usr1), 0);
    sigset_t hup, before;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    // Blocked in the parent so that a plain fork() would pass the block on; loop_fork() has to
    // clear it in the child.
    sigprocmask(SIG_BLOCK, &hup, &before);
    pid_t child = loop_fork();
    if (child == 0) {
        sigset_t mask;
        // With no new set given, the call changes nothing and only reads the current mask.
        sigprocmask(SIG_SETMASK, nullptr, &mask);
        struct sigaction sa;
        sigaction(SIGTERM, nullptr, &sa);
        if (sigismember(&mask, SIGHUP) || sa.sa_handler != SIG_DFL)
            _exit(1);
        // The parent's handler is gone: this ends the child and tells the
        // parent nothing.
        raise(SIGUSR1);
        // Reached only if SIGUSR1 did not end the child, so status 2 tells this failure from the 1
        // above.
        _exit(2);
    }
    // Restored before the first check that can leave the test, so SIGHUP does not stay blocked for
    // later ones.
    sigprocmask(SIG_SETMASK, &before, nullptr);
    ASSERT_GT(child, 0);
    loop_process p;
    int status = -1;
    p.pid = child;
    p.cb = [&](loop_process *, int st) { status = st; };
    loop_process_add(&p);
    run_for(300);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGUSR1);
    EXPECT_EQ(parent_got, 0);
}

}  // namespace
