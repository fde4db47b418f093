// board_info: reads the board identity from the factory data partition once
// at boot, prints it and writes the board identity file that the web
// interface's status page shows.
//
// A partition that cannot be read in full gives no identity at all: the
// file would otherwise carry an address and texts made of whatever the
// block held before the read.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/support.h"
#include "factory_data.h"

namespace {

const char factory_device[] = "/dev/mtd2";
const char identity_file[] = "/var/orvo_board_info.json";

void report(const char *what, const char *path, int err)
{
    std::fprintf(stderr, "board_info: %s %s: %s\n", what, path, std::strerror(err));
}

// Reads the whole factory data block; false (with a message) when the
// device cannot be opened or read, or holds less than a block.
bool read_factory_block(std::uint8_t *block)
{
    fd_owner dev(open(factory_device, O_RDONLY | O_CLOEXEC));
    if (!dev) {
        report("cannot open", factory_device, errno);
        return false;
    }
    std::size_t got = 0;
    while (got < factory_block_size) {
        ssize_t n = read(dev.get(), block + got, factory_block_size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            report("cannot read", factory_device, errno);
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got < factory_block_size) {
        std::fprintf(stderr, "board_info: short read of %s: %zu of %zu bytes\n", factory_device, got,
                     factory_block_size);
        return false;
    }
    return true;
}

// Writes the identity file through a temporary file renamed into place, so
// that a reader sees the old file or the new one, never a part of it, and
// a link planted at the file's name is replaced, not followed.
bool write_identity_file(const std::string &text)
{
    std::string tmp = std::string(identity_file) + ".XXXXXX";
    fd_owner out(mkostemp(tmp.data(), O_CLOEXEC));
    if (!out) {
        report("cannot write", identity_file, errno);
        return false;
    }
    bool ok = fchmod(out.get(), 0644) == 0 && write_all(out.get(), text);
    int err = errno;
    if (ok) {
        ok = close(out.release()) == 0;
        err = errno;
    }
    if (ok && rename(tmp.c_str(), identity_file) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        report("cannot write", identity_file, err);
    }
    return ok;
}

}  // namespace

int main()
{
    std::uint8_t block[factory_block_size];
    if (!read_factory_block(block))
        return 1;

    board_identity id = derive_identity(block);
    std::printf("%s", id.mac_internal.c_str());
    std::printf("\n%s", id.mac_lan.c_str());
    std::printf("\n%s", id.mac_wan.c_str());
    std::printf("\n%s", id.serial_number.c_str());
    std::printf("\n%s", id.board_version.c_str());
    std::fflush(stdout);

    return write_identity_file(identity_json(id)) ? 0 : 1;
}
