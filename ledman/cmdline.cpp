#include "cmdline.h"

#include <cstring>

namespace {

struct cli_option {
    char short_name;
    const char *long_name;
    bool takes_value;
    const char *help;
};

const cli_option options[] = {
    {'h', "help", false, "show this help message and exit"},
    {'p', "path", true, "Path to configuration file"},
};

const char *const usage_name = "led [options]";
const char *const description = "\nLED Daemon\n";
const char *const epilog = "\n";

// "-h, --help" or "-p, --path=<str>": the option text without the indent.
std::string option_text(const cli_option &o)
{
    std::string text;
    if (o.short_name) {
        text += '-';
        text += o.short_name;
    }
    if (o.short_name && o.long_name)
        text += ", ";
    if (o.long_name) {
        text += "--";
        text += o.long_name;
    }
    if (o.takes_value)
        text += "=<str>";
    return text;
}

// Every option's text length rounded up to a multiple of 4, the longest of
// them, plus 4; the help texts start two columns after that.
size_t option_width()
{
    size_t width = 0;
    for (const cli_option &o : options) {
        size_t len = option_text(o).size();
        len = (len + 3) / 4 * 4;
        if (len > width)
            width = len;
    }
    return width + 4;
}

}  // namespace

void print_usage(FILE *out)
{
    fprintf(out, "Usage: %s\n", usage_name);
    fprintf(out, "%s\n", description);
    fputc('\n', out);
    size_t column = option_width() + 2;
    for (const cli_option &o : options) {
        std::string text = "    " + option_text(o);
        while (text.size() < column)
            text += ' ';
        fprintf(out, "%s%s\n", text.c_str(), o.help);
    }
    fprintf(out, "%s\n", epilog);
}

int parse_args(int argc, char *const argv[], FILE *out, FILE *err, std::optional<std::string> *path)
{
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] != '-' || arg[1] == '\0')
            continue;
        if (strcmp(arg, "--") == 0)
            break;
        if (arg[1] == '-') {
            const char *name = arg + 2;
            const char *eq = strchr(name, '=');
            size_t len = eq ? size_t(eq - name) : strlen(name);
            if (len == 4 && strncmp(name, "help", 4) == 0) {
                print_usage(out);
                return 0;
            }
            if (len == 4 && strncmp(name, "path", 4) == 0) {
                if (eq) {
                    *path = eq + 1;
                } else if (i + 1 < argc) {
                    *path = argv[++i];
                } else {
                    fprintf(err, "error: option `--%s` %s\n", "path", "requires a value");
                    return 1;
                }
                continue;
            }
        } else if (arg[1] == 'h') {
            print_usage(out);
            return 0;
        } else if (arg[1] == 'p') {
            if (arg[2] != '\0') {
                *path = arg + 2;
            } else if (i + 1 < argc) {
                *path = argv[++i];
            } else {
                fprintf(err, "error: option `-%c` %s\n", 'p', "requires a value");
                return 1;
            }
            continue;
        }
        fprintf(err, "error: unknown option `%s`\n", arg);
        print_usage(out);
        return 1;
    }
    if (*path)
        fprintf(out, "path: %s\n", (*path)->c_str());
    return -1;
}
