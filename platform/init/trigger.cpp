/*
 * Turns an event into script runs, one script at a time. trigger_check tests the event type
 * against a trigger's pattern, then eval_rule walks the rule and hands each action it reaches to
 * queue_action. There the action waits out its delay in a timer; on expiry it moves to the run
 * queue, where run_next forks it and the child's exit callback starts the one behind it. The
 * waiting map, the queue and the running flag are plain globals without a lock, so they depend on
 * calls and callbacks coming from the one event loop.
 */
#include "trigger.h"

#include <cerrno>
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "bus/loop.h"
#include "child.h"
#include "json_member.h"
#include "syslog_out.h"

namespace {

// The platform's default trigger delay.
constexpr long default_delay_ms = 1000;

using argv_t = std::vector<std::string>;

// The actions waiting for their delay, by their argv; a repeat starts the
// delay again.
std::map<std::string, loop_timeout> waiting;
// Actions whose delay is over, oldest first. Repeats are merged while waiting but not here, so the
// same argv can be queued twice.
std::deque<argv_t> run_queue;
// True from a successful fork until the exit callback; it keeps two actions from running at once.
bool running = false;

// Ends each argument with a NUL so that boundaries count: {"/x", "a b"} and {"/x", "a", "b"} get
// different keys.
std::string key_of(const argv_t &argv)
{
    std::string k;
    for (auto &a : argv)
        k += a + '\0';
    return k;
}

void run_next()
{
    if (running || run_queue.empty())
        return;
    argv_t argv = std::move(run_queue.front());
    run_queue.pop_front();
    std::vector<char *> args;
    // The pointers lead into argv's strings, so argv must stay unchanged until execv. The
    // const_cast is there for execv's signature.
    for (auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = loop_fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0)
            dup2(null_fd, 0);
        execv(args[0], args.data());
        // Reached when execv has failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        dprintf(2, "procd: cannot run %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    if (pid < 0) {
        procd_log(LOG_PRI_ERR, "Failed to fork trigger action " + argv[0]);
        return;
    }
    running = true;
    // The exit status is ignored, so a failing script does not hold up the rest. The flag must be
    // cleared before run_next, which would otherwise return at once.
    watch_child(pid, [](int) {
        running = false;
        run_next();
    });
}

// Finds or creates the timer for this argv and arms it. With a delay of 1000, events at 0 and 600
// ms give one run at about 1600 ms. The delay is not part of the key, so the latest one counts.
// Map entries keep their address, so the loop can hold a pointer to the timer.
void queue_action(const argv_t &argv, long delay)
{
    std::string key = key_of(argv);
    loop_timeout &timer = waiting[key];
    timer.cb = [key, argv](loop_timeout *) {
        // Taken out of the map, the timer (this callback's own) lives until
        // the callback returns.
        auto entry = waiting.extract(key);
        run_queue.push_back(argv);
        run_next();
    };
    loop_timeout_set(&timer, delay);
}

// Gives a scalar as text, so the number 1 becomes "1"; a missing field, an object or an array
// gives an empty string.
std::string field_text(json_object *data, const char *field)
{
    json_object *v = json_member(data, field);
    if (!v || json_object_is_type(v, json_type_object) || json_object_is_type(v, json_type_array))
        return {};
    return json_object_get_string(v);
}

// json-c represents a JSON null as a null pointer, hence the first test.
bool is_string(json_object *v)
{
    return v && json_object_is_type(v, json_type_string);
}

// Malformed or unknown conditions count as false, which a surrounding "not" turns into true.
bool eval_condition(json_object *cond, json_object *data)
{
    if (!cond || !json_object_is_type(cond, json_type_array) || json_object_array_length(cond) < 2)
        return false;
    json_object *op = json_object_array_get_idx(cond, 0);
    if (!is_string(op))
        return false;
    const char *name = json_object_get_string(op);
    size_t n = json_object_array_length(cond);
    if (!std::strcmp(name, "eq") && n == 3) {
        json_object *field = json_object_array_get_idx(cond, 1);
        json_object *want = json_object_array_get_idx(cond, 2);
        // A missing field fails here; otherwise its empty text would equal a wanted "".
        if (!is_string(field) || !json_member(data, json_object_get_string(field)))
            return false;
        std::string have = field_text(data, json_object_get_string(field));
        if (is_string(want))
            return have == json_object_get_string(want);
        if (want && json_object_is_type(want, json_type_array)) {
            for (size_t i = 0; i < json_object_array_length(want); i++) {
                json_object *w = json_object_array_get_idx(want, i);
                if (is_string(w) && have == json_object_get_string(w))
                    return true;
            }
        }
        return false;
    }
    if (!std::strcmp(name, "and") || !std::strcmp(name, "or")) {
        bool is_and = name[0] == 'a';
        for (size_t i = 1; i < n; i++) {
            bool r = eval_condition(json_object_array_get_idx(cond, i), data);
            if (is_and && !r)
                return false;
            if (!is_and && r)
                return true;
        }
        // No operand decided early: for "and" all were true, for "or" none was.
        return is_and;
    }
    if (!std::strcmp(name, "not") && n == 2)
        return !eval_condition(json_object_array_get_idx(cond, 1), data);
    return false;
}

// Walks a rule by its first element: a string names an operation, anything else makes the array a
// sequence. Nesting is cut off once depth passes 16, counting the top rule as 0.
void eval_rule(json_object *rule, json_object *data, long delay, int depth)
{
    if (!rule || !json_object_is_type(rule, json_type_array) || json_object_array_length(rule) == 0 || depth > 16)
        return;
    json_object *head = json_object_array_get_idx(rule, 0);
    size_t n = json_object_array_length(rule);
    if (!is_string(head)) {
        for (size_t i = 0; i < n; i++)
            eval_rule(json_object_array_get_idx(rule, i), data, delay, depth + 1);
        return;
    }
    const char *op = json_object_get_string(head);
    if (!std::strcmp(op, "if") && n >= 3) {
        if (eval_condition(json_object_array_get_idx(rule, 1), data))
            eval_rule(json_object_array_get_idx(rule, 2), data, delay, depth + 1);
        else if (n >= 4)
            eval_rule(json_object_array_get_idx(rule, 3), data, delay, depth + 1);
        return;
    }
    if (!std::strcmp(op, "run_script") && n >= 2) {
        argv_t argv;
        for (size_t i = 1; i < n; i++) {
            json_object *a = json_object_array_get_idx(rule, i);
            // One argument that is not a string drops the whole action rather than running it with
            // a shortened argv.
            if (!is_string(a))
                return;
            argv.push_back(json_object_get_string(a));
        }
        // Only absolute paths: the event data never names what runs.
        if (argv[0].empty() || argv[0][0] != '/')
            return;
        queue_action(argv, delay);
    }
}

}  // namespace

void trigger_check(json_object *trigger, const std::string &type, json_object *data)
{
    if (!trigger || !json_object_is_type(trigger, json_type_array) || json_object_array_length(trigger) < 2)
        return;
    json_object *pattern = json_object_array_get_idx(trigger, 0);
    // With flags 0, '*' also matches dots and slashes: "config.*" matches "config.change".
    if (!is_string(pattern) || fnmatch(json_object_get_string(pattern), type.c_str(), 0) != 0)
        return;
    long delay = default_delay_ms;
    if (json_object_array_length(trigger) >= 3) {
        json_object *d = json_object_array_get_idx(trigger, 2);
        // A delay may be a number or numeric text such as "500". Zero is kept, while a negative
        // value falls back to the default.
        if (d && (json_object_is_type(d, json_type_int) || json_object_is_type(d, json_type_string)))
            delay = json_object_get_int(d);
        if (delay < 0)
            delay = default_delay_ms;
    }
    eval_rule(json_object_array_get_idx(trigger, 1), data, delay, 0);
}
