#include "control.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "json_ref.h"
#include "loop.h"
#include "service.h"

namespace {

constexpr size_t max_request = 1 << 20;

std::map<int, std::string> requests;

bool make_address(const char *path, sockaddr_un &sa) {
  sa = sockaddr_un{};
  sa.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof sa.sun_path)
    return false;
  std::strcpy(sa.sun_path, path);
  return true;
}

void write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

std::string handle(const std::string &text) {
  json_ref req(json_tokener_parse(text.c_str()));
  json_ref reply(json_object_new_object());
  json_object *data = json_object_new_object();
  int status = STATUS_INVALID_ARGUMENT;
  auto method = json_string_member(req.obj, "method");
  json_object *args = json_member(req.obj, "args");
  if (method && (!args || json_object_is_type(args, json_type_object)))
    status = service_call(method->c_str(), args, data);
  json_object_object_add(reply.obj, "status", json_object_new_int(status));
  json_object_object_add(reply.obj, "data", data);
  return json_object_to_json_string_ext(reply.obj, JSON_C_TO_STRING_PLAIN);
}

// Replies not yet taken by their client. Written as the client reads, so
// that one that stops reading (a large `list`) holds up only itself.
std::map<int, std::string> replies;

void drop(int fd) {
  loop::del_fd(fd);
  requests.erase(fd);
  replies.erase(fd);
  close(fd);
}

void on_writable(int fd, short) {
  std::string &r = replies[fd];
  while (!r.empty()) {
    ssize_t w = send(fd, r.data(), r.size(), MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR)
      continue;
    if (w < 0 && errno == EAGAIN)
      return;
    if (w <= 0)
      break;
    r.erase(0, static_cast<size_t>(w));
  }
  drop(fd);
}

void finish(int fd) {
  replies[fd] = handle(requests[fd]);
  requests.erase(fd);
  loop::add_fd(fd, POLLOUT, on_writable);
  on_writable(fd, POLLOUT);
}

void on_client(int fd, short) {
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EINTR))
    return;
  if (n > 0) {
    std::string &r = requests[fd];
    r.append(buf, static_cast<size_t>(n));
    if (r.size() <= max_request)
      return;
  }
  if (n < 0 || requests[fd].size() > max_request) {
    drop(fd);
    return;
  }
  finish(fd);
}

void on_listen(int lfd, short) {
  int fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0)
    return;
  requests[fd] = std::string();
  loop::add_fd(fd, POLLIN, on_client);
}

}  // namespace

bool control_listen(const char *path) {
  sockaddr_un sa;
  if (!make_address(path, sa))
    return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  unlink(path);
  mode_t old = umask(077);  // the socket controls every service: root only
  int rc = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  umask(old);
  if (rc != 0 || listen(fd, 16) != 0) {
    close(fd);
    return false;
  }
  loop::add_fd(fd, POLLIN, on_listen);
  return true;
}

int control_request(const char *path, const char *method, json_object *args, json_object **data) {
  *data = nullptr;
  json_ref req(json_object_new_object());
  json_object_object_add(req.obj, "method", json_object_new_string(method));
  json_object_object_add(req.obj, "args", args ? json_object_get(args) : json_object_new_object());
  const char *text = json_object_to_json_string_ext(req.obj, JSON_C_TO_STRING_PLAIN);

  sockaddr_un sa;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || !make_address(path, sa) || connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    if (fd >= 0)
      close(fd);
    return STATUS_CONNECTION_FAILED;
  }
  write_all(fd, text, std::strlen(text));
  shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0)
      reply.append(buf, static_cast<size_t>(n));
  close(fd);
  json_ref rep(json_tokener_parse(reply.c_str()));
  json_object *st = json_member(rep.obj, "status");
  if (!st)
    return STATUS_UNKNOWN_ERROR;
  if (json_object *d = json_member(rep.obj, "data"))
    *data = json_object_get(d);
  return json_object_get_int(st);
}

int control_call(const char *path, const char *method, const char *json_args) {
  json_ref args(json_args ? json_tokener_parse(json_args) : json_object_new_object());
  if (!args.obj || !json_object_is_type(args.obj, json_type_object)) {
    std::fprintf(stderr, "procd: invalid JSON arguments\n");
    return STATUS_INVALID_ARGUMENT;
  }
  json_object *raw = nullptr;
  int status = control_request(path, method, args.obj, &raw);
  json_ref data(raw);
  if (status == STATUS_CONNECTION_FAILED)
    std::fprintf(stderr, "procd: cannot reach the service manager at %s\n", path);
  else if (status == STATUS_UNKNOWN_ERROR && !data.obj)
    std::fprintf(stderr, "procd: no reply from the service manager\n");
  if (data.obj && json_object_object_length(data.obj) > 0)
    std::printf("%s\n", json_object_to_json_string_ext(data.obj, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_PRETTY_TAB));
  return status;
}
