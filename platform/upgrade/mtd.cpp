// mtd: writes and erases flash partitions by name, and keeps one file (the
// settings kept over an upgrade) at the end of a partition for the next boot.
//
//   mtd [-q] [-e PART] [-j FILE] write IMAGE|- PART
//   mtd [-q] erase PART
//   mtd [-q] keep FILE PART
//   mtd [-q] take PART FILE
//
// Partitions are found by name in the kernel's MTD class (/sys/class/mtd),
// their devices are /dev/mtdN. On an MTD character device the blocks are
// erased with the kernel's erase request; on anything else (a block device
// or a file standing in for the flash) erasing writes 0xff, which is what
// erased flash reads as.
//
// Every check comes before the first byte is erased: an image that does not
// fit leaves the partition as it was.
//
// The kept file sits in the last erase blocks of the partition: its bytes,
// then its length as 8 decimal digits, then the mark "MTDKEEP1", ending at
// the partition's end. `write` without -j removes a kept file, so that an
// upgrade that keeps nothing never brings back older settings.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/support.h"

namespace {

const char mtd_class[] = "/sys/class/mtd";
const char keep_mark[] = "MTDKEEP1";
constexpr std::size_t keep_trailer = 16;  // 8 digits of length, 8 bytes of mark

bool quiet = false;

struct partition {
    std::string name;
    std::string dev;
    std::uint64_t size = 0;
    std::uint64_t erasesize = 0;
    int fd = -1;
    bool mtd_char = false;
};

void progress(const std::string &text)
{
    if (!quiet)
        std::fprintf(stderr, "%s\n", text.c_str());
}

void fail(const std::string &text)
{
    std::fprintf(stderr, "mtd: %s\n", text.c_str());
}

bool read_text(const std::string &path, std::string &out)
{
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return false;
    char buf[256];
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    out.assign(buf, n);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return true;
}

bool read_number(const std::string &path, std::uint64_t &out)
{
    std::string text;
    if (!read_text(path, text) || text.empty())
        return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// The partition of this name in the MTD class; the read-only twins (mtdNro)
// name the same partitions and are skipped.
bool find_partition(const std::string &name, partition &p)
{
    DIR *d = opendir(mtd_class);
    if (!d)
        return false;
    bool found = false;
    while (dirent *e = readdir(d)) {
        std::string entry = e->d_name;
        if (entry.rfind("mtd", 0) != 0 || entry.size() < 4 ||
            entry.find_first_not_of("0123456789", 3) != std::string::npos)
            continue;
        std::string dir = std::string(mtd_class) + "/" + entry, label;
        if (!read_text(dir + "/name", label) || label != name)
            continue;
        if (!read_number(dir + "/size", p.size) || !read_number(dir + "/erasesize", p.erasesize) || p.erasesize == 0)
            continue;
        p.name = name;
        p.dev = "/dev/" + entry;
        found = true;
        break;
    }
    closedir(d);
    return found;
}

// Finds and opens a partition; an MTD character device reports its own
// geometry, which then counts.
bool open_partition(const std::string &name, int flags, partition &p, fd_owner &holder)
{
    if (!find_partition(name, p)) {
        fail("Could not open mtd device: " + name);
        return false;
    }
    holder.reset(open(p.dev.c_str(), flags | O_CLOEXEC));
    if (!holder) {
        fail("Could not open mtd device: " + name + " (" + p.dev + ": " + std::strerror(errno) + ")");
        return false;
    }
    p.fd = holder.get();
    struct stat st;
    if (fstat(p.fd, &st) == 0 && S_ISCHR(st.st_mode)) {
        mtd_info_user info;
        if (ioctl(p.fd, MEMGETINFO, &info) == 0 && info.erasesize > 0) {
            p.mtd_char = true;
            p.size = info.size;
            p.erasesize = info.erasesize;
        }
    }
    if (p.size % p.erasesize != 0) {
        fail(name + ": size is not a whole number of erase blocks");
        return false;
    }
    return true;
}

bool write_at(const partition &p, std::uint64_t offset, const std::uint8_t *data, std::size_t len)
{
    std::size_t done = 0;
    while (done < len) {
        ssize_t n = pwrite(p.fd, data + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail("write to " + p.name + " failed: " + std::strerror(n < 0 ? errno : EIO));
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool read_at(const partition &p, std::uint64_t offset, std::uint8_t *data, std::size_t len)
{
    std::size_t done = 0;
    while (done < len) {
        ssize_t n = pread(p.fd, data + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail("read of " + p.name + " failed: " + std::string(n < 0 ? std::strerror(errno) : "short read"));
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Erases [offset, offset + len), both whole erase blocks.
bool erase_range(const partition &p, std::uint64_t offset, std::uint64_t len)
{
    for (std::uint64_t at = offset; at < offset + len; at += p.erasesize) {
        if (p.mtd_char) {
            erase_info_user e{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(p.erasesize)};
            ioctl(p.fd, MEMUNLOCK, &e);  // not every chip locks; a failure here is no error
            if (ioctl(p.fd, MEMERASE, &e) != 0) {
                fail("erase of " + p.name + " failed: " + std::strerror(errno));
                return false;
            }
        } else {
            std::vector<std::uint8_t> ones(p.erasesize, 0xff);
            if (!write_at(p, at, ones.data(), ones.size()))
                return false;
        }
    }
    return true;
}

std::uint64_t round_up(std::uint64_t n, std::uint64_t block)
{
    return (n + block - 1) / block * block;
}

// Reads all of FILE (or standard input for "-"), at most LIMIT bytes; TOO_BIG
// tells whether there was more.
bool slurp(const std::string &file, std::uint64_t limit, std::vector<std::uint8_t> &out, bool &too_big)
{
    fd_owner in(file == "-" ? dup(0) : open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
        fail("cannot open " + file + ": " + std::strerror(errno));
        return false;
    }
    too_big = false;
    out.clear();
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t n = read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fail("cannot read " + file + ": " + std::strerror(errno));
            return false;
        }
        if (n == 0)
            return true;
        if (out.size() + static_cast<std::size_t>(n) > limit) {
            too_big = true;
            return true;
        }
        out.insert(out.end(), buf, buf + n);
    }
}

std::uint64_t keep_area(const partition &p, std::size_t len)
{
    return round_up(len + keep_trailer, p.erasesize);
}

// The file to keep on P; false (with a message) when it cannot be read or
// does not fit.
bool read_kept_file(const std::string &file, const partition &p, std::vector<std::uint8_t> &data)
{
    bool too_big = false;
    if (!slurp(file, p.size, data, too_big))
        return false;
    if (too_big || keep_area(p, data.size()) > p.size) {
        fail(file + " does not fit on " + p.name);
        return false;
    }
    return true;
}

// Where a kept file lies (offset of its bytes and its length), when the
// partition ends in one.
bool find_kept(const partition &p, std::uint64_t &offset, std::uint64_t &len)
{
    if (p.size < keep_trailer)
        return false;
    std::uint8_t t[keep_trailer];
    if (!read_at(p, p.size - keep_trailer, t, sizeof t))
        return false;
    if (std::memcmp(t + 8, keep_mark, 8) != 0)
        return false;
    len = 0;
    for (int i = 0; i < 8; i++) {
        if (t[i] < '0' || t[i] > '9')
            return false;
        len = len * 10 + (t[i] - '0');
    }
    if (len > p.size - keep_trailer)
        return false;
    offset = p.size - keep_trailer - len;
    return true;
}

std::vector<std::uint8_t> keep_block(const partition &p, const std::vector<std::uint8_t> &data)
{
    std::vector<std::uint8_t> area(keep_area(p, data.size()), 0xff);
    std::size_t at = area.size() - keep_trailer - data.size();
    std::memcpy(area.data() + at, data.data(), data.size());
    char trailer[keep_trailer + 1];
    std::snprintf(trailer, sizeof trailer, "%08zu%s", data.size(), keep_mark);
    std::memcpy(area.data() + area.size() - keep_trailer, trailer, keep_trailer);
    return area;
}

bool is_erased(const partition &p, std::uint64_t offset, std::uint64_t len)
{
    std::vector<std::uint8_t> buf(p.erasesize);
    for (std::uint64_t at = offset; at < offset + len; at += p.erasesize) {
        if (!read_at(p, at, buf.data(), buf.size()))
            return false;
        for (std::uint8_t b : buf)
            if (b != 0xff)
                return false;
    }
    return true;
}

bool write_verified(const partition &p, std::uint64_t offset, const std::vector<std::uint8_t> &data)
{
    if (!write_at(p, offset, data.data(), data.size()))
        return false;
    std::vector<std::uint8_t> back(data.size());
    if (!read_at(p, offset, back.data(), back.size()))
        return false;
    if (back != data) {
        fail("verification of " + p.name + " failed: the flash does not hold what was written");
        return false;
    }
    return true;
}

// Replaces whatever the partition keeps by AREA (empty: by nothing).
bool put_kept(const partition &p, const std::vector<std::uint8_t> &area)
{
    std::uint64_t old_off, old_len;
    if (find_kept(p, old_off, old_len)) {
        std::uint64_t old_start = old_off / p.erasesize * p.erasesize;
        if (!erase_range(p, old_start, p.size - old_start))
            return false;
    }
    if (area.empty())
        return true;
    std::uint64_t start = p.size - area.size();
    return erase_range(p, start, area.size()) && write_verified(p, start, area);
}

int cmd_erase(const std::string &name)
{
    partition p;
    fd_owner fd;
    if (!open_partition(name, O_RDWR, p, fd))
        return 1;
    progress("Unlocking " + name + " ...");
    progress("Erasing " + name + " ...");
    return erase_range(p, 0, p.size) ? 0 : 1;
}

int cmd_write(const std::string &image, const std::string &name, const std::string &erase_first,
              const std::string &keep_file)
{
    partition p;
    fd_owner fd;
    if (!open_partition(name, O_RDWR, p, fd))
        return 1;

    std::vector<std::uint8_t> kept;
    if (!keep_file.empty() && !read_kept_file(keep_file, p, kept))
        return 1;
    bool too_big = false;
    std::uint64_t room = p.size - (keep_file.empty() ? 0 : keep_area(p, kept.size()));
    std::vector<std::uint8_t> data;
    if (!slurp(image, room, data, too_big))
        return 1;
    if (too_big) {
        std::fprintf(stderr, "Image too big for %s (room for %llu bytes%s)\n", name.c_str(),
                     static_cast<unsigned long long>(room), keep_file.empty() ? "" : " beside the kept file");
        return 1;
    }

    partition other;
    fd_owner other_fd;
    const partition *whole = &p;
    if (!erase_first.empty() && erase_first != name) {
        if (!open_partition(erase_first, O_RDWR, other, other_fd))
            return 1;
        whole = &other;
    }

    if (!erase_first.empty()) {
        progress("Unlocking " + erase_first + " ...");
        progress("Erasing " + erase_first + " ...");
        if (!erase_range(*whole, 0, whole->size))
            return 1;
    }
    // What the partition kept goes first: the new image may reach into it.
    if (!put_kept(p, {}))
        return 1;
    progress("Writing from " + image + " to " + name + " ...");
    if (erase_first != name && !erase_range(p, 0, round_up(data.size(), p.erasesize)))
        return 1;
    if (!write_verified(p, 0, data))
        return 1;
    if (keep_file.empty())
        return 0;
    progress("Appending " + keep_file + " to " + name + " ...");
    return put_kept(p, keep_block(p, kept)) ? 0 : 1;
}

int cmd_keep(const std::string &file, const std::string &name)
{
    partition p;
    fd_owner fd;
    if (!open_partition(name, O_RDWR, p, fd))
        return 1;
    std::vector<std::uint8_t> data;
    if (!read_kept_file(file, p, data))
        return 1;
    // Only erased blocks, or those of an earlier kept file, may be taken:
    // anything else there is part of an image.
    std::uint64_t area = keep_area(p, data.size()), start = p.size - area;
    std::uint64_t old_off, old_len, free_from = p.size;
    if (find_kept(p, old_off, old_len))
        free_from = old_off / p.erasesize * p.erasesize;
    if (start < free_from && !is_erased(p, start, free_from - start)) {
        fail("no room to keep " + file + " on " + name + ": its last " + std::to_string(area) + " bytes are in use");
        return 1;
    }
    progress("Appending " + file + " to " + name + " ...");
    return put_kept(p, keep_block(p, data)) ? 0 : 1;
}

int cmd_take(const std::string &name, const std::string &file)
{
    partition p;
    fd_owner fd;
    if (!open_partition(name, O_RDWR, p, fd))
        return 1;
    std::uint64_t off, len;
    if (!find_kept(p, off, len)) {
        if (!quiet)
            std::fprintf(stderr, "%s keeps no file\n", name.c_str());
        return 1;
    }
    std::vector<std::uint8_t> data(len);
    if (!read_at(p, off, data.data(), data.size()))
        return 1;
    std::string tmp = file + ".XXXXXX";
    fd_owner out(mkostemp(tmp.data(), O_CLOEXEC));
    if (!out) {
        fail("cannot write " + file + ": " + std::strerror(errno));
        return 1;
    }
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(out.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail("cannot write " + file + ": " + std::strerror(errno));
            unlink(tmp.c_str());
            return 1;
        }
        done += static_cast<std::size_t>(n);
    }
    if (rename(tmp.c_str(), file.c_str()) != 0) {
        fail("cannot write " + file + ": " + std::strerror(errno));
        unlink(tmp.c_str());
        return 1;
    }
    return put_kept(p, {}) ? 0 : 1;
}

int usage()
{
    std::fprintf(
        stderr,
        "Usage: mtd [-q] [-e PART] [-j FILE] write IMAGE|- PART   write IMAGE (- : standard input)\n"
        "       mtd [-q] erase PART                              erase the whole partition\n"
        "       mtd [-q] keep FILE PART                          keep FILE at the end of PART for the next boot\n"
        "       mtd [-q] take PART FILE                          copy the kept file to FILE and erase it on PART\n"
        "  -e PART   erase PART as a whole before writing\n"
        "  -j FILE   keep FILE at the end of PART for the next boot\n"
        "  -q        no progress messages\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string erase_first, keep_file;
    int opt;
    while ((opt = getopt(argc, argv, "+qe:j:")) != -1) {
        switch (opt) {
        case 'q':
            quiet = true;
            break;
        case 'e':
            erase_first = optarg;
            break;
        case 'j':
            keep_file = optarg;
            break;
        default:
            return usage();
        }
    }
    std::vector<std::string> args(argv + optind, argv + argc);
    if (args.size() == 3 && args[0] == "write")
        return cmd_write(args[1], args[2], erase_first, keep_file);
    if (!erase_first.empty() || !keep_file.empty())
        return usage();
    if (args.size() == 2 && args[0] == "erase")
        return cmd_erase(args[1]);
    if (args.size() == 3 && args[0] == "keep")
        return cmd_keep(args[1], args[2]);
    if (args.size() == 3 && args[0] == "take")
        return cmd_take(args[1], args[2]);
    return usage();
}
