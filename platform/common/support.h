// What every daemon and tool of the firmware needs and the C library lacks:
// the owner of a file descriptor, the owner of a json-c reference, the
// monotonic clock, and a write that does not stop short.
//
//     fd_owner f(open(path, O_RDONLY | O_CLOEXEC));
//     if (!f)
//         return -1;                       // errno is open()'s
//     ssize_t n = read(f.get(), buf, sizeof buf);
//                                          // closed when f goes out of scope
//
//     json_ptr doc(json_tokener_parse(text));
//     if (!doc || !json_object_is_type(doc.get(), json_type_array))
//         return;                          // put when doc goes
//
//     int64_t deadline = steady_ms() + budget_ms;
//     while (steady_ms() < deadline) ...
//
// The json-c part needs only the header: a program that never names
// json_ptr needs no json-c to link.
#pragma once

#include <json-c/json_object.h>

#include <cstdint>
#include <memory>
#include <string_view>

// Owns one descriptor (-1: none) and closes it when it goes. A move hands
// the descriptor over and leaves -1 behind; there are no copies.
class fd_owner {
public:
    fd_owner() = default;
    explicit fd_owner(int fd) : fd_(fd) {}
    fd_owner(const fd_owner &) = delete;
    fd_owner &operator=(const fd_owner &) = delete;
    fd_owner(fd_owner &&o) noexcept : fd_(o.release()) {}
    fd_owner &operator=(fd_owner &&o) noexcept
    {
        reset(o.release());
        return *this;
    }
    ~fd_owner() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it, and holds -1.
    int release();
    // Closes the descriptor held, if any, and takes fd. errno stays what it
    // was, so that a failure reported before the owner goes keeps its cause.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

struct json_put {
    void operator()(json_object *o) const { json_object_put(o); }
};
// One reference of a json-c object (json_tokener_parse, json_object_new_*,
// json_object_get), put when the pointer goes.
using json_ptr = std::unique_ptr<json_object, json_put>;

// The monotonic clock (CLOCK_MONOTONIC: never set, never stepped), for
// deadlines and spans; 64 bits, so that no uptime makes it wrap.
int64_t steady_ms();
int64_t steady_us();

// Writes all of text to fd, again after a signal and after a short write;
// false when a write fails or writes nothing (errno is the write's).
bool write_all(int fd, std::string_view text);
