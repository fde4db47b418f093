/*
 * Checks the framing and decoding layer on byte strings alone, with no socket involved. A frame is
 * a length header followed by a JSON body: wire_next_frame cuts frames out of a buffer and
 * advances a position, and wire_decode turns one body into a wire_msg after checking the fields
 * its op needs. Method tables and name patterns, which travel inside such messages, are covered at
 * the end.
 */
#include "wire.h"

#include <gtest/gtest.h>

namespace {

// The header is four bytes, highest first, and counts the body without itself: a body of 300 bytes
// gets 00 00 01 2C.
std::string framed(const std::string &body)
{
    std::string f(4, '\0');
    f[0] = char(body.size() >> 24);
    f[1] = char(body.size() >> 16);
    f[2] = char(body.size() >> 8);
    f[3] = char(body.size());
    return f + body;
}

TEST(Wire, SplitsFramesAcrossReads)
{
    json_ptr m(wire_new("lookup", 7));
    std::string two = wire_encode(m.get()) + wire_encode(m.get());
    // Cuts the stream at every byte, inside headers and bodies alike. Both frames are the same, so
    // the first one ends at exactly half the length: below half none is whole, from half on one,
    // and at the full length two.
    for (size_t cut = 0; cut <= two.size(); cut++) {
        std::string in = two.substr(0, cut);
        size_t pos = 0;
        std::string_view frame;
        int whole = 0;
        while (wire_next_frame(in, &pos, &frame) == WIRE_FRAME) {
            wire_msg msg;
            ASSERT_TRUE(wire_decode(frame, &msg));
            EXPECT_EQ(msg.op, WIRE_LOOKUP);
            EXPECT_EQ(msg.seq, 7u);
            whole++;
        }
        EXPECT_EQ(whole, cut == two.size() ? 2 : cut >= two.size() / 2 ? 1 : 0) << cut;
    }
}

TEST(Wire, RefusesBadLengths)
{
    size_t pos = 0;
    std::string_view frame;
    EXPECT_EQ(wire_next_frame(std::string("\0\0\0\0", 4), &pos, &frame), WIRE_BAD);
    // These bytes announce 0x110000, or 1114112, bytes. The length is refused from the header
    // alone, before a body arrives, and the position does not move.
    EXPECT_EQ(wire_next_frame(std::string("\x00\x11\x00\x00", 4), &pos, &frame), WIRE_BAD);
    EXPECT_EQ(pos, 0u);
}

TEST(Wire, DecodeChecksEachOp)
{
    // Most refused bodies differ from a good one in a single point: a field left out, a wrong JSON
    // type, a negative id or a NUL inside a name. The seq 4294967296 is 2^32, one more than 32
    // bits hold.
    struct {
        const char *body;
        bool ok;
    } cases[] = {
        {R"({"op":"hello","seq":0})", true},
        {R"({"op":"add","seq":1,"name":"x","methods":[]})", true},
        {R"({"op":"add","seq":1,"name":"x"})", false},
        {R"({"op":"add","seq":1,"name":"x\u0000y","methods":[]})", false},
        {R"({"op":"remove","seq":1,"id":3})", true},
        {R"({"op":"remove","seq":1,"id":-3})", false},
        {R"({"op":"lookup","seq":1})", true},
        {R"({"op":"invoke","seq":1,"id":1,"method":"m","data":{}})", true},
        {R"({"op":"invoke","seq":1,"id":1,"method":"m","data":[]})", false},
        {R"({"op":"invoke","seq":1,"id":1,"data":{}})", false},
        {R"({"op":"data","seq":1,"data":{"a":1}})", true},
        {R"({"op":"data","seq":1})", false},
        {R"({"op":"status","seq":1,"status":7})", true},
        {R"({"op":"status","seq":1,"status":"7"})", false},
        {R"({"op":"status","seq":4294967296,"status":0})", false},
        {R"({"op":"nope","seq":1})", false},
        {R"({"seq":1})", false},
        {R"([1,2])", false},
        {R"({"op":"hello","seq":0} trailing)", false},
        {"not json", false},
    };
    for (const auto &c : cases) {
        wire_msg m;
        EXPECT_EQ(wire_decode(c.body, &m), c.ok) << c.body;
    }
    std::string f = framed(R"({"op":"invoke","seq":9,"id":2,"method":"status","data":{"k":"v"},"timeout":5000})");
    size_t pos = 0;
    std::string_view frame;
    ASSERT_EQ(wire_next_frame(f, &pos, &frame), WIRE_FRAME);
    wire_msg m;
    ASSERT_TRUE(wire_decode(frame, &m));
    EXPECT_EQ(m.op, WIRE_INVOKE);
    EXPECT_EQ(m.seq, 9u);
    EXPECT_EQ(m.id, 2u);
    EXPECT_STREQ(m.method, "status");
    EXPECT_EQ(m.timeout, 5000);
}

TEST(Wire, MethodTablesAndPatterns)
{
    // Sends a table to its wire form and back; names, types and the order of the policy entries
    // must survive.
    std::vector<bus_method> methods = {{"status", nullptr, {}},
                                       {"set", nullptr, {{"name", BUS_TYPE_STRING}, {"n", BUS_TYPE_INT32}}}};
    json_ptr w(wire_methods(methods));
    std::vector<bus_method> back = wire_parse_methods(w.get());
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].name, "set");
    ASSERT_EQ(back[1].policy.size(), 2u);
    EXPECT_EQ(back[1].policy[0].name, "name");
    EXPECT_EQ(back[1].policy[0].type, BUS_TYPE_STRING);
    EXPECT_EQ(back[1].policy[1].type, BUS_TYPE_INT32);
    // A null pattern matches any name, a trailing star matches by prefix, and other patterns must
    // equal the whole name.
    EXPECT_TRUE(wire_name_matches(nullptr, "a"));
    EXPECT_TRUE(wire_name_matches("net*", "network.interface"));
    EXPECT_FALSE(wire_name_matches("net", "network"));
    EXPECT_TRUE(wire_name_matches("network", "network"));
}

}  // namespace
