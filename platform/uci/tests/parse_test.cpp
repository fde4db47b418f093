// File grammar: what each kind of line gives, what malformed lines give, and
// the canonical text form.
#include <gtest/gtest.h>

#include "uci/uci.h"

namespace {

struct grammar_case {
    const char *what;
    const char *input;
    const char *canonical;  // export without header; null when a parse error is expected
    const char *reason;     // expected parse error reason
    int line;               // expected parse error line
};

const grammar_case grammar[] = {
    {"empty file", "", "\n", nullptr, 0},
    {"comments and blank lines only", "# a\n\n   # b\n\t\n", "\n", nullptr, 0},
    {"named and anonymous sections", "config a 'x'\nconfig b\n", "\nconfig a 'x'\n\nconfig b\n\n", nullptr, 0},
    {"bare, single and double quoted words", "config t n\noption a bare\noption b 'single q'\noption c \"double q\"\n",
     "\nconfig t 'n'\n\toption a 'bare'\n\toption b 'single q'\n\toption c 'double q'\n\n", nullptr, 0},
    {"quoted parts glue into one word", "config t\noption a 'x'\"y\"z\n", "\nconfig t\n\toption a 'xyz'\n\n", nullptr,
     0},
    {"escapes in double quotes and bare words", "config t\noption a \"q\\\"b\\\\\"\noption b x\\ y\n",
     "\nconfig t\n\toption a 'q\"b\\'\n\toption b 'x y'\n\n", nullptr, 0},
    {"backslash is literal inside single quotes", "config t\noption a 'c:\\dir'\n",
     "\nconfig t\n\toption a 'c:\\dir'\n\n", nullptr, 0},
    {"single quote written the platform way", "config t\noption a 'it'\\''s'\n",
     "\nconfig t\n\toption a 'it'\\''s'\n\n", nullptr, 0},
    {"value across a line end", "config t\noption a 'one\ntwo'\noption b c\n",
     "\nconfig t\n\toption a 'one\ntwo'\n\toption b 'c'\n\n", nullptr, 0},
    {"trailing comment and tabs", "\tconfig t 'n' # the section\n\t\toption a 'b'\t# why\n",
     "\nconfig t 'n'\n\toption a 'b'\n\n", nullptr, 0},
    {"hash inside a word or quotes is data", "config t\noption a 'x # y'\noption b c#d\n",
     "\nconfig t\n\toption a 'x # y'\n\toption b 'c#d'\n\n", nullptr, 0},
    {"list entries keep order", "config t\nlist l 'b'\nlist l 'a'\nlist l 'b'\n",
     "\nconfig t\n\tlist l 'b'\n\tlist l 'a'\n\tlist l 'b'\n\n", nullptr, 0},
    {"list after option extends it", "config t\noption l 'a'\nlist l 'b'\n",
     "\nconfig t\n\tlist l 'a'\n\tlist l 'b'\n\n", nullptr, 0},
    {"option after list replaces it", "config t\nlist l 'a'\noption l 'b'\n", "\nconfig t\n\toption l 'b'\n\n", nullptr,
     0},
    {"later option wins", "config t\noption a '1'\noption a '2'\n", "\nconfig t\n\toption a '2'\n\n", nullptr, 0},
    {"option without value is empty", "config t\noption a\n", "\nconfig t\n\toption a ''\n\n", nullptr, 0},
    {"second block of a named section adds to it",
     "config t 'n'\noption a '1'\nconfig t 'm'\nconfig t 'n'\noption b '2'\n",
     "\nconfig t 'n'\n\toption a '1'\n\toption b '2'\n\nconfig t 'm'\n\n", nullptr, 0},
    {"package line", "package p\nconfig t\n", "\nconfig t\n\n", nullptr, 0},
    {"carriage returns are blanks", "config t\r\noption a 'b'\r\n", "\nconfig t\n\toption a 'b'\n\n", nullptr, 0},
    {"shipped form: four-blank indent, blank line between sections",
     "config modem\n    option modem_id 'LTE1'\n\nconfig modem\n    option modem_id 'LTE2'\n",
     "\nconfig modem\n\toption modem_id 'LTE1'\n\nconfig modem\n\toption modem_id 'LTE2'\n\n", nullptr, 0},
    {"hyphen in a type", "config my-type\n", "\nconfig my-type\n\n", nullptr, 0},

    {"unknown keyword", "config t\nopt a b\n", nullptr, "invalid command", 2},
    {"option before any section", "option a b\nconfig t\n", nullptr,
     "option/list command found before the first section", 1},
    {"list before any section", "\n\nlist a b\n", nullptr, "option/list command found before the first section", 3},
    {"unterminated single quote", "config t\noption a 'abc\n", nullptr, "unterminated '", 3},
    {"unterminated double quote", "config t\noption a \"abc\n", nullptr, "unterminated \"", 3},
    {"too many words on an option", "config t\noption a b c\n", nullptr, "too many arguments", 2},
    {"too many words on a section", "config t n x\n", nullptr, "too many arguments", 1},
    {"section without type", "config\n", nullptr, "missing section type", 1},
    {"bad section name", "config t 'a.b'\n", nullptr, "invalid section name", 1},
    {"bad section type", "config 't y'\n", nullptr, "invalid section type", 1},
    {"bad option name", "config t\noption 'a-b' c\n", nullptr, "invalid option name", 2},
    {"option without name", "config t\noption\n", nullptr, "missing option name", 2},
};

TEST(UciGrammar, TableOfInputs)
{
    for (const grammar_case &c : grammar) {
        SCOPED_TRACE(c.what);
        uci_context_ptr ctx(uci_alloc_context());
        std::vector<uci_package *> out;
        int e = uci_import(ctx.get(), c.input, "p", &out, false);
        if (c.canonical) {
            ASSERT_EQ(e, UCI_OK) << uci_get_errorstr(ctx.get());
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(uci_export(ctx.get(), *out[0], false), c.canonical);
        } else {
            ASSERT_EQ(e, UCI_ERR_PARSE);
            EXPECT_EQ(ctx->parse_reason, c.reason);
            EXPECT_EQ(ctx->parse_line, c.line);
            EXPECT_TRUE(ctx->packages.empty());  // nothing half-parsed is kept
            EXPECT_EQ(uci_get_errorstr(ctx.get()).rfind("uci: Parse error (" + std::string(c.reason) + ") at line ", 0),
                      0u);
        }
    }
}

TEST(UciGrammar, MalformedImportLeavesLoadedPackageAlone)
{
    uci_context_ptr ctx(uci_alloc_context());
    ASSERT_EQ(uci_import(ctx.get(), "config t 'a'\noption x '1'\n", "p", nullptr, false), UCI_OK);
    EXPECT_EQ(uci_import(ctx.get(), "config t 'b'\noption x '2'\nbogus\n", "p", nullptr, true), UCI_ERR_PARSE);
    ASSERT_EQ(ctx->packages.size(), 1u);
    EXPECT_EQ(uci_export(ctx.get(), ctx->packages.front(), false), "\nconfig t 'a'\n\toption x '1'\n\n");
}

TEST(UciGrammar, NonStrictSkipsFaultyLines)
{
    uci_context_ptr ctx(uci_alloc_context());
    ctx->flags &= ~UCI_FLAG_STRICT;
    std::vector<uci_package *> out;
    ASSERT_EQ(uci_import(ctx.get(), "config t\noption a b c\nbogus\noption d 'e'\n", "p", &out, false), UCI_OK);
    EXPECT_EQ(uci_export(ctx.get(), *out[0], false), "\nconfig t\n\toption d 'e'\n\n");
}

TEST(UciGrammar, SeveralPackagesInOneStream)
{
    uci_context_ptr ctx(uci_alloc_context());
    std::vector<uci_package *> out;
    ASSERT_EQ(uci_import(ctx.get(), "package a\nconfig x\npackage b\nconfig y 'n'\n", "", &out, false), UCI_OK);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]->name, "a");
    EXPECT_EQ(out[1]->name, "b");
    EXPECT_EQ(uci_export(ctx.get(), *out[1], true), "package b\n\nconfig y 'n'\n\n");
}

// Values that a shell would treat as code are plain data here and survive a
// write and a read unchanged.
TEST(UciGrammar, HostileValuesRoundTrip)
{
    const std::string values[] = {
        "it's",           "\"double\"",    "$(reboot)", "`reboot`",       "a; reboot",
        "line1\nline2\n", "back\\slash\\", "'\\''",     "#not a comment", " lead and trail ",
        "tab\there",      "\\\n",          "",
    };
    uci_context_ptr ctx(uci_alloc_context());
    uci_package *p = nullptr;
    ASSERT_EQ(uci_import(ctx.get(), "config t 's'\n", "p", nullptr, false), UCI_OK);
    p = &ctx->packages.front();
    uci_section *s = p->find_section("s");
    int i = 0;
    for (const std::string &v : values) {
        uci_option o;
        o.name = "o" + std::to_string(i++);
        o.value = v;
        s->options.push_back(o);
    }
    uci_option l;
    l.name = "l";
    l.type = UCI_TYPE_LIST;
    l.values.assign(std::begin(values), std::end(values));
    s->options.push_back(l);
    std::string text = uci_export(ctx.get(), *p, false);

    uci_context_ptr ctx2(uci_alloc_context());
    std::vector<uci_package *> out;
    ASSERT_EQ(uci_import(ctx2.get(), text, "p", &out, false), UCI_OK) << uci_get_errorstr(ctx2.get());
    const uci_section *r = out[0]->find_section("s");
    ASSERT_NE(r, nullptr);
    i = 0;
    for (const std::string &v : values) {
        const uci_option *o = r->find_option("o" + std::to_string(i++));
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->value, v);
    }
    const uci_option *rl = r->find_option("l");
    ASSERT_NE(rl, nullptr);
    EXPECT_EQ(rl->values, l.values);
    EXPECT_EQ(uci_export(ctx2.get(), *out[0], false), text);
}

TEST(UciNames, AnonymousSections)
{
    // The third section of the shipped firewall, a zone.
    EXPECT_EQ(uci_anonymous_name(3, "zone"), "cfg03dc81");
    EXPECT_EQ(uci_anonymous_name(1, "ping_reboot"), "cfg01c21d");
    EXPECT_EQ(uci_anonymous_name(2, "reboot_instance"), "cfg0210a4");
    EXPECT_EQ(uci_anonymous_name(0x1ab, "zone"), "cfgabdc81");  // two hex digits only

    uci_context_ptr ctx(uci_alloc_context());
    std::vector<uci_package *> out;
    // Named sections count for the position too.
    ASSERT_EQ(uci_import(ctx.get(),
                         "config defaults\nconfig zone\noption name lan\nconfig zone\noption name wan\n"
                         "config rule 'r'\nconfig zone\n",
                         "firewall", &out, false),
              UCI_OK);
    std::vector<std::string> names;
    for (const uci_section &s : out[0]->sections)
        names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"cfg01e63d", "cfg02dc81", "cfg03dc81", "r", "cfg05dc81"}));
    EXPECT_EQ(uci_get_value(ctx.get(), "firewall.cfg03dc81.name"), "wan");
    EXPECT_EQ(uci_get_value(ctx.get(), "firewall.@zone[1].name"), "wan");
    EXPECT_EQ(uci_get_value(ctx.get(), "firewall.@zone[-1]"), "zone");
    EXPECT_EQ(uci_get_value(ctx.get(), "firewall.@zone[3]"), std::nullopt);
    EXPECT_EQ(uci_get_value(ctx.get(), "firewall.@zone[-4]"), std::nullopt);

    // A new section continues the count, and never takes a name in use.
    uci_section *s = nullptr;
    ASSERT_EQ(uci_add_section(ctx.get(), out[0], "zone", &s), UCI_OK);
    EXPECT_EQ(s->name, "cfg06dc81");
    EXPECT_TRUE(s->anonymous);
}

}  // namespace
