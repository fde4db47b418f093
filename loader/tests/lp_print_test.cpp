// The print engine and console output on the host: the UART and the stop
// are replaced by a capture and a jump back into the test.
#include <csetjmp>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json-c/json.h>

#include "console.h"
#include "lp_print.h"

namespace {

std::string wire;
std::jmp_buf stop_point;
bool stopped;

// Runs fn; returns true if it ended in the loader's stop.
template <typename Fn>
bool run_to_stop(Fn fn)
{
    wire.clear();
    stopped = false;
    if (setjmp(stop_point) == 0)
        fn();
    return stopped;
}

// A text of the case table: a string, or pieces of strings and [string, count].
std::string expand(json_object *text)
{
    if (text == nullptr)
        return {};
    if (json_object_is_type(text, json_type_string))
        return std::string(json_object_get_string(text), json_object_get_string_len(text));
    std::string out;
    for (size_t i = 0; i < json_object_array_length(text); i++) {
        json_object *piece = json_object_array_get_idx(text, i);
        if (json_object_is_type(piece, json_type_array)) {
            std::string s = expand(json_object_array_get_idx(piece, 0));
            int n = json_object_get_int(json_object_array_get_idx(piece, 1));
            for (int k = 0; k < n; k++)
                out += s;
        } else {
            out += expand(piece);
        }
    }
    return out;
}

struct PrintArg {
    bool is_text;
    int64_t value;
    std::string text;
};

struct PrintCase {
    std::string name;
    std::string format;
    std::vector<PrintArg> args;
    std::string expected;
    bool fatal;
};

std::vector<PrintCase> load_cases()
{
    std::ifstream in(LOADER_PRINT_CASES);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<PrintCase> cases;
    json_object *root = json_tokener_parse(text.str().c_str());
    if (root == nullptr)
        return cases;
    json_object *list = json_object_object_get(root, "cases");
    for (size_t i = 0; i < json_object_array_length(list); i++) {
        json_object *c = json_object_array_get_idx(list, i);
        PrintCase pc;
        pc.format = expand(json_object_object_get(c, "format"));
        pc.name = "case " + std::to_string(i) + " \"" + pc.format.substr(0, 40) + "\"";
        pc.expected = expand(json_object_object_get(c, "expected"));
        json_object *fatal = json_object_object_get(c, "fatal");
        pc.fatal = fatal != nullptr && json_object_get_boolean(fatal);
        json_object *args = json_object_object_get(c, "args");
        for (size_t k = 0; k < json_object_array_length(args); k++) {
            json_object *a = json_object_array_get_idx(args, k);
            if (json_object_is_type(a, json_type_int))
                pc.args.push_back({false, json_object_get_int64(a), {}});
            else
                pc.args.push_back({true, 0, expand(a)});
        }
        cases.push_back(pc);
    }
    json_object_put(root);
    return cases;
}

// The argument words: numbers as 32-bit words, texts by address.
std::vector<lp_word> words_of(const PrintCase &pc)
{
    std::vector<lp_word> words;
    for (const auto &a : pc.args) {
        if (a.is_text)
            words.push_back(reinterpret_cast<lp_word>(a.text.c_str()));
        else
            words.push_back(static_cast<uint32_t>(a.value));
    }
    words.resize(words.size() + 8, 0);  // spare words, as the emulator passes
    return words;
}

}  // namespace

extern "C" void uart_put_char(char c)
{
    wire.push_back(c);
}

extern "C" void loader_stop()
{
    stopped = true;
    std::longjmp(stop_point, 1);
}

TEST(loader_print, case_table)
{
    std::vector<PrintCase> cases = load_cases();
    ASSERT_GT(cases.size(), 40u) << LOADER_PRINT_CASES;
    for (const auto &pc : cases) {
        std::vector<lp_word> words = words_of(pc);
        bool s = run_to_stop([&] { lp_Print(pc.format.c_str(), words.data()); });
        std::string want = pc.expected + (pc.fatal ? "fatal error in lp_Print!" : "");
        EXPECT_EQ(s, pc.fatal) << pc.name;
        EXPECT_EQ(wire, want) << pc.name;
    }
}

TEST(loader_print, console_write_line_ends_and_end_call)
{
    struct {
        std::string bytes;
        std::string wire;
    } table[] = {
        {"a\nb\n", "a\n\rb\n\r"},
        {"\n\n", "\n\r\n\r"},
        {"\r\n", "\r\n\r"},
        {std::string(1, '\0'), ""},                        // the end-of-format call
        {std::string("\0\0", 2), std::string("\0\0", 2)},  // real NUL bytes in a field
        {"", ""},
    };
    for (const auto &t : table) {
        wire.clear();
        console_write(0, t.bytes.data(), static_cast<uint32_t>(t.bytes.size()));
        EXPECT_EQ(wire, t.wire);
    }
}

TEST(loader_print, format_number_fields)
{
    struct {
        uint32_t value, base;
        int negative;
        uint32_t width;
        int left;
        char pad;
        int upper;
        const char *field;
    } table[] = {
        {42, 10, 1, 5, 0, ' ', 0, "  -42"},          {42, 10, 1, 5, 0, '0', 0, "-0042"},
        {42, 10, 1, 5, 1, '0', 0, "-42  "},          {0, 16, 0, 0, 0, ' ', 0, "0"},
        {0xabcdef, 16, 0, 8, 0, '0', 1, "00ABCDEF"}, {2147483648u, 10, 1, 0, 0, ' ', 0, "-2147483648"},
        {255, 2, 0, 3, 0, ' ', 0, "11111111"},       {8, 8, 0, 256, 1, ' ', 0, nullptr},
    };
    for (const auto &t : table) {
        char buffer[LP_MAX_FIELD];
        uint32_t n = lp_FormatNumber(buffer, t.value, t.base, t.negative, t.width, t.left, t.pad, t.upper);
        std::string want = t.field ? t.field : "10" + std::string(254, ' ');
        EXPECT_EQ(std::string(buffer, n), want);
    }
}

TEST(loader_print, fatal_message_is_exact_and_nothing_after)
{
    std::string format = std::string(257, 'x') + "%d";
    lp_word args[] = {1};
    EXPECT_TRUE(run_to_stop([&] { lp_Print(format.c_str(), args); }));
    EXPECT_EQ(wire, "fatal error in lp_Print!");
    EXPECT_EQ(wire.size(), 24u);
}
