/*
 * Collects numbered script links from a directory and runs them one at a time without blocking the
 * event loop. rc_run puts the list in a shared sequence and calls step, which forks one script and
 * returns; the child watch calls step again when that script exits, until the list is used up or
 * rc_abort has set the flag. Then step calls the sequence's done.
 */
#include "rc.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bus/loop.h"
#include "child.h"
#include "syslog_out.h"

namespace {

struct sequence {
    std::vector<std::string> scripts;
    std::string arg;
    size_t next = 0;
    std::function<void()> done;
};

std::shared_ptr<sequence> current;
bool aborted = false;

struct rc_entry {
    long number;
    std::string name;
    std::string path;
};

void step(const std::shared_ptr<sequence> &seq)
{
    // A failed fork moves on to the next script. With nothing to start, as with an empty list,
    // done runs before rc_run returns.
    while (!aborted && seq->next < seq->scripts.size()) {
        const std::string path = seq->scripts[seq->next++];
        pid_t pid = loop_fork();
        if (pid == 0) {
            int null_fd = open("/dev/null", O_RDONLY);
            if (null_fd >= 0)
                dup2(null_fd, 0);
            execl(path.c_str(), path.c_str(), seq->arg.c_str(), static_cast<char *>(nullptr));
            dprintf(2, "procd: cannot run %s: %s\n", path.c_str(), std::strerror(errno));
            _exit(127);
        }
        if (pid < 0) {
            procd_log(LOG_PRI_ERR, "Failed to fork " + path);
            continue;
        }
        watch_child(pid, [seq](int) { step(seq); });
        return;
    }
    // The current sequence and the abort flag are cleared before done runs, because done may call
    // rc_run itself, as the shutdown after an aborted boot does.
    if (current == seq)
        current.reset();
    aborted = false;
    auto done = std::move(seq->done);
    if (done)
        done();
}

}  // namespace

std::vector<std::string> rc_list(const std::string &dir, char letter)
{
    std::vector<rc_entry> found;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const char *n = e->d_name;
            if (n[0] != letter || !std::isdigit(static_cast<unsigned char>(n[1])))
                continue;
            char *end = nullptr;
            long num = std::strtol(n + 1, &end, 10);
            found.push_back(rc_entry{num, end, dir + "/" + n});
        }
        closedir(d);
    }
    // Numbers compare as values, so S9x comes before S10a, which plain name order would reverse.
    std::sort(found.begin(), found.end(), [](const rc_entry &a, const rc_entry &b) {
        return a.number != b.number ? a.number < b.number : a.name < b.name;
    });
    std::vector<std::string> out;
    for (auto &e : found)
        out.push_back(e.path);
    return out;
}

void rc_run(const std::vector<std::string> &scripts, const std::string &arg, std::function<void()> done)
{
    auto seq = std::make_shared<sequence>();
    seq->scripts = scripts;
    seq->arg = arg;
    seq->done = std::move(done);
    current = seq;
    aborted = false;
    step(seq);
}

void rc_abort()
{
    if (current)
        aborted = true;
}
