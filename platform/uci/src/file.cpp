// Contexts, errors, loading, saving pending changes and the commit.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/support.h"
#include "internal.h"

namespace {

// Indexed by error code in uci_get_errorstr, so the order must follow the error constants, and a
// new code needs its text at the same place.
const char *const err_text[UCI_ERR_LAST] = {
    "Success",   "Out of memory", "Invalid argument", "Entry not found",
    "I/O error", "Parse error",   "Duplicate entry",  "Unknown error",
};

// Reads from the current offset to the end of the file, replacing out. A read interrupted by a
// signal is repeated; after any other error, out may hold a part of the file, so callers must not
// use it.
bool read_fd(int fd, std::string &out)
{
    out.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

// Waits until flock grants the lock; a signal that interrupts the wait only starts it again.
int lock_fd(int fd, int how)
{
    while (flock(fd, how) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return 0;
}

// Opens path and takes its lock. Committers replace the file by rename, so
// after waiting we make sure the lock is on the file that is there now.
int open_locked(const std::string &path, int flags, fd_owner &g)
{
    for (;;) {
        int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
        if (fd < 0)
            return -1;  // errno tells why
        g.reset(fd);
        if (lock_fd(fd, LOCK_EX) < 0)
            return -1;
        struct stat a, b;
        // The path may also be gone, since uci_commit and uci_revert unlink save files while
        // holding the lock. Then stat fails, and the next round either creates the file, given
        // O_CREAT, or returns with ENOENT. The device is compared too because inode numbers are
        // unique only within one file system.
        if (fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev)
            return 0;
        g.reset();
    }
}

// Makes the last path component only; a missing parent is an error. A directory that already
// exists counts as success.
int make_dir(const std::string &dir)
{
    if (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST)
        return 0;
    return -1;
}

std::string delta_file(const std::string &dir, const std::string &pkg)
{
    return dir + "/" + pkg;
}

// Appends to out, so calls for several directories can be chained, as uci_changes does. A save
// file that is missing or cannot be read adds nothing and sets no error.
void read_delta(const std::string &dir, const std::string &pkg, std::vector<uci_delta> &out)
{
    std::string text;
    if (uci_read_file(delta_file(dir, pkg), text) == UCI_OK)
        uci_parse_delta(text, pkg, out);
}

// Lays every save directory's pending changes over p, each file replayed
// on its own (its added sections' names are its own).
void replay_saved(const uci_context *ctx, uci_package &p)
{
    std::vector<std::string> dirs = ctx->delta_path;
    // The save directory comes last, so where directories change the same option, its value is the
    // one that stays.
    dirs.push_back(ctx->savedir);
    for (const std::string &dir : dirs) {
        std::vector<uci_delta> d;
        read_delta(dir, p.name, d);
        uci_replay(p, d);
    }
}

// The result points into the context's list and is valid until that package is unloaded.
uci_package *find_loaded(uci_context *ctx, const std::string &name)
{
    for (uci_package &p : ctx->packages)
        if (p.name == name)
            return &p;
    return nullptr;
}

// Parses confdir/name into out (a one-package list).
int parse_file(uci_context *ctx, const std::string &name, std::list<uci_package> &out)
{
    std::string text;
    std::string path = ctx->confdir + "/" + name;
    int e = uci_read_file(path, text);
    if (e)
        return uci_fail(ctx, e, "uci_load");
    std::list<uci_package> parsed;
    e = uci_parse_text(ctx, text, name, parsed, ctx->flags & UCI_FLAG_STRICT);
    if (e)
        return e;
    // A "package" line in a file cannot rename it; keep the first package.
    parsed.resize(1);
    parsed.front().name = name;
    parsed.front().path = path;
    // Moves the list node without copying the package. On the error returns above, out is left as
    // it was.
    out.splice(out.end(), parsed);
    return UCI_OK;
}

}  // namespace

// Returns err so that a caller can record and return it in one statement. A null ctx is allowed,
// which lets the argument checks report a missing context through the same call.
int uci_fail(uci_context *ctx, int err, const std::string &func)
{
    if (ctx) {
        ctx->err = err;
        ctx->err_func = func;
    }
    return err;
}

// The position is stored apart from the error code; uci_get_errorstr adds it to the message for
// parse errors only.
int uci_parse_fail(uci_context *ctx, const std::string &reason, int line, int byte)
{
    if (ctx) {
        ctx->parse_reason = reason;
        ctx->parse_line = line;
        ctx->parse_byte = byte;
    }
    return uci_fail(ctx, UCI_ERR_PARSE, "uci_parse");
}

// Takes no lock. A reader of a package file sees a whole version because write_package replaces
// the file by rename. A missing file is told apart from other failures, which come back as I/O
// errors.
int uci_read_file(const std::string &path, std::string &out)
{
    fd_owner g(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!g)
        return errno == ENOENT ? UCI_ERR_NOTFOUND : UCI_ERR_IO;
    // Opening a directory read-only succeeds, so it has to be refused here.
    struct stat st;
    if (fstat(g.get(), &st) == 0 && S_ISDIR(st.st_mode))
        return UCI_ERR_IO;
    return read_fd(g.get(), out) ? UCI_OK : UCI_ERR_IO;
}

uci_context *uci_alloc_context()
{
    return new uci_context();
}
void uci_free_context(uci_context *ctx)
{
    delete ctx;
}

int uci_set_confdir(uci_context *ctx, const std::string &dir)
{
    if (!ctx || dir.empty())
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_set_confdir");
    ctx->confdir = dir;
    // Trailing slashes go, so "/etc/config//" becomes "/etc/config", while "/" alone stays.
    // Packages that are already loaded keep the path they had.
    while (ctx->confdir.size() > 1 && ctx->confdir.back() == '/')
        ctx->confdir.pop_back();
    return UCI_OK;
}

int uci_set_savedir(uci_context *ctx, const std::string &dir)
{
    if (!ctx || dir.empty())
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_set_savedir");
    ctx->savedir = dir;
    return UCI_OK;
}

int uci_add_delta_path(uci_context *ctx, const std::string &dir)
{
    if (!ctx || dir.empty())
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_add_delta_path");
    // replay_saved and uci_changes add the save directory themselves; listing it here as well
    // would apply its changes twice.
    if (dir == ctx->savedir || std::find(ctx->delta_path.begin(), ctx->delta_path.end(), dir) != ctx->delta_path.end())
        return uci_fail(ctx, UCI_ERR_DUPLICATE, "uci_add_delta_path");
    ctx->delta_path.push_back(dir);
    return UCI_OK;
}

std::string uci_get_errorstr(const uci_context *ctx, const std::string &prefix)
{
    int e = ctx ? ctx->err : UCI_ERR_UNKNOWN;
    if (e < 0 || e >= UCI_ERR_LAST)
        e = UCI_ERR_UNKNOWN;
    std::string out = prefix.empty() ? "" : prefix + ": ";
    out += err_text[e];
    if (e == UCI_ERR_PARSE && ctx)
        out += " (" + ctx->parse_reason + ") at line " + std::to_string(ctx->parse_line) + ", byte " +
               std::to_string(ctx->parse_byte);
    return out;
}

int uci_load(uci_context *ctx, const std::string &name, uci_package **pkg)
{
    if (!ctx || !uci_valid_package(name))
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_load");
    // A loaded package is handed out again as it is, with its unsaved changes; the file is not
    // read a second time.
    if (uci_package *p = find_loaded(ctx, name)) {
        if (pkg)
            *pkg = p;
        return UCI_OK;
    }
    // The package is built in a list of its own and joins the context only when complete, so a
    // failed load leaves the context's packages untouched. Splicing keeps the node's address, and
    // pointers to other loaded packages stay valid.
    std::list<uci_package> one;
    if (int e = parse_file(ctx, name, one))
        return e;
    uci_package &p = one.front();
    if (ctx->flags & UCI_FLAG_SAVED_DELTA)
        replay_saved(ctx, p);
    ctx->packages.splice(ctx->packages.end(), one);
    if (pkg)
        *pkg = &ctx->packages.back();
    return UCI_OK;
}

// Compares addresses only, so a pointer that is not in this context gives "not found" without
// being followed. On success pkg and what it owns are gone, including changes not yet saved.
int uci_unload(uci_context *ctx, uci_package *pkg)
{
    if (!ctx || !pkg)
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_unload");
    for (auto it = ctx->packages.begin(); it != ctx->packages.end(); ++it) {
        if (&*it == pkg) {
            ctx->packages.erase(it);
            return UCI_OK;
        }
    }
    return uci_fail(ctx, UCI_ERR_NOTFOUND, "uci_unload");
}

int uci_list_configs(uci_context *ctx, std::vector<std::string> &names)
{
    names.clear();
    DIR *d = opendir(ctx->confdir.c_str());
    if (!d)
        return uci_fail(ctx, UCI_ERR_NOTFOUND, "uci_list_configs");
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        // Skipping dot names also hides the temporary files that write_package puts in this
        // directory.
        if (n.empty() || n[0] == '.' || !uci_valid_package(n))
            continue;
        struct stat st;
        // stat follows symbolic links, so a link to a regular file is listed, while directories
        // and dangling links are not.
        if (stat((ctx->confdir + "/" + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        names.push_back(n);
    }
    closedir(d);
    // readdir gives no particular order; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return UCI_OK;
}

int uci_import(uci_context *ctx, const std::string &text, const std::string &name, std::vector<uci_package *> *out,
               bool merge)
{
    if (!ctx || (!name.empty() && !uci_valid_package(name)))
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_import");
    std::list<uci_package> parsed;
    if (int e = uci_parse_text(ctx, text, name, parsed, ctx->flags & UCI_FLAG_STRICT))
        return e;
    if (parsed.empty())
        return uci_fail(ctx, UCI_ERR_PARSE, "uci_import");
    for (uci_package &np : parsed) {
        if (!name.empty())
            np.name = name;
        uci_package *old = find_loaded(ctx, np.name);
        if (merge && !old) {
            // A package that cannot be loaded is no failure of the merge: old stays null, the
            // error is cleared, and the imported package is taken whole further down.
            if (uci_load(ctx, np.name, &old) != UCI_OK)
                old = nullptr;
            ctx->err = UCI_OK;
        }
        if (merge && old) {
            for (const uci_section &s : np.sections) {
                // An anonymous section has no name to match by, so it is added as a new one; a
                // named section is merged into its namesake and takes the imported type.
                uci_section *t = s.anonymous ? nullptr : old->find_section(s.name);
                if (!t) {
                    uci_op_add_section(*old, s.type, s.anonymous ? "" : s.name, &t);
                } else {
                    t->type = s.type;
                }
                for (const uci_option &o : s.options) {
                    if (o.type == UCI_TYPE_STRING) {
                        uci_op_set(*old, t->name, o.name, o.value);
                    } else {
                        // An imported list replaces the old option. Without the removal its items
                        // would be appended to those already there.
                        uci_op_remove(*old, t->name, o.name);
                        for (const std::string &v : o.values)
                            uci_op_list_add(*old, t->name, o.name, v);
                    }
                }
            }
            if (out)
                out->push_back(old);
            continue;
        }
        // Without merge the loaded package gives way to the imported one, so pointers to it end
        // here. Nothing is written to disk by the import itself.
        if (old)
            uci_unload(ctx, old);
        np.path = ctx->confdir + "/" + np.name;
        ctx->packages.push_back(std::move(np));
        if (out)
            out->push_back(&ctx->packages.back());
    }
    return UCI_OK;
}

namespace {

// Under the save file's lock: an added section whose name another writer
// has taken since p was loaded (saved or committed meanwhile) is renamed to
// the next free name, in p and in p's later changes, before it is saved.
void settle_added_names(uci_context *ctx, uci_package &p, const std::string &saved_text)
{
    std::list<uci_package> now;
    if (parse_file(ctx, p.name, now) != UCI_OK) {
        ctx->err = UCI_OK;  // no file yet (or an unreadable one): nothing of it to collide with
        now.clear();
        now.emplace_back();
        now.back().name = p.name;
    }
    // The view is built up to what others see at this moment: the package file, then the added
    // delta directories, then the save file's text. The caller has read that text under its lock,
    // so no other writer can slip in a name before ours are appended.
    uci_package &view = now.front();
    for (const std::string &dir : ctx->delta_path) {
        std::vector<uci_delta> d;
        read_delta(dir, p.name, d);
        uci_replay(view, d);
    }
    std::vector<uci_delta> saved;
    uci_parse_delta(saved_text, p.name, saved);
    uci_replay(view, saved);

    for (auto it = p.delta.begin(); it != p.delta.end(); ++it) {
        if (it->cmd == UCI_CMD_ADD && view.find_section(it->section)) {
            // Starting from the higher of the two counters avoids trying numbers both sides have
            // passed: with 3 in view and 2 in p, the first number tried is 4. The name must be
            // free in both, as p may hold sections the view lacks.
            int n = std::max(view.n_section, p.n_section);
            std::string fresh;
            do
                fresh = uci_anonymous_name(++n, it->value);
            while (view.find_section(fresh) || p.find_section(fresh));
            p.n_section = n;
            // Must be a copy, because the loop below rewrites it->section first and would then
            // compare with the new name.
            std::string old = it->section;
            if (uci_section *s = p.find_section(old); s && s->anonymous)
                s->name = fresh;
            for (auto later = it; later != p.delta.end(); ++later)
                if (later->section == old)
                    later->section = fresh;
        }
        // Each change enters the view before the next is checked, so later additions are tested
        // against the earlier ones too.
        uci_apply_delta(view, *it);
    }
}

}  // namespace

int uci_save(uci_context *ctx, uci_package *p)
{
    if (!ctx || !p)
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_save");
    // Without changes neither the directory nor the save file is created.
    if (p->delta.empty())
        return UCI_OK;
    if (make_dir(ctx->savedir) < 0)
        return uci_fail(ctx, UCI_ERR_IO, "uci_save");
    fd_owner g;
    // Append mode puts the new lines after the existing ones, even after the file was read from
    // the start below.
    if (open_locked(delta_file(ctx->savedir, p->name), O_RDWR | O_CREAT | O_APPEND, g) < 0)
        return uci_fail(ctx, UCI_ERR_IO, "uci_save");
    bool adds = std::any_of(p->delta.begin(), p->delta.end(), [](const uci_delta &d) { return d.cmd == UCI_CMD_ADD; });
    if (adds) {
        std::string saved_text;
        if (!read_fd(g.get(), saved_text))
            return uci_fail(ctx, UCI_ERR_IO, "uci_save");
        settle_added_names(ctx, *p, saved_text);
    }
    std::string text;
    for (const uci_delta &d : p->delta)
        text += uci_delta_line(p->name, d);
    // One write of whole lines, so a reader never sees half a change.
    if (!write_all(g.get(), text))
        return uci_fail(ctx, UCI_ERR_IO, "uci_save");
    // Reached only when the write succeeded; after a failure the changes stay in memory for
    // another try.
    p->delta.clear();
    return UCI_OK;
}

namespace {

// Writes the package beside its file and renames it into place, so that the
// file is always either the old or the new one, whatever stops the writer.
int write_package(uci_context *ctx, const uci_package &m, const std::string &path, mode_t mode)
{
    // The temporary file lies in the configuration directory because rename works only within one
    // file system. The leading dot keeps it out of uci_list_configs.
    std::string tmp = ctx->confdir + "/." + m.name + ".uci-XXXXXX";
    std::vector<char> tbuf(tmp.begin(), tmp.end());
    // mkstemp needs a writable, null-terminated buffer, as it puts the chosen name in place of the
    // X's; tbuf then holds the real name for rename and unlink.
    tbuf.push_back(0);
    fd_owner t(mkstemp(tbuf.data()));
    if (!t)
        return uci_fail(ctx, UCI_ERR_IO, "uci_commit");
    uci_context wctx;
    wctx.flags = ctx->flags & ~UCI_FLAG_EXPORT_NAME;  // the file keeps anonymous sections unnamed
    // The order matters. mkstemp creates the file with mode 0600, so the wanted mode is set first,
    // and fsync comes before rename so that the new name does not reach the disk ahead of its
    // data. Any failure removes the temporary file and leaves the old package in place.
    if (fchmod(t.get(), mode) < 0 || !write_all(t.get(), uci_export(&wctx, m, false)) || fsync(t.get()) < 0 ||
        rename(tbuf.data(), path.c_str()) < 0) {
        unlink(tbuf.data());
        return uci_fail(ctx, UCI_ERR_IO, "uci_commit");
    }
    return UCI_OK;
}

}  // namespace

int uci_commit(uci_context *ctx, uci_package **pp, bool overwrite)
{
    if (!ctx || !pp || !*pp)
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_commit");
    uci_package *p = *pp;
    std::string path = ctx->confdir + "/" + p->name;
    fd_owner pkg_lock;
    // The package lock is taken before the save file's lock; other code that needs both must keep
    // this order, or two writers could block each other. A missing package file is created empty,
    // so that there is something to lock.
    if (open_locked(path, O_RDONLY | O_CREAT, pkg_lock) < 0)
        return uci_fail(ctx, UCI_ERR_IO, "uci_commit");

    // Pending changes of the save directory, held locked until they are cleared.
    fd_owner delta_lock;
    std::string dpath = delta_file(ctx->savedir, p->name);
    // Opened without O_CREAT: ENOENT just means that nothing is pending, while other errors stop
    // the commit.
    bool have_delta = open_locked(dpath, O_RDWR, delta_lock) == 0;
    if (!have_delta && errno != ENOENT)
        return uci_fail(ctx, UCI_ERR_IO, "uci_commit");
    std::vector<uci_delta> saved;
    if (have_delta) {
        std::string text;
        if (!read_fd(delta_lock.get(), text))
            return uci_fail(ctx, UCI_ERR_IO, "uci_commit");
        uci_parse_delta(text, p->name, saved);
    }

    std::list<uci_package> merged;
    if (overwrite) {
        // Overwriting writes the loaded copy as it stands, without rereading the file or replaying
        // the saved changes.
        merged.push_back(*p);
    } else {
        // Start again from the file as it is now: another writer may have
        // committed since this context loaded it.
        struct stat st;
        // Size zero covers the file that open_locked has just created; it counts as a package
        // without sections.
        if (fstat(pkg_lock.get(), &st) == 0 && st.st_size == 0) {
            merged.emplace_back();
            merged.back().name = p->name;
        } else if (int e = parse_file(ctx, p->name, merged)) {
            return e;
        }
        // Saved changes come first, then this context's unsaved ones, so the latter win. The two
        // replays are separate because each set follows its own renamed sections.
        uci_replay(merged.front(), saved);
        uci_replay(merged.front(), std::vector<uci_delta>(p->delta.begin(), p->delta.end()));
    }
    uci_package &m = merged.front();
    m.delta.clear();
    m.path = path;

    struct stat st;
    // The mask keeps the permission bits and drops the file type: 0100600 becomes 0600. The
    // replacement file thus gets the mode of the one it replaces.
    mode_t mode = fstat(pkg_lock.get(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    if (int e = write_package(ctx, m, path, mode))
        return e;
    // The changes are cleared only once the package is in place, so a failed write keeps them.
    // Truncating before the unlink also empties the file for a process that already has it open.
    if (delta_lock && ftruncate(delta_lock.get(), 0) < 0)
        return uci_fail(ctx, UCI_ERR_IO, "uci_commit");
    if (have_delta)
        unlink(dpath.c_str());

    // The context now holds what the file holds.
    p->sections = std::move(m.sections);
    p->n_section = m.n_section;
    p->delta.clear();
    p->path = path;
    return UCI_OK;
}

namespace {

// An absent part of ptr matches everything below it: "net.lan" covers the section and its options.
// With an option given, changes to the section itself do not match, as their option is empty.
bool delta_matches(const uci_delta &d, const uci_ptr &ptr)
{
    if (!ptr.has_section)
        return true;
    if (d.section != ptr.section)
        return false;
    if (!ptr.has_option)
        return true;
    return d.option == ptr.option;
}

}  // namespace

int uci_revert(uci_context *ctx, uci_ptr *ptr)
{
    if (!ctx || !ptr || !uci_valid_package(ptr->package))
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_revert");
    std::string dpath = delta_file(ctx->savedir, ptr->package);
    fd_owner g;
    if (open_locked(dpath, O_RDWR, g) < 0) {
        if (errno != ENOENT)
            return uci_fail(ctx, UCI_ERR_IO, "uci_revert");
    } else {
        std::string text;
        if (!read_fd(g.get(), text))
            return uci_fail(ctx, UCI_ERR_IO, "uci_revert");
        std::vector<uci_delta> d;
        uci_parse_delta(text, ptr->package, d);
        std::string keep;
        for (const uci_delta &x : d)
            if (!delta_matches(x, *ptr))
                keep += uci_delta_line(ptr->package, x);
        // ftruncate leaves the file offset where the read ended. Without the seek, the kept lines
        // would start there, behind a gap of zero bytes.
        if (ftruncate(g.get(), 0) < 0 || lseek(g.get(), 0, SEEK_SET) < 0 || !write_all(g.get(), keep))
            return uci_fail(ctx, UCI_ERR_IO, "uci_revert");
        if (keep.empty())
            unlink(dpath.c_str());
    }
    // Drop the loaded copy: it holds the reverted changes.
    if (uci_package *p = find_loaded(ctx, ptr->package))
        uci_unload(ctx, p);
    // These pointed into the package just unloaded. The names in ptr remain, so it can be looked
    // up again.
    ptr->p = nullptr;
    ptr->s = nullptr;
    ptr->o = nullptr;
    return UCI_OK;
}

// Lists changes in the order they take effect: the delta directories, the save directory, then
// what the loaded package has not yet saved. A package that is not loaded is no error.
int uci_changes(uci_context *ctx, const std::string &package, std::vector<uci_delta> &out)
{
    out.clear();
    if (!ctx || !uci_valid_package(package))
        return uci_fail(ctx, UCI_ERR_INVAL, "uci_changes");
    for (const std::string &dir : ctx->delta_path)
        read_delta(dir, package, out);
    read_delta(ctx->savedir, package, out);
    if (uci_package *p = find_loaded(ctx, package))
        out.insert(out.end(), p->delta.begin(), p->delta.end());
    return UCI_OK;
}
