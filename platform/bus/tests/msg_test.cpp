/*
 * Checks bus_msg as a container and its JSON text in both directions. Messages are built with the
 * bus_add and bus_open calls, printed by bus_msg_to_json and compared with the exact text, or
 * parsed by bus_msg_from_json and read back through the typed getters. The getters yield nullopt
 * for a missing or unfitting value, which the tests tell apart from a real one.
 */
#include "bus/msg.h"

#include <gtest/gtest.h>

namespace {

TEST(Msg, IndentedFormOfTheCommand)
{
    bus_msg b;
    // The value holds a backslash before each slash and a raw carriage return. Printing doubles
    // the backslash, leaves the slash alone and writes the return as \r.
    bus_add_string(b, "message", "[ { \"port\": \"\\/dev\\/ttyUSB3\", \"imei\": \"86\r\" } ]");
    bus_add_int(b, "n", -1);
    void *t = bus_open_table(b, "t");
    bus_add_bool(b, "on", false);
    void *a = bus_open_array(b, "list");
    // Elements of an array print without a name, whether the name given is null or empty.
    bus_add_string(b, nullptr, "x/y");
    bus_add_int(b, "", 2);
    bus_close_array(b, a);
    void *e = bus_open_array(b, "none");
    bus_close_array(b, e);
    bus_close_table(b, t);
    bus_add_u32(b, "after", 1);  // back at the top level
    EXPECT_EQ(bus_msg_to_json(b, true),
              "{\n"
              "\t\"message\": \"[ { \\\"port\\\": \\\"\\\\/dev\\\\/ttyUSB3\\\", \\\"imei\\\": \\\"86\\r\\\" } ]\",\n"
              "\t\"n\": -1,\n"
              "\t\"t\": {\n"
              "\t\t\"on\": false,\n"
              "\t\t\"list\": [\n"
              "\t\t\t\"x/y\",\n"
              "\t\t\t2\n"
              "\t\t],\n"
              "\t\t\"none\": [ ]\n"
              "\t},\n"
              "\t\"after\": 1\n"
              "}");
    EXPECT_EQ(bus_msg_to_json(bus_msg(), true), "{ }");
    EXPECT_TRUE(bus_msg_empty(bus_msg()));
    EXPECT_FALSE(bus_msg_empty(b));
}

TEST(Msg, ControlCharactersEscaped)
{
    bus_msg b;
    // The explicit length of 7 keeps the NUL and the z after it; a plain C string would end before
    // them.
    bus_add_string(b, "s", std::string("\x01\b\f\t\\\0z", 7));
    EXPECT_EQ(bus_msg_to_json(b, false), "{ \"s\": \"\\u0001\\b\\f\\t\\\\\\u0000z\" }");
}

TEST(Msg, ParsesOnlyOneObject)
{
    struct {
        const char *text;
        bool ok;
    } cases[] = {
        {"{}", true},     {" { \"a\": 1 } ", true}, {"{\"id\":\"1\"}", true}, {"", false},     {"[1]", false},
        {"\"s\"", false}, {"{\"a\":1} x", false},   {"{\"a\":", false},       {"{bad", false}, {"{} {}", false},
    };
    for (const auto &c : cases) {
        bus_msg m;
        EXPECT_EQ(bus_msg_from_json(c.text, m), c.ok) << c.text;
    }
    bus_msg m;
    ASSERT_TRUE(bus_msg_from_json("{\"i\": 5, \"big\": 9999999999, \"s\": \"x\", \"b\": true, \"d\": 1.5}", m));
    EXPECT_EQ(bus_get_int(m, "i"), 5);
    // 9999999999 is above the int32 maximum of 2147483647, so the getter gives nothing instead of
    // a clipped number.
    EXPECT_EQ(bus_get_int(m, "big"), std::nullopt);
    EXPECT_EQ(bus_get_bool(m, "b"), true);
    EXPECT_EQ(bus_get_string(m, "s"), "x");
    EXPECT_EQ(bus_get_string(m, "missing"), std::nullopt);
    EXPECT_EQ(bus_type_of(bus_get(m, "d", BUS_TYPE_UNSPEC)), BUS_TYPE_UNSPEC);
    EXPECT_FALSE(bus_msg_from_json(nullptr, m));
}

TEST(Msg, CopiesAreIndependent)
{
    bus_msg a;
    bus_add_string(a, "k", "v");
    bus_msg b = a;
    bus_add_string(b, "k2", "v2");
    EXPECT_EQ(bus_get_string(a, "k2"), std::nullopt);
    bus_msg c = std::move(b);
    EXPECT_EQ(bus_get_string(c, "k2"), "v2");
    // Initialising a filled message again empties it.
    bus_msg_init(c);
    EXPECT_TRUE(bus_msg_empty(c));
}

}  // namespace
