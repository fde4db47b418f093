#include "child.h"

#include "bus/loop.h"

namespace {

// A watch owns itself and goes once its child has been reaped.
struct child_watch {
    loop_process proc;
    std::function<void(int)> done;
};

}  // namespace

void watch_child(pid_t pid, std::function<void(int status)> done)
{
    auto *w = new child_watch;
    w->proc.pid = pid;
    w->done = std::move(done);
    w->proc.cb = [w](loop_process *, int status) {
        std::function<void(int)> done = std::move(w->done);
        // The loop has let go of the record; nothing of it, this callback
        // included, is used after the delete.
        delete w;
        if (done)
            done(status);
    };
    loop_process_add(&w->proc);
}
