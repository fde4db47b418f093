// ledfs: the kernel's LED class as a FUSE file system, for tests of the
// programs that drive LEDs. Each LED is a directory holding the attributes
// the LED class gives it, with the kernel's behaviour:
//   trigger         reads "[none] timer \n" (current one in brackets); takes
//                   "none" or the name of an available trigger, else EINVAL;
//                   "timer" makes delay_on and delay_off appear (1 Hz blink,
//                   500/500), "none" removes them and turns the LED off
//   brightness      decimal 0..max_brightness (larger is clamped), else
//                   EINVAL; 0 also removes the trigger; while blinking it
//                   reads the phase of the blink
//   max_brightness  read-only, 255
//   delay_on/off    decimal milliseconds, else EINVAL; only under "timer"
//   device_name     under "netdev": the network device whose traffic the LED
//                   shows (at most 15 characters, else EINVAL)
//   link/tx/rx      under "netdev": 0 or 1 (any other number is 1), else EINVAL
//   interval        under "netdev": the blink interval in milliseconds
// Every write is one store, whatever its offset; opening with O_TRUNC is
// accepted and stores nothing; nothing can be created.
//
// Usage: ledfs [--log FILE] [--triggers LIST] [--board FILE] MOUNTPOINT [NAME...]
//   --board FILE   LED names from the build's "NODE LABEL" list (qt-58.leds)
//   --triggers     the available triggers besides "none", comma-separated
//                  (default: timer)
//   --log FILE     one line per write: NAME ATTR "DATA" RESULT, DATA as a JSON
//                  string, RESULT "ok" or the errno name
// The root holds one more file, .control, that takes lines
//   fail NAME ATTR ERRNO    later writes to the attribute fail (EIO, EBUSY, ...)
//   pass NAME ATTR          they are taken again
// Prints "ready" once mounted; SIGTERM unmounts and ends it.
#define FUSE_USE_VERSION 35
#include <fuse3/fuse.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/support.h"

namespace {

const int max_brightness = 255;

struct led {
    std::string trigger;  // "" = none
    int brightness = 0;
    unsigned long delay_on = 0;
    unsigned long delay_off = 0;
    int64_t blink_start_ms = 0;
    std::string device_name;  // the netdev trigger's settings
    int link = 0, tx = 0, rx = 0;
    unsigned long interval = 50;
    std::map<std::string, int> fail;  // attribute -> errno of refused writes
};

std::map<std::string, led> leds;
std::vector<std::string> triggers = {"timer"};
FILE *log_file;

const std::map<std::string, int> errno_names = {
    {"EIO", EIO},       {"EINVAL", EINVAL}, {"EBUSY", EBUSY},   {"ENODEV", ENODEV},
    {"EACCES", EACCES}, {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"ENOSPC", ENOSPC},
};

std::string errno_name(int e)
{
    for (const auto &[name, value] : errno_names)
        if (value == e)
            return name;
    return std::to_string(e);
}

std::string json_string(const char *data, size_t size)
{
    std::string out = "\"";
    for (size_t i = 0; i < size; i++) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// The text the kernel compares: the write with one trailing line end off.
std::string stored_text(const char *data, size_t size)
{
    std::string s(data, size);
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// kstrtoul, base 10: optional '+', digits, an optional line end, nothing else.
bool parse_ulong(const char *data, size_t size, unsigned long *out)
{
    std::string s(data, size);
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    size_t i = 0;
    if (i < s.size() && s[i] == '+')
        i++;
    if (i == s.size())
        return false;
    unsigned long v = 0;
    for (; i < s.size(); i++) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        unsigned long d = s[i] - '0';
        if (v > (ULONG_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

bool has_timer(const led &l)
{
    return l.trigger == "timer";
}
bool has_netdev(const led &l)
{
    return l.trigger == "netdev";
}

const char *const netdev_attrs[] = {"device_name", "interval", "link", "rx", "tx"};

bool is_netdev_attr(const std::string &attr)
{
    for (const char *a : netdev_attrs)
        if (attr == a)
            return true;
    return false;
}

void trigger_remove(led &l)
{
    l.trigger.clear();
    l.delay_on = l.delay_off = 0;
    l.brightness = 0;
    l.device_name.clear();
    l.link = l.tx = l.rx = 0;
    l.interval = 50;
}

// Activating the timer trigger starts a software blink: the stored delays
// when set, else the default 1 Hz.
void timer_activate(led &l)
{
    l.trigger = "timer";
    if (l.delay_on == 0 && l.delay_off == 0)
        l.delay_on = l.delay_off = 500;
    if (l.brightness == 0)
        l.brightness = max_brightness;
    l.blink_start_ms = steady_ms();
}

int store_trigger(led &l, const char *data, size_t size)
{
    std::string name = stored_text(data, size);
    if (name == "none") {
        trigger_remove(l);
        return 0;
    }
    for (const std::string &t : triggers) {
        if (t == name) {
            trigger_remove(l);  // the old trigger goes first, even the same one
            if (t == "timer")
                timer_activate(l);
            else
                l.trigger = t;
            return 0;
        }
    }
    return -EINVAL;
}

int store_brightness(led &l, const char *data, size_t size)
{
    unsigned long v;
    if (!parse_ulong(data, size, &v))
        return -EINVAL;
    if (v == 0) {
        trigger_remove(l);
        return 0;
    }
    l.brightness = v > unsigned(max_brightness) ? max_brightness : int(v);
    return 0;
}

int store_device_name(led &l, const char *data, size_t size)
{
    std::string name = stored_text(data, size);
    if (name.size() > 15)
        return -EINVAL;
    l.device_name = name;
    return 0;
}

int store_flag(int *field, const char *data, size_t size)
{
    unsigned long v;
    if (!parse_ulong(data, size, &v))
        return -EINVAL;
    *field = v != 0;
    return 0;
}

int store_interval(led &l, const char *data, size_t size)
{
    unsigned long v;
    if (!parse_ulong(data, size, &v) || v == 0)
        return -EINVAL;
    l.interval = v;
    return 0;
}

int store_delay(led &l, unsigned long *field, const char *data, size_t size)
{
    unsigned long v;
    if (!parse_ulong(data, size, &v))
        return -EINVAL;
    *field = v;
    if (l.delay_on == 0 && l.delay_off == 0)
        l.delay_on = l.delay_off = 500;
    l.blink_start_ms = steady_ms();
    return 0;
}

std::string show_trigger(const led &l)
{
    std::string s = l.trigger.empty() ? "[none] " : "none ";
    for (const std::string &t : triggers)
        s += t == l.trigger ? "[" + t + "] " : t + " ";
    return s + "\n";
}

int shown_brightness(const led &l)
{
    if (!has_timer(l))
        return l.brightness;
    unsigned long period = l.delay_on + l.delay_off;
    unsigned long phase = period ? (unsigned long)(steady_ms() - l.blink_start_ms) % period : 0;
    return phase < l.delay_on ? l.brightness : 0;
}

// Path parts: "" root, "NAME" an LED, "NAME/ATTR" an attribute.
struct node {
    bool root = false;
    bool control = false;
    led *l = nullptr;
    std::string name;
    std::string attr;  // empty: the LED's directory
};

bool attr_exists(const led &l, const std::string &attr)
{
    if (attr == "trigger" || attr == "brightness" || attr == "max_brightness")
        return true;
    if (attr == "delay_on" || attr == "delay_off")
        return has_timer(l);
    return is_netdev_attr(attr) && has_netdev(l);
}

bool resolve(const char *path, node *n)
{
    std::string p = path;
    if (p == "/") {
        n->root = true;
        return true;
    }
    p = p.substr(1);
    if (p == ".control") {
        n->control = true;
        return true;
    }
    size_t slash = p.find('/');
    n->name = p.substr(0, slash);
    auto it = leds.find(n->name);
    if (it == leds.end())
        return false;
    n->l = &it->second;
    if (slash == std::string::npos)
        return true;
    n->attr = p.substr(slash + 1);
    return attr_exists(*n->l, n->attr);
}

int fs_getattr(const char *path, struct stat *st, fuse_file_info *)
{
    node n;
    if (!resolve(path, &n))
        return -ENOENT;
    memset(st, 0, sizeof *st);
    st->st_uid = getuid();
    st->st_gid = getgid();
    if (n.root || (n.attr.empty() && !n.control)) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
    } else {
        st->st_mode = S_IFREG | (n.control ? 0200 : n.attr == "max_brightness" ? 0444 : 0644);
        st->st_nlink = 1;
        st->st_size = 4096;
    }
    return 0;
}

int fs_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *, fuse_readdir_flags)
{
    node n;
    if (!resolve(path, &n) || !(n.root || n.attr.empty()) || n.control)
        return -ENOTDIR;
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags(0));
    if (n.root) {
        for (const auto &[name, l] : leds)
            fill(buf, name.c_str(), nullptr, 0, fuse_fill_dir_flags(0));
        return 0;
    }
    for (const char *a : {"brightness", "delay_off", "delay_on", "device_name", "interval", "link", "max_brightness",
                          "rx", "trigger", "tx"})
        if (attr_exists(*n.l, a))
            fill(buf, a, nullptr, 0, fuse_fill_dir_flags(0));
    return 0;
}

int fs_open(const char *path, fuse_file_info *fi)
{
    node n;
    if (!resolve(path, &n))
        return -ENOENT;
    if (n.root || (n.attr.empty() && !n.control))
        return -EISDIR;
    bool writing = (fi->flags & O_ACCMODE) != O_RDONLY;
    bool reading = (fi->flags & O_ACCMODE) != O_WRONLY;
    if ((writing && n.attr == "max_brightness") || (reading && n.control))
        return -EACCES;
    fi->direct_io = 1;
    return 0;
}

int fs_create(const char *, mode_t, fuse_file_info *)
{
    return -EACCES;
}
int fs_mkdir(const char *, mode_t)
{
    return -EACCES;
}
int fs_unlink(const char *)
{
    return -EACCES;
}

// O_TRUNC and truncate(2) reach here; an attribute has no length to cut.
int fs_truncate(const char *path, off_t, fuse_file_info *)
{
    node n;
    if (!resolve(path, &n))
        return -ENOENT;
    return n.root || (n.attr.empty() && !n.control) ? -EISDIR : 0;
}

int fs_read(const char *path, char *buf, size_t size, off_t off, fuse_file_info *)
{
    node n;
    if (!resolve(path, &n) || n.attr.empty())
        return -ENOENT;
    std::string text;
    if (n.attr == "trigger")
        text = show_trigger(*n.l);
    else if (n.attr == "brightness")
        text = std::to_string(shown_brightness(*n.l)) + "\n";
    else if (n.attr == "max_brightness")
        text = std::to_string(max_brightness) + "\n";
    else if (n.attr == "delay_on")
        text = std::to_string(n.l->delay_on) + "\n";
    else if (n.attr == "delay_off")
        text = std::to_string(n.l->delay_off) + "\n";
    else if (n.attr == "device_name")
        text = n.l->device_name + "\n";
    else if (n.attr == "interval")
        text = std::to_string(n.l->interval) + "\n";
    else
        text = std::to_string(n.attr == "link" ? n.l->link : n.attr == "tx" ? n.l->tx : n.l->rx) + "\n";
    if (off >= off_t(text.size()))
        return 0;
    size_t len = std::min(size, text.size() - size_t(off));
    memcpy(buf, text.data() + off, len);
    return int(len);
}

int control(const char *data, size_t size)
{
    std::istringstream in(std::string(data, size));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string op, name, attr, err;
        words >> op >> name >> attr >> err;
        if (op.empty())
            continue;
        auto it = leds.find(name);
        if (it == leds.end())
            return -EINVAL;
        if (op == "fail" && errno_names.count(err))
            it->second.fail[attr] = errno_names.at(err);
        else if (op == "pass")
            it->second.fail.erase(attr);
        else
            return -EINVAL;
    }
    return 0;
}

int fs_write(const char *path, const char *data, size_t size, off_t, fuse_file_info *)
{
    node n;
    if (!resolve(path, &n))
        return -ENOENT;
    if (n.control) {
        int r = control(data, size);
        return r ? r : int(size);
    }
    led &l = *n.l;
    int r;
    auto refused = l.fail.find(n.attr);
    if (refused != l.fail.end())
        r = -refused->second;
    else if (n.attr == "trigger")
        r = store_trigger(l, data, size);
    else if (n.attr == "brightness")
        r = store_brightness(l, data, size);
    else if (n.attr == "delay_on")
        r = store_delay(l, &l.delay_on, data, size);
    else if (n.attr == "delay_off")
        r = store_delay(l, &l.delay_off, data, size);
    else if (n.attr == "device_name")
        r = store_device_name(l, data, size);
    else if (n.attr == "interval")
        r = store_interval(l, data, size);
    else if (n.attr == "link")
        r = store_flag(&l.link, data, size);
    else if (n.attr == "tx")
        r = store_flag(&l.tx, data, size);
    else if (n.attr == "rx")
        r = store_flag(&l.rx, data, size);
    else
        r = -EACCES;
    if (log_file) {
        fprintf(log_file, "%s %s %s %s\n", n.name.c_str(), n.attr.c_str(), json_string(data, size).c_str(),
                r == 0 ? "ok" : errno_name(-r).c_str());
        fflush(log_file);
    }
    return r ? r : int(size);
}

void *fs_init(fuse_conn_info *, fuse_config *cfg)
{
    // No caching anywhere: delay_on and delay_off come and go with the
    // trigger, and every read must show the current state.
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->direct_io = 1;
    printf("ready\n");
    fflush(stdout);
    return nullptr;
}

int usage()
{
    fprintf(stderr, "usage: ledfs [--log FILE] [--triggers LIST] [--board FILE] MOUNTPOINT [NAME...]\n");
    return 2;
}

}  // namespace

int main(int argc, char *argv[])
{
    std::string mountpoint;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if ((a == "--log" || a == "--triggers" || a == "--board") && i + 1 == argc)
            return usage();
        if (a == "--log") {
            log_file = fopen(argv[++i], "a");
            if (!log_file) {
                perror(argv[i]);
                return 1;
            }
        } else if (a == "--triggers") {
            triggers.clear();
            std::istringstream in(argv[++i]);
            for (std::string t; std::getline(in, t, ',');)
                if (!t.empty() && t != "none")
                    triggers.push_back(t);
        } else if (a == "--board") {
            std::ifstream in(argv[++i]);
            if (!in) {
                perror(argv[i]);
                return 1;
            }
            std::string node, label;
            while (in >> node >> label)
                leds[label];
        } else if (a.rfind("-", 0) == 0) {
            return usage();
        } else if (mountpoint.empty()) {
            mountpoint = a;
        } else if (a.find('/') != std::string::npos || a == "." || a == ".." || a == ".control") {
            return usage();
        } else {
            leds[a];
        }
    }
    if (mountpoint.empty())
        return usage();

    fuse_operations ops = {};
    ops.getattr = fs_getattr;
    ops.readdir = fs_readdir;
    ops.open = fs_open;
    ops.create = fs_create;
    ops.mkdir = fs_mkdir;
    ops.unlink = fs_unlink;
    ops.truncate = fs_truncate;
    ops.read = fs_read;
    ops.write = fs_write;
    ops.init = fs_init;

    std::string prog = "ledfs";
    std::string fg = "-f", single = "-s", opt = "-o", opts = "fsname=ledfs,subtype=ledfs";
    std::vector<char *> fargs = {prog.data(), fg.data(), single.data(), opt.data(), opts.data(), mountpoint.data()};
    return fuse_main(int(fargs.size()), fargs.data(), &ops, nullptr);
}
