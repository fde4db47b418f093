// Package file grammar: reading words and lines, parsing packages, writing
// the canonical text form, names of anonymous sections.
#include <cctype>
#include <cstdint>

#include "internal.h"

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

bool name_chars(const std::string &n, bool dash)
{
    if (n.empty())
        return false;
    for (unsigned char c : n) {
        if (std::isalnum(c) || c == '_' || (dash && c == '-'))
            continue;
        return false;
    }
    return true;
}

void reader_error(uci_reader &r, const std::string &reason)
{
    if (!r.reason.empty())
        return;
    r.reason = reason;
    r.err_line = r.line;
    r.err_byte = static_cast<int>(r.pos - r.line_start);
}

void newline(uci_reader &r)
{
    r.line++;
    r.line_start = r.pos;
}

// Skips to the character after the next line end (or the end).
void skip_line(uci_reader &r)
{
    while (r.pos < r.text.size()) {
        char c = r.text[r.pos++];
        if (c == '\n') {
            newline(r);
            return;
        }
    }
}

// Reads one word starting at r.pos (not blank, not a line end). False on error.
bool read_word(uci_reader &r, std::string &w)
{
    const std::string &t = r.text;
    while (r.pos < t.size()) {
        char c = t[r.pos];
        if (is_blank(c) || c == '\n')
            return true;
        if (c == '\'') {
            r.pos++;
            for (;;) {
                if (r.pos >= t.size()) {
                    reader_error(r, "unterminated '");
                    return false;
                }
                char q = t[r.pos++];
                if (q == '\'')
                    break;
                if (q == '\n')
                    newline(r);
                w += q;
            }
        } else if (c == '"') {
            r.pos++;
            for (;;) {
                if (r.pos >= t.size()) {
                    reader_error(r, "unterminated \"");
                    return false;
                }
                char q = t[r.pos++];
                if (q == '"')
                    break;
                if (q == '\\' && r.pos < t.size()) {
                    q = t[r.pos++];
                    if (q == '\n') {  // line continuation
                        newline(r);
                        continue;
                    }
                } else if (q == '\n') {
                    newline(r);
                }
                w += q;
            }
        } else if (c == '\\') {
            r.pos++;
            if (r.pos >= t.size())
                return true;
            char q = t[r.pos++];
            if (q == '\n') {
                newline(r);
                continue;
            }
            w += q;
        } else {
            w += c;
            r.pos++;
        }
    }
    return true;
}

}  // namespace

bool uci_read_line(uci_reader &r, std::vector<std::string> &words)
{
    words.clear();
    const std::string &t = r.text;
    while (r.pos < t.size()) {
        char c = t[r.pos];
        if (c == '\n') {
            r.pos++;
            newline(r);
            return true;
        }
        if (is_blank(c)) {
            r.pos++;
            continue;
        }
        if (c == '#') {
            skip_line(r);
            return true;
        }
        std::string w;
        if (!read_word(r, w)) {
            skip_line(r);
            return false;
        }
        words.push_back(std::move(w));
    }
    return true;
}

std::string uci_quote(const std::string &v)
{
    std::string out = "'";
    for (char c : v) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

bool uci_validate_name(const std::string &n)
{
    return name_chars(n, false);
}
bool uci_valid_package(const std::string &n)
{
    return name_chars(n, true) && n[0] != '-';
}
bool uci_valid_type(const std::string &n)
{
    return name_chars(n, true);
}

std::string uci_anonymous_name(int position, const std::string &type)
{
    // djb2 over the type; its low 16 bits tell types apart in the name.
    uint32_t h = 5381;
    for (unsigned char c : type)
        h = h * 33 + c;
    char buf[16];
    snprintf(buf, sizeof buf, "cfg%02x%04x", static_cast<unsigned>(position) & 0xff, h & 0xffff);
    return buf;
}

namespace {

// Applies one parsed line to the package being built. Returns the error
// reason, or "" when the line was taken.
std::string parse_words(const std::vector<std::string> &w, std::list<uci_package> &pkgs, uci_package *&cur,
                        uci_section *&sec, const std::string &name)
{
    const std::string &cmd = w[0];
    if (cmd == "package") {
        if (w.size() < 2)
            return "missing package name";
        if (w.size() > 2)
            return "too many arguments";
        if (!uci_valid_package(w[1]))
            return "invalid package name";
        sec = nullptr;
        // With the package named by the caller, the stream's own names do not
        // count; and a package named again goes on where it stopped.
        const std::string &want = name.empty() ? w[1] : name;
        for (uci_package &p : pkgs) {
            if (p.name == want) {
                cur = &p;
                return "";
            }
        }
        pkgs.emplace_back();
        cur = &pkgs.back();
        cur->name = want;
        return "";
    }
    if (cmd == "config") {
        if (w.size() < 2)
            return "missing section type";
        if (w.size() > 3)
            return "too many arguments";
        if (!uci_valid_type(w[1]))
            return "invalid section type";
        if (w.size() == 3 && !w[2].empty() && !uci_validate_name(w[2]))
            return "invalid section name";
        if (!cur) {
            if (name.empty())
                return "no package name";
            pkgs.emplace_back();
            cur = &pkgs.back();
            cur->name = name;
        }
        std::string sname = w.size() == 3 ? w[2] : "";
        uci_section *existing = sname.empty() ? nullptr : cur->find_section(sname);
        if (existing) {
            // A second block for the same name adds to the first one.
            existing->type = w[1];
            sec = existing;
            return "";
        }
        uci_op_add_section(*cur, w[1], sname, &sec);
        return "";
    }
    if (cmd == "option" || cmd == "list") {
        if (!sec)
            return "option/list command found before the first section";
        if (w.size() < 2)
            return "missing option name";
        if (w.size() > 3)
            return "too many arguments";
        if (!uci_validate_name(w[1]))
            return "invalid option name";
        std::string v = w.size() == 3 ? w[2] : "";
        if (cmd == "option")
            uci_op_set(*cur, sec->name, w[1], v);
        else
            uci_op_list_add(*cur, sec->name, w[1], v);
        return "";
    }
    return "invalid command";
}

}  // namespace

int uci_parse_text(uci_context *ctx, const std::string &text, const std::string &name, std::list<uci_package> &out,
                   bool strict)
{
    std::list<uci_package> pkgs;
    uci_package *cur = nullptr;
    uci_section *sec = nullptr;
    uci_reader r(text);
    std::vector<std::string> words;
    while (!r.at_end()) {
        int line = r.line;
        size_t start = r.pos;
        if (!uci_read_line(r, words)) {
            if (strict)
                return uci_parse_fail(ctx, r.reason, r.err_line, r.err_byte);
            r.reason.clear();
            continue;
        }
        if (words.empty())
            continue;
        std::string why = parse_words(words, pkgs, cur, sec, name);
        if (!why.empty()) {
            if (strict) {
                // Point at the first word of the line.
                size_t b = start;
                while (b < text.size() && is_blank(text[b]))
                    b++;
                return uci_parse_fail(ctx, why, line, static_cast<int>(b - start));
            }
            continue;
        }
    }
    if (pkgs.empty() && !name.empty()) {
        pkgs.emplace_back();
        pkgs.back().name = name;
    }
    out.splice(out.end(), pkgs);
    return UCI_OK;
}

std::string uci_export(const uci_context *ctx, const uci_package &pkg, bool header)
{
    bool names = ctx && (ctx->flags & UCI_FLAG_EXPORT_NAME);
    std::string out;
    if (header)
        out = "package " + pkg.name + "\n";
    for (const uci_section &s : pkg.sections) {
        out += "\nconfig " + s.type;
        if (!s.anonymous || names)
            out += " " + uci_quote(s.name);
        out += "\n";
        for (const uci_option &o : s.options) {
            if (o.type == UCI_TYPE_STRING) {
                out += "\toption " + o.name + " " + uci_quote(o.value) + "\n";
            } else {
                for (const std::string &v : o.values)
                    out += "\tlist " + o.name + " " + uci_quote(v) + "\n";
            }
        }
    }
    out += "\n";
    return out;
}
