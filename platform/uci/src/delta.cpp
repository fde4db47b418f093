// Text form of pending changes: one change per line in the save file of the
// package, "<prefix>pkg.section[.option][='value']".
#include "internal.h"

namespace {

// Zero stands for a plain change, which is written without a mark. The marks must agree with the
// switch in uci_parse_delta, or a saved line comes back as another kind of change.
char prefix_of(uci_command c)
{
    switch (c) {
    case UCI_CMD_ADD:
        return '+';
    case UCI_CMD_REMOVE:
        return '-';
    case UCI_CMD_RENAME:
        return '@';
    case UCI_CMD_REORDER:
        return '^';
    case UCI_CMD_LIST_ADD:
        return '|';
    case UCI_CMD_LIST_DEL:
        return '~';
    case UCI_CMD_CHANGE:
        break;
    }
    return 0;
}

}  // namespace

std::string uci_delta_line(const std::string &pkg, const uci_delta &d)
{
    std::string out;
    if (char c = prefix_of(d.cmd))
        out += c;
    out += pkg + "." + d.section;
    if (!d.option.empty())
        out += "." + d.option;
    // has_value decides here, not the text, so an empty value is still written. Quoting keeps a
    // value with blanks inside the single word that uci_parse_delta accepts.
    if (d.has_value)
        out += "=" + uci_quote(d.value);
    out += "\n";
    return out;
}

void uci_parse_delta(const std::string &text, const std::string &pkg, std::vector<uci_delta> &out)
{
    uci_reader r(text);
    std::vector<std::string> words;
    while (!r.at_end()) {
        if (!uci_read_line(r, words) || words.size() != 1)
            continue;
        std::string w = words[0];
        uci_delta d;
        d.cmd = UCI_CMD_CHANGE;
        switch (w[0]) {
        case '+':
            d.cmd = UCI_CMD_ADD;
            break;
        case '-':
            d.cmd = UCI_CMD_REMOVE;
            break;
        case '@':
            d.cmd = UCI_CMD_RENAME;
            break;
        case '^':
            d.cmd = UCI_CMD_REORDER;
            break;
        case '|':
            d.cmd = UCI_CMD_LIST_ADD;
            break;
        case '~':
            d.cmd = UCI_CMD_LIST_DEL;
            break;
        default:
            break;
        }
        if (d.cmd != UCI_CMD_CHANGE)
            w.erase(0, 1);
        // The first '=' ends the path, so "net.lan.opt=a=b" gives the path "net.lan.opt" and the
        // value "a=b". Without '=', find returns npos and substr takes the whole word as the path.
        size_t eq = w.find('=');
        std::string path = w.substr(0, eq);
        if (eq != std::string::npos) {
            d.has_value = true;
            d.value = w.substr(eq + 1);
        }
        size_t dot1 = path.find('.');
        if (dot1 == std::string::npos || path.substr(0, dot1) != pkg)
            continue;
        std::string rest = path.substr(dot1 + 1);
        // With "lan.opt", dot2 is 3, the section is "lan" and the option "opt". With "lan" alone,
        // dot2 is npos and the option stays empty, which marks a change to the section itself.
        size_t dot2 = rest.find('.');
        d.section = rest.substr(0, dot2);
        if (dot2 != std::string::npos)
            d.option = rest.substr(dot2 + 1);
        if (!uci_validate_name(d.section) || (dot2 != std::string::npos && !uci_validate_name(d.option)))
            continue;
        // Removal can do with a bare path; the other kinds carry a type, name, position or text in
        // the value.
        bool needs_value = d.cmd != UCI_CMD_REMOVE;
        if (needs_value && !d.has_value)
            continue;
        // Adding and reordering act on whole sections, while the list changes below need an option
        // to act on.
        if ((d.cmd == UCI_CMD_ADD || d.cmd == UCI_CMD_REORDER) && !d.option.empty())
            continue;
        if ((d.cmd == UCI_CMD_LIST_ADD || d.cmd == UCI_CMD_LIST_DEL) && d.option.empty())
            continue;
        out.push_back(std::move(d));
    }
}
