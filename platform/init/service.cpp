/*
 * Keeps a table of services and their processes, and changes it to match the definitions that
 * arrive as JSON through service_call. service_set starts, keeps or replaces instances; a child's
 * exit comes back through the watch set in instance_start to instance_exited, which restarts it by
 * timer or, after instance_stop, runs the stop callbacks. An instance going down sits in the
 * stopping map, which keeps it alive after it has left its service and holds back a successor with
 * the same key. The shared maps have no locks, so calls and callbacks must not run concurrently.
 */
#include "service.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bus/loop.h"
#include "child.h"
#include "json_member.h"
#include "syslog_out.h"
#include "trigger.h"

extern char **environ;

namespace {

// The platform's defaults for `procd_set_param respawn` without values.
constexpr int default_threshold = 3600;
constexpr int default_timeout = 5;
constexpr int default_retry = 5;
constexpr int default_term_timeout = 5;

// The fields up to term_timeout are the definition, filled by parse_instance; the rest is run
// state. pid is -1 while no process runs, and exit_code is -1 until one has ended.
struct instance {
    std::string service;
    std::string name;
    std::vector<std::string> command;
    std::map<std::string, std::string> env;
    bool respawn = false;
    int threshold = default_threshold;
    int timeout = default_timeout;
    int retry = default_retry;
    bool out_log = false;
    bool err_log = false;
    std::map<std::string, std::string> files;  // watched file -> digest of its content
    int term_timeout = default_term_timeout;

    pid_t pid = -1;
    int64_t started_ms = 0;
    int fail_count = 0;
    int exit_code = -1;
    bool stopping = false;
    bool crashed_out = false;  // gave up after too many quick exits
    loop_timeout restart_timer;
    loop_timeout kill_timer;
    // Set while a stop is under way; later waiters are chained onto it, and instance_exited runs
    // it once.
    std::function<void()> on_stopped;

    // The loop was given the addresses of both timers, so they are cancelled before their memory
    // goes.
    ~instance()
    {
        loop_timeout_cancel(&restart_timer);
        loop_timeout_cancel(&kill_timer);
    }
};

using instance_ptr = std::shared_ptr<instance>;

struct service {
    std::string name;
    std::string script;
    std::map<std::string, instance_ptr> instances;
    json_ptr triggers;
};

std::map<std::string, service> services;
// Instances on their way down (stopped, replaced or deleted), so that a new
// definition of the same instance starts only once the old process is gone.
std::map<std::string, instance_ptr> stopping;

// valid_name keeps slashes out of both parts, so two different pairs can't share a key: net/a with
// b would otherwise equal net with a/b.
std::string key_of(const instance &in)
{
    return in.service + "/" + in.name;
}

std::string file_digest(const std::string &path)
{
    // A file that can't be opened gives a dash, an empty one a text starting with 0:, so creating
    // or removing a watched file counts as a change too.
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return "-";
    std::ostringstream ss;
    ss << f.rdbuf();
    const std::string data = ss.str();
    // FNV-1a over the content, with the size: enough to tell a change.
    unsigned long long h = 1469598103934665603ULL;
    for (unsigned char c : data) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return std::to_string(data.size()) + ":" + std::to_string(h);
}

// The whole definition as one text: an instance whose text changed is restarted.
std::string definition_of(const instance &in)
{
    // The maps iterate in key order, so the order of JSON members makes no difference. The NUL
    // after a command word keeps the words a, b distinct from the single word ab. File digests
    // date from parse time, so an edited file changes the text even when the JSON is the same.
    std::string d;
    for (auto &a : in.command)
        d += "c:" + a + '\0';
    for (auto &[k, v] : in.env)
        d += "e:" + k + "=" + v + '\0';
    for (auto &[f, h] : in.files)
        d += "f:" + f + "=" + h + '\0';
    if (in.respawn)
        d += "r:" + std::to_string(in.threshold) + "," + std::to_string(in.timeout) + "," + std::to_string(in.retry) +
             '\0';
    d += in.out_log ? "o" : "-";
    d += in.err_log ? "e" : "-";
    d += "t:" + std::to_string(in.term_timeout);
    return d;
}

// Accepts a JSON integer or a number written as a string. On failure out keeps its value, so
// callers can preset a default.
bool parse_int(json_object *v, int &out)
{
    if (!v)
        return false;
    if (json_object_is_type(v, json_type_int)) {
        out = json_object_get_int(v);
        return true;
    }
    if (!json_object_is_type(v, json_type_string))
        return false;
    const char *s = json_object_get_string(v);
    char *end = nullptr;
    long n = std::strtol(s, &end, 10);
    // The whole string must be used up: 5s stops at the s and is refused. An overflowing number
    // comes back from strtol as its largest value and fails the upper bound, so the cast to int
    // loses nothing.
    if (*s == '\0' || *end != '\0' || n < 0 || n > 1000000000L)
        return false;
    out = static_cast<int>(n);
    return true;
}

bool parse_bool(json_object *v)
{
    if (!v)
        return false;
    if (json_object_is_type(v, json_type_boolean) || json_object_is_type(v, json_type_int))
        return json_object_get_int(v) != 0;
    if (json_object_is_type(v, json_type_string)) {
        std::string s = json_object_get_string(v);
        return s == "1" || s == "true";
    }
    return false;
}

// Fills in as it goes, so after a false return in is incomplete and must be thrown away. A bad
// command fails the parse; unusable env entries, numbers and file names are passed over.
bool parse_instance(const std::string &svc, const std::string &name, json_object *def, instance &in)
{
    in.service = svc;
    in.name = name;
    json_object *cmd = json_member(def, "command");
    // An empty command is refused here because tag_of and instance_start read its first word
    // without a check.
    if (!cmd || !json_object_is_type(cmd, json_type_array) || json_object_array_length(cmd) == 0)
        return false;
    for (size_t i = 0; i < json_object_array_length(cmd); i++) {
        json_object *a = json_object_array_get_idx(cmd, i);
        if (!json_object_is_type(a, json_type_string))
            return false;
        in.command.push_back(json_object_get_string(a));
    }
    if (json_object *env = json_member(def, "env"); env && json_object_is_type(env, json_type_object)) {
        json_object_object_foreach(env, k, v)
        {
            if (*k != '\0' && !std::strchr(k, '=') && json_object_is_type(v, json_type_string))
                in.env[k] = json_object_get_string(v);
        }
    }
    if (json_object *r = json_member(def, "respawn")) {
        in.respawn = true;
        if (json_object_is_type(r, json_type_array)) {
            // Values go by position and an unusable one keeps its default: ["3600", "", "0"] gives
            // threshold 3600, timeout 5 and retry 0.
            int vals[3] = {default_threshold, default_timeout, default_retry};
            for (size_t i = 0; i < 3 && i < json_object_array_length(r); i++) {
                int n;
                if (parse_int(json_object_array_get_idx(r, i), n))
                    vals[i] = n;
            }
            in.threshold = vals[0];
            in.timeout = vals[1];
            in.retry = vals[2];
        }
    }
    in.out_log = parse_bool(json_member(def, "stdout"));
    in.err_log = parse_bool(json_member(def, "stderr"));
    if (json_object *files = json_member(def, "file"); files && json_object_is_type(files, json_type_array)) {
        for (size_t i = 0; i < json_object_array_length(files); i++) {
            json_object *f = json_object_array_get_idx(files, i);
            if (json_object_is_type(f, json_type_string))
                in.files[json_object_get_string(f)] = file_digest(json_object_get_string(f));
        }
    }
    int tt;
    if (parse_int(json_member(def, "term_timeout"), tt))
        in.term_timeout = tt;
    return true;
}

std::string tag_of(const instance &in)
{
    const std::string &cmd = in.command[0];
    size_t slash = cmd.rfind('/');
    return slash == std::string::npos ? cmd : cmd.substr(slash + 1);
}

void instance_start(const instance_ptr &in);

void instance_exited(const instance_ptr &in, int status)
{
    in->pid = -1;
    // Death by a signal is folded into the exit code as a shell does: SIGKILL, signal 9, gives
    // 137.
    in->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    loop_timeout_cancel(&in->kill_timer);
    if (in->stopping) {
        // Moved out before it runs: the callback set by instance_stop holds a shared pointer to
        // this same instance, a cycle that would otherwise keep it alive for good.
        auto done = std::move(in->on_stopped);
        in->on_stopped = nullptr;
        if (done)
            done();
        return;
    }
    if (!in->respawn)
        return;
    long ran_s = static_cast<long>((steady_ms() - in->started_ms) / 1000);
    // With the defaults, a run shorter than 3600 s counts as a failure and a longer one clears the
    // count. The first five failures in a row lead to a restart after 5 s; the sixth makes 6 > 5
    // and ends the attempts. A retry of 0 never gives up.
    if (ran_s < in->threshold)
        in->fail_count++;
    else
        in->fail_count = 0;
    if (in->retry > 0 && in->fail_count > in->retry) {
        in->crashed_out = true;
        procd_log(LOG_PRI_NOTICE, "Instance " + in->service + "::" + in->name + " s in a crash loop " +
                                      std::to_string(in->fail_count) + " crashes, " + std::to_string(ran_s) +
                                      " seconds since last crash");
        return;
    }
    // The timer belongs to the instance, so a shared pointer in its callback would keep the
    // instance alive through itself.
    std::weak_ptr<instance> weak = in;
    in->restart_timer.cb = [weak](loop_timeout *) {
        if (auto p = weak.lock(); p && !p->stopping && p->pid < 0)
            instance_start(p);
    };
    // Widened before multiplying: a timeout of 1000000000 s, which parse_int accepts, would
    // overflow an int in milliseconds.
    loop_timeout_set(&in->restart_timer, int64_t(in->timeout) * 1000);
}

int open_null()
{
    return open("/dev/null", O_RDWR | O_CLOEXEC);
}

// The platform's C library takes the zone from /etc/TZ when TZ is unset;
// the programs here read TZ alone, so every start hands them the file's
// zone as it stands then (empty: no file, or a blank one).
std::string system_timezone()
{
    std::ifstream f("/etc/TZ");
    std::string line;
    std::getline(f, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

// Starts the process now, or queues the start behind an older process with the same key. The
// instance must have no process of its own running, as pid is overwritten without a check.
void instance_start(const instance_ptr &in)
{
    // The previous process of this instance is still on its way down.
    auto old = stopping.find(key_of(*in));
    // prev must run first: it takes the old instance out of stopping, and otherwise the nested
    // instance_start would find it there and queue on a callback already taken. The checks on p
    // drop a queued start if the newcomer was stopped meanwhile, or if an earlier link of the
    // chain already started it.
    if (old != stopping.end() && old->second != in) {
        std::weak_ptr<instance> weak = in;
        auto prev = std::move(old->second->on_stopped);
        old->second->on_stopped = [weak, prev] {
            if (prev)
                prev();
            if (auto p = weak.lock(); p && !p->stopping && p->pid < 0)
                instance_start(p);
        };
        return;
    }
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (in->out_log && pipe2(out, O_CLOEXEC) != 0)
        out[0] = out[1] = -1;
    if (in->err_log && pipe2(err, O_CLOEXEC) != 0)
        err[0] = err[1] = -1;
    int null_fd = open_null();

    std::map<std::string, std::string> env = in->env;
    if (!env.count("TZ")) {
        std::string tz = system_timezone();
        if (!tz.empty())
            env["TZ"] = tz;
    }
    std::vector<std::string> envs;
    // Inherited variables that env also names are left out, so the definition's value, or the TZ
    // just read from the file, wins over procd's own.
    for (char **e = environ; *e; e++) {
        std::string kv = *e;
        if (!env.count(kv.substr(0, kv.find('='))))
            envs.push_back(kv);
    }
    for (auto &[k, v] : env)
        envs.push_back(k + "=" + v);
    // The pointers lead into in->command and envs, so neither may change before the exec; envs is
    // therefore completed first.
    std::vector<char *> argv, envp;
    for (auto &a : in->command)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (auto &e : envs)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = loop_fork();
    if (pid == 0) {
        setsid();
        if (chdir("/") != 0)
            _exit(127);
        // dup2 clears close-on-exec on the copies, so descriptors 0 to 2 survive the exec while
        // the originals close. Output that isn't logged, or whose pipe failed, goes to /dev/null.
        dup2(null_fd, 0);
        dup2(out[1] >= 0 ? out[1] : null_fd, 1);
        dup2(err[1] >= 0 ? err[1] : null_fd, 2);
        // Returns only on failure. The PATH search that follows uses procd's own PATH, not one set
        // in env; if that fails too, the child's 127 reaches instance_exited like an ordinary
        // exit.
        execve(argv[0], argv.data(), envp.data());
        // No path: search PATH as a shell would.
        execvpe(argv[0], argv.data(), envp.data());
        dprintf(2, "Failed to start %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    if (null_fd >= 0)
        close(null_fd);
    // The parent drops its write ends, or the read ends could not report end of file once the
    // service has gone.
    if (out[1] >= 0)
        close(out[1]);
    if (err[1] >= 0)
        close(err[1]);
    if (pid < 0) {
        if (out[0] >= 0)
            close(out[0]);
        if (err[0] >= 0)
            close(err[0]);
        procd_log(LOG_PRI_ERR, "Failed to fork " + in->service + "::" + in->name);
        return;
    }
    in->pid = pid;
    in->started_ms = steady_ms();
    in->crashed_out = false;
    if (out[0] >= 0)
        log_pipe_watch(out[0], LOG_PRI_INFO, tag_of(*in), pid);
    if (err[0] >= 0)
        log_pipe_watch(err[0], LOG_PRI_ERR, tag_of(*in), pid);
    // A weak pointer is enough even for a stopped process, since stopping still holds its instance
    // until the exit arrives.
    std::weak_ptr<instance> weak = in;
    watch_child(pid, [weak](int status) {
        if (auto p = weak.lock())
            instance_exited(p, status);
    });
}

// Ends the instance's process (term, then kill after its time-out); done runs
// when the process is gone, or at once when none runs.
void instance_stop(const instance_ptr &in, std::function<void()> done)
{
    // Cancelled first, or an instance waiting for its restart would come up again after the stop.
    loop_timeout_cancel(&in->restart_timer);
    if (in->pid < 0) {
        // Marked even though nothing runs, so that a start queued behind an older process is
        // dropped.
        in->stopping = true;
        if (done)
            done();
        return;
    }
    if (in->stopping) {  // already going down: one more to tell
        auto prev = std::move(in->on_stopped);
        in->on_stopped = [prev, done] {
            if (prev)
                prev();
            if (done)
                done();
        };
        return;
    }
    in->stopping = true;
    std::string key = key_of(*in);
    stopping[key] = in;
    // The entry goes before done runs, so done finds the key free. Capturing in keeps the instance
    // alive until its process has ended, even if its service is gone.
    in->on_stopped = [key, in, done] {
        auto it = stopping.find(key);
        if (it != stopping.end() && it->second == in)
            stopping.erase(it);
        if (done)
            done();
    };
    kill(in->pid, SIGTERM);
    std::weak_ptr<instance> weak = in;
    // pid is read when the timer fires, not captured, so a process already reaped isn't signalled
    // under a number that may have been reused.
    in->kill_timer.cb = [weak](loop_timeout *) {
        if (auto p = weak.lock(); p && p->pid > 0)
            kill(p->pid, SIGKILL);
    };
    loop_timeout_set(&in->kill_timer, int64_t(in->term_timeout) * 1000);
}

// Returns a new object that the caller owns. exit_code is left out while a process runs and before
// the first exit.
json_object *instance_json(const instance &in, bool verbose)
{
    json_object *o = json_object_new_object();
    json_object_object_add(o, "running", json_object_new_boolean(in.pid > 0));
    if (in.pid > 0)
        json_object_object_add(o, "pid", json_object_new_int(in.pid));
    json_object *cmd = json_object_new_array();
    for (auto &a : in.command)
        json_object_array_add(cmd, json_object_new_string(a.c_str()));
    json_object_object_add(o, "command", cmd);
    json_object_object_add(o, "term_timeout", json_object_new_int(in.term_timeout));
    if (in.pid < 0 && in.exit_code >= 0)
        json_object_object_add(o, "exit_code", json_object_new_int(in.exit_code));
    if (in.respawn) {
        json_object *r = json_object_new_object();
        json_object_object_add(r, "threshold", json_object_new_int(in.threshold));
        json_object_object_add(r, "timeout", json_object_new_int(in.timeout));
        json_object_object_add(r, "retry", json_object_new_int(in.retry));
        json_object_object_add(o, "respawn", r);
    }
    if (in.crashed_out)
        json_object_object_add(o, "crash_loop", json_object_new_boolean(true));
    if (verbose) {
        if (!in.env.empty()) {
            json_object *env = json_object_new_object();
            for (auto &[k, v] : in.env)
                json_object_object_add(env, k.c_str(), json_object_new_string(v.c_str()));
            json_object_object_add(o, "env", env);
        }
        if (!in.files.empty()) {
            json_object *files = json_object_new_array();
            for (auto &[f, h] : in.files)
                json_object_array_add(files, json_object_new_string(f.c_str()));
            json_object_object_add(o, "file", files);
        }
        json_object_object_add(o, "stdout", json_object_new_boolean(in.out_log));
        json_object_object_add(o, "stderr", json_object_new_boolean(in.err_log));
    }
    return o;
}

bool valid_name(const std::string &s)
{
    return !s.empty() && s.find('/') == std::string::npos;
}

}  // namespace

// Everything is parsed and checked before services is touched, so a refused call leaves running
// instances as they were. Without an instances member, wanted stays empty and the service's
// instances are stopped, though its entry remains.
int service_set(json_object *args)
{
    auto name = json_string_member(args, "name");
    if (!name || !valid_name(*name))
        return BUS_STATUS_INVALID_ARGUMENT;
    std::map<std::string, instance_ptr> wanted;
    if (json_object *insts = json_member(args, "instances")) {
        if (!json_object_is_type(insts, json_type_object))
            return BUS_STATUS_INVALID_ARGUMENT;
        json_object_object_foreach(insts, iname, def)
        {
            auto in = std::make_shared<instance>();
            if (!valid_name(iname) || !parse_instance(*name, iname, def, *in))
                return BUS_STATUS_INVALID_ARGUMENT;
            wanted[iname] = in;
        }
    }
    json_object *triggers = json_member(args, "triggers");
    if (triggers && !json_object_is_type(triggers, json_type_array))
        return BUS_STATUS_INVALID_ARGUMENT;

    service &svc = services[*name];
    svc.name = *name;
    if (auto script = json_string_member(args, "script"))
        svc.script = *script;
    // json_object_get takes an extra reference for the service to hold, as args belongs to the
    // caller. A call without triggers clears the earlier ones.
    svc.triggers.reset(triggers ? json_object_get(triggers) : nullptr);

    for (auto it = svc.instances.begin(); it != svc.instances.end();) {
        if (!wanted.count(it->first)) {
            instance_stop(it->second, nullptr);
            it = svc.instances.erase(it);
        } else {
            ++it;
        }
    }
    for (auto &[iname, in] : wanted) {
        auto cur = svc.instances.find(iname);
        if (cur != svc.instances.end() && definition_of(*cur->second) == definition_of(*in)) {
            // Unchanged: it keeps running; one that gave up or ended is started again.
            instance_ptr &keep = cur->second;
            // A pending restart is left to its timer and keeps its failure count. Otherwise the
            // count starts afresh, so an instance that crashed out gets its full number of tries
            // again.
            if (keep->pid < 0 && !keep->restart_timer.pending) {
                keep->fail_count = 0;
                instance_start(keep);
            }
            continue;
        }
        // Stop before start: a running old process is then in stopping, and instance_start makes
        // the new one wait for its exit. The other way round, both could run at once.
        if (cur != svc.instances.end())
            instance_stop(cur->second, nullptr);
        svc.instances[iname] = in;
        instance_start(in);
    }
    return BUS_STATUS_OK;
}

// Answers once the stops are under way, not when the processes have ended. With instance given,
// just that one goes and the service keeps its entry and triggers, even with no instance left.
int service_delete(json_object *args)
{
    auto name = json_string_member(args, "name");
    if (!name)
        return BUS_STATUS_INVALID_ARGUMENT;
    auto it = services.find(*name);
    if (it == services.end())
        return BUS_STATUS_NOT_FOUND;
    auto iname = json_string_member(args, "instance");
    if (iname) {
        auto in = it->second.instances.find(*iname);
        if (in == it->second.instances.end())
            return BUS_STATUS_NOT_FOUND;
        instance_stop(in->second, nullptr);
        it->second.instances.erase(in);
        return BUS_STATUS_OK;
    }
    for (auto &[n, in] : it->second.instances)
        instance_stop(in, nullptr);
    services.erase(it);
    return BUS_STATUS_OK;
}

int service_list(json_object *args, json_object *reply)
{
    auto name = json_string_member(args, "name");
    bool verbose = false;
    if (json_object *v = json_member(args, "verbose"))
        verbose = json_object_get_boolean(v);
    for (auto &[sname, svc] : services) {
        if (name && *name != sname)
            continue;
        json_object *s = json_object_new_object();
        json_object *insts = json_object_new_object();
        for (auto &[iname, in] : svc.instances)
            json_object_object_add(insts, iname.c_str(), instance_json(*in, verbose));
        json_object_object_add(s, "instances", insts);
        // The add takes over a reference, so an extra one is taken and the service keeps its own.
        if (verbose && svc.triggers)
            json_object_object_add(s, "triggers", json_object_get(svc.triggers.get()));
        json_object_object_add(reply, sname.c_str(), s);
    }
    return BUS_STATUS_OK;
}

// The stored triggers can be walked as an array unchecked, because service_set refuses other
// types.
int service_event(json_object *args)
{
    auto type = json_string_member(args, "type");
    if (!type || type->empty())
        return BUS_STATUS_INVALID_ARGUMENT;
    json_object *data = json_member(args, "data");
    for (auto &[sname, svc] : services) {
        if (!svc.triggers)
            continue;
        for (size_t i = 0; i < json_object_array_length(svc.triggers.get()); i++)
            trigger_check(json_object_array_get_idx(svc.triggers.get(), i), *type, data);
    }
    return BUS_STATUS_OK;
}

int service_call(const char *method, json_object *args, json_object *reply)
{
    if (!std::strcmp(method, "set"))
        return service_set(args);
    if (!std::strcmp(method, "delete"))
        return service_delete(args);
    if (!std::strcmp(method, "list"))
        return service_list(args, reply);
    if (!std::strcmp(method, "event"))
        return service_event(args);
    return BUS_STATUS_METHOD_NOT_FOUND;
}

void services_stop_all(std::function<void()> done)
{
    auto left = std::make_shared<int>(0);
    auto finish = std::make_shared<std::function<void()>>(std::move(done));
    // instance_stop inserts into stopping, so that map can't be walked while stopping things. The
    // copies also keep the instances alive once services is cleared.
    std::vector<instance_ptr> all;
    for (auto &[sname, svc] : services)
        for (auto &[iname, in] : svc.instances)
            all.push_back(in);
    services.clear();
    for (auto &[k, in] : stopping)
        all.push_back(in);
    *left = static_cast<int>(all.size()) + 1;
    // The extra 1 is released by the last call below, so done can't run while instances are still
    // being told to stop. With two idle instances, left starts at 3, falls to 1 in the loop and
    // reaches 0 at the end; with none it goes straight from 1 to 0.
    auto one_done = [left, finish] {
        if (--*left == 0 && *finish)
            (*finish)();
    };
    for (auto &in : all)
        instance_stop(in, one_done);
    one_done();
}
