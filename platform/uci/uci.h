// Configuration store: package files under the configuration directory
// (/etc/config), pending changes in the save directory (/tmp/.uci), and the
// commit that merges them into the package file.
//
// A package file holds, in order:
//   config TYPE ['NAME']      a section; without a name it is anonymous
//   option KEY 'VALUE'        an option of the last section
//   list KEY 'VALUE'          one entry of a list option of the last section
//   package NAME              (only in import streams) starts a new package
// Words may be bare, 'single-quoted', "double-quoted" (\ escapes the next
// character) or a mix of these; '#' starts a comment outside quotes.
//
// Anonymous sections are named "cfg" + 2 hex digits of the section's 1-based
// position in the package + 4 hex digits of a hash of its type ("cfg03dc81"
// is the third section of a package, of type "zone").
//
// Every function returns a uci_err code; on failure the context keeps the
// reason (uci_get_errorstr gives the "uci: ..." line). No exceptions.
#pragma once

#include <cstdio>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum uci_err {
    UCI_OK = 0,
    UCI_ERR_MEM,        // "Out of memory"
    UCI_ERR_INVAL,      // "Invalid argument"
    UCI_ERR_NOTFOUND,   // "Entry not found"
    UCI_ERR_IO,         // "I/O error"
    UCI_ERR_PARSE,      // "Parse error"
    UCI_ERR_DUPLICATE,  // "Duplicate entry"
    UCI_ERR_UNKNOWN,    // "Unknown error"
    UCI_ERR_LAST
};

enum uci_option_type { UCI_TYPE_STRING, UCI_TYPE_LIST };

struct uci_option {
    std::string name;
    uci_option_type type = UCI_TYPE_STRING;
    std::string value;                // UCI_TYPE_STRING
    std::vector<std::string> values;  // UCI_TYPE_LIST, in order
};

struct uci_section {
    std::string name;  // given or generated ("cfg..." for anonymous ones)
    std::string type;
    bool anonymous = false;
    std::list<uci_option> options;  // file order

    uci_option *find_option(const std::string &name);
    const uci_option *find_option(const std::string &name) const;
};

struct uci_package {
    std::string name;
    std::string path;                   // package file it was read from ("" for imports)
    std::list<uci_section> sections;    // file order
    int n_section = 0;                  // sections created so far: the position counter of anonymous names
    std::list<struct uci_delta> delta;  // changes made in this context, not yet saved

    uci_section *find_section(const std::string &name);
    const uci_section *find_section(const std::string &name) const;
};

// What a pending change does. The save files hold one change per line.
enum uci_command {
    UCI_CMD_ADD,       // new section of a type (value = type)
    UCI_CMD_REMOVE,    // delete a section or option
    UCI_CMD_CHANGE,    // set an option, or create/retype a named section
    UCI_CMD_RENAME,    // rename a section or option (value = new name)
    UCI_CMD_REORDER,   // move a section to a position (value = index)
    UCI_CMD_LIST_ADD,  // append a list entry
    UCI_CMD_LIST_DEL,  // remove every list entry equal to value
};

struct uci_delta {
    uci_command cmd;
    std::string section;
    std::string option;  // empty: the change is on the section
    std::string value;
    bool has_value = false;
};

enum uci_flags {
    UCI_FLAG_STRICT = 1 << 0,       // parse errors are fatal (-S clears it)
    UCI_FLAG_EXPORT_NAME = 1 << 1,  // export names anonymous sections (-n)
    UCI_FLAG_SAVED_DELTA = 1 << 2,  // loads apply pending changes (-X clears it)
};

struct uci_context {
    std::string confdir = "/etc/config";
    std::string savedir = "/tmp/.uci";
    std::vector<std::string> delta_path;  // extra save dirs read before savedir (-P)
    int flags = UCI_FLAG_STRICT | UCI_FLAG_SAVED_DELTA;
    std::list<uci_package> packages;  // loaded packages

    // Last error.
    int err = UCI_OK;
    std::string err_func;      // where, for "uci: <where>: ..."; may be empty
    std::string parse_reason;  // parse errors: what was wrong
    int parse_line = 0;        // parse errors: 1-based line
    int parse_byte = 0;        // parse errors: 0-based byte within the line
};

// Address of an element: "package[.section[.option]][=value]"; section may
// be "@type[N]" (N from 0, negative counts from the end).
enum uci_ptr_target { UCI_TYPE_PACKAGE, UCI_TYPE_SECTION, UCI_TYPE_OPTION };

struct uci_ptr {
    uci_ptr_target target = UCI_TYPE_PACKAGE;
    std::string package;
    std::string section;  // resolved name when the section exists
    std::string option;
    std::string value;
    bool has_section = false;
    bool has_option = false;
    bool has_value = false;
    // Filled by uci_lookup_ptr; null when the element does not exist.
    uci_package *p = nullptr;
    uci_section *s = nullptr;
    uci_option *o = nullptr;
    bool complete = false;  // everything named exists
};

// Contexts. uci_context_ptr frees itself.
uci_context *uci_alloc_context();
void uci_free_context(uci_context *ctx);
struct uci_context_deleter {
    void operator()(uci_context *c) const { uci_free_context(c); }
};
using uci_context_ptr = std::unique_ptr<uci_context, uci_context_deleter>;

int uci_set_confdir(uci_context *ctx, const std::string &dir);
int uci_set_savedir(uci_context *ctx, const std::string &dir);
int uci_add_delta_path(uci_context *ctx, const std::string &dir);

// "uci: Entry not found" and the like; prefix replaces "uci" when given.
std::string uci_get_errorstr(const uci_context *ctx, const std::string &prefix = "uci");

// Loading. uci_load reads confdir/name, then (unless UCI_FLAG_SAVED_DELTA is
// cleared) the pending changes. A package already loaded is returned as is.
// A file that does not exist is UCI_ERR_NOTFOUND.
int uci_load(uci_context *ctx, const std::string &name, uci_package **pkg);
int uci_unload(uci_context *ctx, uci_package *pkg);
// Names of the packages in confdir, sorted.
int uci_list_configs(uci_context *ctx, std::vector<std::string> &names);

// Parses a text holding one package (name given) or several ("package NAME"
// lines). Each parsed package is added to ctx->packages; with merge, into an
// already loaded package of the same name instead. Nothing is added on error.
int uci_import(uci_context *ctx, const std::string &text, const std::string &name, std::vector<uci_package *> *out,
               bool merge);

// Canonical text of a package; with header, a "package NAME" line and a blank
// line come first. Anonymous sections are written without a name unless
// UCI_FLAG_EXPORT_NAME is set.
std::string uci_export(const uci_context *ctx, const uci_package &pkg, bool header);

// Look-up and change. uci_lookup_ptr parses str (or uses ptr's fields when str
// is empty) and resolves it against the loaded package, loading it if needed.
int uci_lookup_ptr(uci_context *ctx, uci_ptr *ptr, const std::string &str, bool extended);
int uci_set(uci_context *ctx, uci_ptr *ptr);  // empty value on an option deletes it
int uci_add_list(uci_context *ctx, uci_ptr *ptr);
int uci_del_list(uci_context *ctx, uci_ptr *ptr);
int uci_delete(uci_context *ctx, uci_ptr *ptr);
int uci_rename(uci_context *ctx, uci_ptr *ptr);  // ptr->value is the new name
int uci_reorder_section(uci_context *ctx, uci_section *s, int pos);
int uci_add_section(uci_context *ctx, uci_package *p, const std::string &type, uci_section **res);

// Pending changes: uci_save appends the package's unsaved changes to
// savedir/NAME; uci_commit merges file + pending changes into confdir/NAME
// under a lock (temporary file and rename) and clears them; uci_revert drops
// the pending changes of the element ptr names (package, section or option).
//
// Save file (savedir/NAME), one change a line, oldest first; values are
// single-quoted with ' written as ''' and may span lines:
//   +pkg.sec='type'        new anonymous section, its generated name fixed here
//   pkg.sec='type'         new named section, or a new type for a section
//   pkg.sec.opt='value'    set an option (a list becomes a plain option)
//   -pkg.sec[.opt]         delete a section or an option
//   @pkg.sec[.opt]='name'  rename
//   ^pkg.sec='N'           move a section to position N (from 0)
//   |pkg.sec.opt='value'   append a list entry (a plain option becomes a list)
//   ~pkg.sec.opt='value'   remove every list entry equal to value
// Writers append whole lines under flock(LOCK_EX) of the save file; a commit
// holds flock(LOCK_EX) of the package file, then of the save file.
// Added sections get their names settled under that lock: uci_save renames
// an added section whose name another writer saved or committed since the
// package was loaded (the section and the later changes follow it), so a
// name is final once saved. A save file's add whose name a commit from
// another save directory took meanwhile is replayed under the next free
// name, with that file's later changes of it.
int uci_save(uci_context *ctx, uci_package *p);
int uci_commit(uci_context *ctx, uci_package **p, bool overwrite);
int uci_revert(uci_context *ctx, uci_ptr *ptr);
// Pending changes of a package, oldest first, from every delta path.
int uci_changes(uci_context *ctx, const std::string &package, std::vector<uci_delta> &out);

// Conveniences for programs: the value of "pkg.section.option" (lists joined
// by one blank), or nullopt when it is missing.
std::optional<std::string> uci_get_value(uci_context *ctx, const std::string &path);

// Name the platform gives an anonymous section (position counted from 1).
std::string uci_anonymous_name(int position, const std::string &type);
// True when name may be a package, section, option or type name.
bool uci_validate_name(const std::string &name);
