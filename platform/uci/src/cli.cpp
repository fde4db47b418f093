// The uci command: reads and changes the configuration store from scripts.
//   uci [options] <command> [arguments]
// Exit status 0 on success, 1 when the command failed ("uci: <reason>" on
// standard error unless -q), 255 for a usage error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "internal.h"

namespace {

// Settings taken from the command line and passed to each command. ctx is borrowed: main owns the
// context and keeps it until the command has returned.
struct cli_state {
    uci_context *ctx = nullptr;
    bool quiet = false;
    bool merge = false;
    // Cleared by -X, after which show prints the stored name of anonymous sections too.
    bool extended_show = true;
    std::string delimiter = " ";
    // When empty, import and batch read standard input.
    std::string input_file;  // -f
};

// Commands return this instead of printing the help themselves; main and cmd_batch print it, and
// cmd_batch then turns it into 1.
constexpr int EXIT_USAGE = 255;

// Goes to standard error, so a script that captures the output of a command does not take the help
// for data.
void usage()
{
    fputs("Usage: uci [<options>] <command> [<arguments>]\n\n"
          "Commands:\n"
          "\tbatch\n"
          "\texport     [<config>]\n"
          "\timport     [<config>]\n"
          "\tchanges    [<config>]\n"
          "\tcommit     [<config>]\n"
          "\tadd        <config> <section-type>\n"
          "\tadd_list   <config>.<section>.<option>=<string>\n"
          "\tdel_list   <config>.<section>.<option>=<string>\n"
          "\tshow       [<config>[.<section>[.<option>]]]\n"
          "\tget        <config>.<section>[.<option>]\n"
          "\tset        <config>.<section>[.<option>]=<value>\n"
          "\tdelete     <config>[.<section>[[.<option>][=<id>]]]\n"
          "\trename     <config>.<section>[.<option>]=<name>\n"
          "\trevert     <config>[.<section>[.<option>]]\n"
          "\treorder    <config>.<section>=<position>\n"
          "\n"
          "Options:\n"
          "\t-c <path>  set the search path for config files (default: /etc/config)\n"
          "\t-d <str>   set the delimiter for list values in uci show and get\n"
          "\t-f <file>  use <file> as input instead of stdin\n"
          "\t-m         when importing, merge data into an existing package\n"
          "\t-n         name unnamed sections on export\n"
          "\t-N         don't name unnamed sections (default)\n"
          "\t-p <path>  add a search path for config change files\n"
          "\t-P <path>  add a search path for config change files and use as default\n"
          "\t-q         quiet mode (don't print error messages)\n"
          "\t-s         force strict mode (stop on parser errors, default)\n"
          "\t-S         disable strict mode\n"
          "\t-X         do not use extended syntax on 'show'\n"
          "\n",
          stderr);
}

// Reports an error and returns 1, so a command can end with "return fail(...)". Passing UCI_OK
// keeps the error already stored in the context. With -q the message is dropped but the status
// stays 1.
int fail(cli_state &st, int err)
{
    if (err != UCI_OK)
        st.ctx->err = err;
    if (!st.quiet)
        fprintf(stderr, "%s\n", uci_get_errorstr(st.ctx, "uci").c_str());
    return 1;
}

// Reads the whole input into memory before the caller acts on it. ok becomes false when the -f
// file cannot be read; reading standard input leaves it true.
std::string read_input(cli_state &st, bool &ok)
{
    std::string text;
    ok = true;
    if (!st.input_file.empty()) {
        ok = uci_read_file(st.input_file, text) == UCI_OK;
        return text;
    }
    std::ostringstream ss;
    ss << std::cin.rdbuf();
    return ss.str();
}

// Name a section has in "show": @type[N] for anonymous ones.
std::string show_name(const cli_state &st, const uci_package &p, const uci_section &s)
{
    if (!s.anonymous || !st.extended_show)
        return s.name;
    // Counts the sections of the same type that come before s, named ones included: an anonymous
    // section after one named section of its type is [1]. The match is by address, so s must be a
    // reference into p.sections, not a copy.
    int idx = 0;
    for (const uci_section &x : p.sections) {
        if (&x == &s)
            break;
        if (x.type == s.type)
            idx++;
    }
    return "@" + s.type + "[" + std::to_string(idx) + "]";
}

// Prints one line, with prefix being "package.section". List values are quoted one by one and the
// delimiter between them is left unquoted, unlike in cmd_get, which quotes nothing.
void show_option(const cli_state &st, const std::string &prefix, const uci_option &o)
{
    std::string line = prefix + "." + o.name + "=";
    if (o.type == UCI_TYPE_STRING) {
        line += uci_quote(o.value);
    } else {
        for (size_t i = 0; i < o.values.size(); i++) {
            if (i)
                line += st.delimiter;
            line += uci_quote(o.values[i]);
        }
    }
    printf("%s\n", line.c_str());
}

// Prints the section's own line with its type first, then one line per option under the same
// prefix.
void show_section(const cli_state &st, const uci_package &p, const uci_section &s)
{
    std::string prefix = p.name + "." + show_name(st, p, s);
    printf("%s=%s\n", prefix.c_str(), s.type.c_str());
    for (const uci_option &o : s.options)
        show_option(st, prefix, o);
}

// As in the other commands, a[0] is the command word itself, so a size of 1 means no argument was
// given. Without one, all packages are shown, stopping at the first that does not load; what was
// printed before stays printed.
int cmd_show(cli_state &st, const std::vector<std::string> &a)
{
    if (a.size() > 2)
        return EXIT_USAGE;
    std::vector<std::string> names;
    if (a.size() == 1) {
        if (uci_list_configs(st.ctx, names) != UCI_OK)
            return fail(st, UCI_ERR_NOTFOUND);
        for (const std::string &n : names) {
            uci_package *p = nullptr;
            // UCI_OK makes fail report the error that the load left in the context.
            if (uci_load(st.ctx, n, &p) != UCI_OK)
                return fail(st, UCI_OK);
            for (const uci_section &s : p->sections)
                show_section(st, *p, s);
        }
        return 0;
    }
    uci_ptr ptr;
    if (int e = uci_lookup_ptr(st.ctx, &ptr, a[1], true))
        return fail(st, e);
    // The branches below dereference ptr.s and ptr.o, so an address that was not found in full
    // must stop here. An address with "=value" is turned away as well.
    if (ptr.has_value || !ptr.complete)
        return fail(st, UCI_ERR_NOTFOUND);
    if (!ptr.has_section) {
        for (const uci_section &s : ptr.p->sections)
            show_section(st, *ptr.p, s);
    } else if (!ptr.has_option) {
        show_section(st, *ptr.p, *ptr.s);
    } else {
        show_option(st, ptr.p->name + "." + show_name(st, *ptr.p, *ptr.s), *ptr.o);
    }
    return 0;
}

// Prints a bare value for scripts: the type for a section, the text for an option, the joined
// values for a list.
int cmd_get(cli_state &st, const std::vector<std::string> &a)
{
    if (a.size() != 2)
        return EXIT_USAGE;
    uci_ptr ptr;
    if (int e = uci_lookup_ptr(st.ctx, &ptr, a[1], true))
        return fail(st, e);
    // The shape of the address is checked before its existence, so a missing section part or a
    // stray "=value" is reported as invalid and a well-formed but absent address as not found.
    if (ptr.has_value || !ptr.has_section)
        return fail(st, UCI_ERR_INVAL);
    if (!ptr.complete)
        return fail(st, UCI_ERR_NOTFOUND);
    std::string out;
    if (!ptr.has_option) {
        out = ptr.s->type;
    } else if (ptr.o->type == UCI_TYPE_STRING) {
        out = ptr.o->value;
    } else {
        for (size_t i = 0; i < ptr.o->values.size(); i++) {
            if (i)
                out += st.delimiter;
            out += ptr.o->values[i];
        }
    }
    printf("%s\n", out.c_str());
    return 0;
}

// set, add_list, del_list, delete, rename, reorder: change, then save.
int cmd_change(cli_state &st, const std::string &cmd, const std::vector<std::string> &a)
{
    // The whole change is one argument, such as network.lan.mtu=1400; a value with spaces must
    // reach this point as a single word.
    if (a.size() != 2)
        return EXIT_USAGE;
    uci_ptr ptr;
    if (int e = uci_lookup_ptr(st.ctx, &ptr, a[1], true))
        return fail(st, e);
    int e = UCI_OK;
    if (cmd == "set") {
        e = uci_set(st.ctx, &ptr);
    } else if (cmd == "add_list") {
        e = uci_add_list(st.ctx, &ptr);
    } else if (cmd == "del_list") {
        e = uci_del_list(st.ctx, &ptr);
    } else if (cmd == "delete") {
        // An address that names just a package is refused as invalid.
        e = !ptr.has_section ? uci_fail(st.ctx, UCI_ERR_INVAL) : uci_delete(st.ctx, &ptr);
    } else if (cmd == "rename") {
        e = uci_rename(st.ctx, &ptr);
    } else {  // reorder
        char *end = nullptr;
        // A missing or empty value gives -1 and leaves end null, so pos < 0 has to be tested
        // before *end. "3" passes; "3x" and "x" leave end on a letter and are refused, as is "-1".
        long pos = ptr.has_value && !ptr.value.empty() ? strtol(ptr.value.c_str(), &end, 10) : -1;
        if (!ptr.has_section || ptr.has_option || pos < 0 || *end)
            e = uci_fail(st.ctx, UCI_ERR_INVAL);
        else if (!ptr.s)
            e = uci_fail(st.ctx, UCI_ERR_NOTFOUND);
        else
            e = uci_reorder_section(st.ctx, ptr.s, static_cast<int>(pos));
    }
    if (e)
        return fail(st, e);
    // Reached after a successful change. The save keeps it as a pending change for later runs; the
    // commit command is what writes the package itself.
    if (ptr.p && (e = uci_save(st.ctx, ptr.p)))
        return fail(st, e);
    return 0;
}

// Creates an anonymous section and prints its name, so a script can address it in later commands.
// The name is printed after the save, so a failed save gives no name. s is still read then and
// must stay valid across uci_save.
int cmd_add(cli_state &st, const std::vector<std::string> &a)
{
    if (a.size() != 3)
        return EXIT_USAGE;
    uci_package *p = nullptr;
    if (int e = uci_load(st.ctx, a[1], &p))
        return fail(st, e);
    uci_section *s = nullptr;
    if (int e = uci_add_section(st.ctx, p, a[2], &s))
        return fail(st, e);
    if (int e = uci_save(st.ctx, p))
        return fail(st, e);
    printf("%s\n", s->name.c_str());
    return 0;
}

// Drops pending changes for a package, a section or an option, depending on how much the address
// names. Unlike cmd_change, it does not call uci_save afterwards.
int cmd_revert(cli_state &st, const std::vector<std::string> &a)
{
    if (a.size() != 2)
        return EXIT_USAGE;
    uci_ptr ptr;
    if (int e = uci_lookup_ptr(st.ctx, &ptr, a[1], true))
        return fail(st, e);
    if (ptr.has_value)
        return fail(st, UCI_ERR_INVAL);
    if (int e = uci_revert(st.ctx, &ptr))
        return fail(st, e);
    return 0;
}

// Gives the operator between address and value in the output of changes. Removals do not get here,
// since cmd_changes marks them with a leading "-" and prints no value.
const char *change_op(uci_command c)
{
    switch (c) {
    case UCI_CMD_REORDER:
        return "^=";
    case UCI_CMD_LIST_ADD:
        return "+=";
    case UCI_CMD_LIST_DEL:
        return "-=";
    case UCI_CMD_RENAME:
        return "@=";
    default:
        return "=";
    }
}

int cmd_changes(cli_state &st, const std::vector<std::string> &a)
{
    if (a.size() > 2)
        return EXIT_USAGE;
    std::vector<std::string> names;
    if (a.size() == 2) {
        // A name from the command line is checked before use, while names from uci_list_configs
        // are taken as they are.
        if (!uci_valid_package(a[1]))
            return fail(st, UCI_ERR_INVAL);
        names.push_back(a[1]);
    } else if (uci_list_configs(st.ctx, names) != UCI_OK) {
        return fail(st, UCI_ERR_NOTFOUND);
    }
    for (const std::string &n : names) {
        std::vector<uci_delta> d;
        if (int e = uci_changes(st.ctx, n, d))
            return fail(st, e);
        for (const uci_delta &x : d) {
            // A removed option reads -network.lan.mtu, a list addition network.lan.dns+= and the
            // quoted value. An empty option means the change concerns the section, so that part is
            // left out.
            std::string line = x.cmd == UCI_CMD_REMOVE ? "-" : "";
            line += n + "." + x.section;
            if (!x.option.empty())
                line += "." + x.option;
            if (x.cmd != UCI_CMD_REMOVE)
                line += change_op(x.cmd) + uci_quote(x.value);
            printf("%s\n", line.c_str());
        }
    }
    return 0;
}

// Without an argument, commits the packages that have pending changes and leaves the others alone.
// With one, that package is committed without looking for changes first.
int cmd_commit(cli_state &st, const std::vector<std::string> &a)
{
    if (a.size() > 2)
        return EXIT_USAGE;
    std::vector<std::string> names;
    if (a.size() == 2) {
        names.push_back(a[1]);
    } else {
        std::vector<std::string> all;
        if (uci_list_configs(st.ctx, all) != UCI_OK)
            return fail(st, UCI_ERR_NOTFOUND);
        for (const std::string &n : all) {
            std::vector<uci_delta> d;
            if (uci_changes(st.ctx, n, d) == UCI_OK && !d.empty())
                names.push_back(n);
        }
    }
    // A failure does not stop the loop: the remaining packages are still committed, and rc stays 1
    // even if they succeed.
    int rc = 0;
    for (const std::string &n : names) {
        uci_package *p = nullptr;
        int e = uci_load(st.ctx, n, &p);
        if (!e)
            e = uci_commit(st.ctx, &p, false);
        if (e)
            rc = fail(st, e);
    }
    return rc;
}

// Writes packages to standard output in the file syntax that import reads. It stops at the first
// package that fails to load, with the earlier ones already written.
int cmd_export(cli_state &st, const std::vector<std::string> &a)
{
    if (a.size() > 2)
        return EXIT_USAGE;
    std::vector<std::string> names;
    if (a.size() == 2)
        names.push_back(a[1]);
    else if (uci_list_configs(st.ctx, names) != UCI_OK)
        return fail(st, UCI_ERR_NOTFOUND);
    for (const std::string &n : names) {
        uci_package *p = nullptr;
        if (int e = uci_load(st.ctx, n, &p))
            return fail(st, e);
        fputs(uci_export(st.ctx, *p, true).c_str(), stdout);
    }
    return 0;
}

int cmd_import(cli_state &st, const std::vector<std::string> &a)
{
    if (a.size() > 2)
        return EXIT_USAGE;
    std::string name = a.size() == 2 ? a[1] : "";
    bool ok = true;
    // All input is read before the import begins, so an unreadable file changes nothing.
    std::string text = read_input(st, ok);
    if (!ok)
        return fail(st, UCI_ERR_IO);
    // A merge starts from the committed file, not from pending changes.
    int saved_flags = st.ctx->flags;
    if (st.merge)
        st.ctx->flags &= ~UCI_FLAG_SAVED_DELTA;
    std::vector<uci_package *> pkgs;
    int e = uci_import(st.ctx, text, name, &pkgs, st.merge);
    // Restored before the error check, so that a failed import in a batch does not leave the flag
    // cleared for the commands after it.
    st.ctx->flags = saved_flags;
    if (e)
        return fail(st, e);
    // One input can hold several packages, committed in turn. If one fails, those before it stay
    // committed.
    for (uci_package *p : pkgs) {
        if ((e = uci_commit(st.ctx, &p, true)))
            return fail(st, e);
    }
    return 0;
}

// Declared early because run_command and cmd_batch call each other.
int run_command(cli_state &st, const std::vector<std::string> &a);

// Runs one command per input line on the same context, so later lines work with what earlier ones
// loaded or changed. A failing line does not end the batch; it makes the final status nonzero,
// even if later lines succeed.
int cmd_batch(cli_state &st)
{
    bool ok = true;
    std::string text = read_input(st, ok);
    if (!ok)
        return fail(st, UCI_ERR_IO);
    uci_reader r(text);
    std::vector<std::string> words;
    int rc = 0;
    while (!r.at_end()) {
        if (!uci_read_line(r, words)) {
            // The reader keeps its own error position, so it is copied to the context, where the
            // message is built from. Clearing the reason keeps this error from being taken for one
            // in a later line.
            st.ctx->parse_reason = r.reason;
            st.ctx->parse_line = r.err_line;
            st.ctx->parse_byte = r.err_byte;
            r.reason.clear();
            rc = fail(st, UCI_ERR_PARSE);
            continue;
        }
        // run_command reads the first word unchecked, so a line without words must not reach it.
        if (words.empty())
            continue;
        if (words[0] == "exit")
            break;
        // A nested batch would read the same input again from within itself, so it is refused
        // whatever its arguments.
        if (words[0] == "batch") {
            rc = fail(st, UCI_ERR_INVAL);
            continue;
        }
        int e = run_command(st, words);
        // Within a batch a usage error counts as an ordinary failure, so 255 does not become the
        // status of the batch.
        if (e == EXIT_USAGE) {
            usage();
            e = 1;
        }
        if (e)
            rc = e;
    }
    return rc;
}

// Picks the command by its first word; a must not be empty. The last error is cleared first, so
// that a later fail with UCI_OK cannot report one from an earlier batch line. An unknown word is a
// usage error.
int run_command(cli_state &st, const std::vector<std::string> &a)
{
    const std::string &c = a[0];
    st.ctx->err = UCI_OK;
    if (c == "show")
        return cmd_show(st, a);
    if (c == "get")
        return cmd_get(st, a);
    if (c == "set" || c == "add_list" || c == "del_list" || c == "delete" || c == "rename" || c == "reorder")
        return cmd_change(st, c, a);
    if (c == "add")
        return cmd_add(st, a);
    if (c == "revert")
        return cmd_revert(st, a);
    if (c == "changes")
        return cmd_changes(st, a);
    if (c == "commit")
        return cmd_commit(st, a);
    if (c == "export")
        return cmd_export(st, a);
    if (c == "import")
        return cmd_import(st, a);
    if (c == "batch" && a.size() == 1)
        return cmd_batch(st);
    return EXIT_USAGE;
}

}  // namespace

// Applies the options in the order given, so of -s and -S or -n and -N the last one wins, then
// runs a single command with the remaining words. Its result becomes the exit status.
int main(int argc, char **argv)
{
    // Owns the context for the whole run; st.ctx merely points to it.
    uci_context_ptr ctx(uci_alloc_context());
    cli_state st;
    st.ctx = ctx.get();
    int c;
    while ((c = getopt(argc, argv, "c:d:f:mnNp:P:qsSX")) != -1) {
        switch (c) {
        case 'c':
            uci_set_confdir(st.ctx, optarg);
            break;
        case 'd':
            st.delimiter = optarg;
            break;
        case 'f':
            st.input_file = optarg;
            break;
        case 'm':
            st.merge = true;
            break;
        case 'n':
            st.ctx->flags |= UCI_FLAG_EXPORT_NAME;
            break;
        case 'N':
            st.ctx->flags &= ~UCI_FLAG_EXPORT_NAME;
            break;
        case 'p':
            uci_add_delta_path(st.ctx, optarg);
            break;
        case 'P':
            // The old save directory stays readable; the new one takes the changes.
            {
                // The old directory is copied first because setting the new one replaces it.
                std::string old = st.ctx->savedir;
                uci_set_savedir(st.ctx, optarg);
                uci_add_delta_path(st.ctx, old);
            }
            break;
        case 'q':
            st.quiet = true;
            break;
        case 's':
            st.ctx->flags |= UCI_FLAG_STRICT;
            break;
        case 'S':
            st.ctx->flags &= ~UCI_FLAG_STRICT;
            break;
        case 'X':
            st.extended_show = false;
            break;
        default:
            usage();
            return EXIT_USAGE;
        }
    }
    // getopt leaves optind at the first word that is not an option, so args[0] is the command.
    std::vector<std::string> args(argv + optind, argv + argc);
    if (args.empty()) {
        usage();
        return EXIT_USAGE;
    }
    int rc = run_command(st, args);
    if (rc == EXIT_USAGE)
        usage();
    return rc;
}
