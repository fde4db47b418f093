// Pieces shared by the library's modules; not part of the public interface.
#pragma once

#include <string>
#include <vector>

#include "uci/uci.h"

// Records an error in the context and returns it.
int uci_fail(uci_context *ctx, int err, const std::string &func = "");
int uci_parse_fail(uci_context *ctx, const std::string &reason, int line, int byte);

// Word reader shared by package files, save files and batch input: bare,
// 'single' and "double" quoted parts glue into one word; '#' at the start of
// a word comments out the rest of the line; quotes may span line ends.
struct uci_reader {
    const std::string &text;
    size_t pos = 0;
    int line = 1;           // of pos
    size_t line_start = 0;  // offset of the current line
    std::string reason;     // set when a line cannot be read
    int err_line = 0, err_byte = 0;

    explicit uci_reader(const std::string &t) : text(t) {}
    bool at_end() const { return pos >= text.size(); }
};
// Reads the words of the next logical line. Returns false on an error (the
// reader then stands after that line). Empty and comment lines give no words.
bool uci_read_line(uci_reader &r, std::vector<std::string> &words);

// 'text' with every ' written as '\''.
std::string uci_quote(const std::string &v);

// Parses a package text; packages are appended to out. strict: the first
// error ends the parse; otherwise faulty lines are skipped.
int uci_parse_text(uci_context *ctx, const std::string &text, const std::string &name, std::list<uci_package> &out,
                   bool strict);

// Name checks.
bool uci_valid_package(const std::string &n);
bool uci_valid_type(const std::string &n);

// In-memory edits, used by the public operations and by the replay of
// pending changes. They return UCI_OK or an error code without touching ctx.
int uci_op_add_section(uci_package &p, const std::string &type, const std::string &name, uci_section **out);
int uci_op_set(uci_package &p, const std::string &sec, const std::string &opt, const std::string &value);
int uci_op_remove(uci_package &p, const std::string &sec, const std::string &opt);
int uci_op_rename(uci_package &p, const std::string &sec, const std::string &opt, const std::string &name);
int uci_op_reorder(uci_package &p, const std::string &sec, int pos);
int uci_op_list_add(uci_package &p, const std::string &sec, const std::string &opt, const std::string &v);
int uci_op_list_del(uci_package &p, const std::string &sec, const std::string &opt, const std::string &v);
int uci_apply_delta(uci_package &p, const uci_delta &d);
// Replays one save file's changes in order. An added section whose name is
// already taken gets the next free anonymous name, and the later changes of
// the same file follow it there.
void uci_replay(uci_package &p, const std::vector<uci_delta> &changes);

// Save files: one line per change ("+pkg.sec='type'", "-pkg.sec.opt", ...).
std::string uci_delta_line(const std::string &pkg, const uci_delta &d);
// Parses a save file; unreadable lines are skipped.
void uci_parse_delta(const std::string &text, const std::string &pkg, std::vector<uci_delta> &out);

// Whole-file helpers.
int uci_read_file(const std::string &path, std::string &out);  // UCI_ERR_NOTFOUND / UCI_ERR_IO
