// The LED rules, the change detection and the attribute writes, against
// LED directories made of plain files.
#include "led_fixture.h"

#include <sys/stat.h>

namespace {

using attrs = std::map<std::string, std::string>;

const attrs solid_off = {{"trigger", "none\n"}, {"brightness", "0\n"}};
const attrs solid_on = {{"trigger", "none\n"}, {"brightness", "1\n"}};
attrs timer(int on, int off)
{
    return {{"trigger", "timer\n"}, {"delay_on", std::to_string(on) + "\n"}, {"delay_off", std::to_string(off) + "\n"}};
}

struct rule_case {
    int code;
    const char *data;      // null: key missing
    const char *net_type;  // JSON text of the value; null: key missing
    attrs signal;          // what the signal LED gets written; {} = nothing
    attrs network;
};

class RuleTable : public LedFixture {
protected:
    // Puts both LEDs of LTE1 in a state that no rule produces, so that every
    // outcome of a rule is a change and shows in the files.
    void preset()
    {
        led_set_timer(signal_led_for("LTE1"), 123, 456);
        led_set_timer(network_led_for("LTE1"), 123, 456);
        reset();
    }
};

TEST_F(RuleTable, SignalAndNetworkLedFollowTheEntry)
{
    configure_two_modems();
    const rule_case cases[] = {
        // registration code and radio technology -> signal LED
        {0, "disconnected", "", solid_off, solid_off},
        {3, "disconnected", "", solid_off, solid_off},
        {4, "disconnected", "", solid_off, solid_off},
        {2, "disconnected", "", timer(500, 500), solid_off},
        {1, "connected", "\\\"FDD LTE\\\"", solid_on, solid_on},
        {1, "connected", " \\\"TDD LTE\\\"", solid_on, solid_on},
        {1, "connected", "\\\"WCDMA\\\"", timer(5000, 1000), solid_on},
        {1, "connected", "\\\"HSPA+\\\"", timer(5000, 1000), solid_on},
        {1, "connected", "\\\"GSM\\\"", timer(2000, 1000), solid_on},
        {1, "connected", "\\\"EDGE\\\"", timer(2000, 1000), solid_on},
        {1, "connected", "LTE", timer(2000, 1000), solid_on},
        {1, "connected", "", timer(2000, 1000), solid_on},
        {1, "connected", nullptr, timer(2000, 1000), solid_on},
        {1, "connected", "NONE", solid_on, solid_on},
        {1, "connected", "fdd lte", timer(2000, 1000), solid_on},
        // roaming: same signal LED, blinking network LED when connected
        {5, "connected", "\\\"FDD LTE\\\"", solid_on, timer(2000, 1000)},
        {5, "connected", "\\\"WCDMA\\\"", timer(5000, 1000), timer(2000, 1000)},
        {5, "disconnected", "\\\"FDD LTE\\\"", solid_on, solid_off},
        // codes outside the table leave the signal LED alone
        {6, "connected", "\\\"FDD LTE\\\"", {}, solid_on},
        {-1, "disconnected", "\\\"FDD LTE\\\"", {}, solid_off},
        // data state -> network LED
        {1, "", "\\\"FDD LTE\\\"", solid_on, {}},
        {1, "unknown", "\\\"FDD LTE\\\"", solid_on, {}},
        {1, nullptr, "\\\"FDD LTE\\\"", solid_on, solid_off},
    };
    for (const rule_case &c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + " data " + (c.data ? c.data : "(missing)") + " net_type " +
                     (c.net_type ? c.net_type : "(missing)"));
        preset();
        handle_status_text(("[ " + entry("LTE1", c.code, c.data, c.net_type) + " ]").c_str());
        EXPECT_EQ(written("sig1"), c.signal);
        EXPECT_EQ(written("net1"), c.network);
        EXPECT_EQ(written("sig2"), attrs{});
        EXPECT_EQ(written("net2"), attrs{});
    }
}

TEST_F(RuleTable, NullDataConnectivityTurnsTheNetworkLedOff)
{
    configure_two_modems();
    preset();
    handle_status_text("[ { \"device\": \"LTE1\", \"registration_code\": 6, \"data_connectivity\": null } ]");
    EXPECT_EQ(written("net1"), solid_off);
    EXPECT_EQ(written("sig1"), attrs{});
}

TEST_F(RuleTable, MessagesOfTheSignalRules)
{
    configure_two_modems();
    std::string out = stdout_of([] { handle_status_text(("[ " + entry("LTE1", 2, "", "") + " ]").c_str()); });
    std::string sig = led("sig1");
    EXPECT_NE(out.find("LED timer " + sig + " status 500: 500 changed\nChanging led " + sig +
                       "\nSignal is searching, blinking led " + sig + "\n"),
              std::string::npos)
        << out;

    out = stdout_of([] { handle_status_text(("[ " + entry("LTE1", 1, "", "\\\"FDD LTE\\\"") + " ]").c_str()); });
    EXPECT_NE(out.find("Signal LED turning on" + sig + "\nLED " + sig + " status 1 changed\n"), std::string::npos)
        << out;

    out = stdout_of([] { handle_status_text(("[ " + entry("LTE1", 3, "", "") + " ]").c_str()); });
    EXPECT_NE(out.find("LED " + sig + " status 0 changed\nSignal is diconnected, turning off led " + sig + "\n"),
              std::string::npos)
        << out;

    out = stdout_of([] { handle_status_text(("[ " + entry("LTE1", 7, "", "") + " ]").c_str()); });
    EXPECT_EQ(out.find(sig), std::string::npos) << out;
}

class Changes : public LedFixture {};

TEST_F(Changes, RightAfterStartOffWritesNothingButTheMessageComesEveryPoll)
{
    configure_two_modems();
    std::string list = "[ " + entry("LTE1", 0, "disconnected", "") + ", " + entry("LTE2", 0, "disconnected", "") + " ]";
    for (int poll = 0; poll < 2; poll++) {
        std::string out = stdout_of([&] { handle_status_text(list.c_str()); });
        EXPECT_NE(out.find("Signal is diconnected, turning off led " + led("sig1") + "\n"), std::string::npos);
        EXPECT_NE(out.find("Signal is diconnected, turning off led " + led("sig2") + "\n"), std::string::npos);
        EXPECT_EQ(out.find("changed"), std::string::npos) << out;
        for (const char *name : {"sig1", "net1", "sig2", "net2"})
            EXPECT_EQ(written(name), attrs{}) << name;
    }
}

TEST_F(Changes, SameStateIsWrittenOnceAndAnotherBlinkPairRewritesAllThree)
{
    configure_two_modems();
    std::string searching = "[ " + entry("LTE1", 2, "connected", "") + " ]";
    handle_status_text(searching.c_str());
    EXPECT_EQ(written("sig1"), timer(500, 500));
    EXPECT_EQ(written("net1"), solid_on);
    reset();
    std::string out = stdout_of([&] { handle_status_text(searching.c_str()); });
    EXPECT_EQ(written("sig1"), attrs{});
    EXPECT_EQ(written("net1"), attrs{});
    EXPECT_EQ(out.find("changed"), std::string::npos) << out;

    handle_status_text(("[ " + entry("LTE1", 1, "connected", "\\\"GSM\\\"") + " ]").c_str());
    EXPECT_EQ(written("sig1"), timer(2000, 1000));
    EXPECT_EQ(written("net1"), attrs{});
    reset();
    // Same blink pair from another rule (roaming network LED vs. 2G signal):
    // the record holds the pair, not the rule.
    handle_status_text(("[ " + entry("LTE1", 5, "connected", "\\\"GPRS\\\"") + " ]").c_str());
    EXPECT_EQ(written("sig1"), attrs{});
    EXPECT_EQ(written("net1"), timer(2000, 1000));
    reset();
    handle_status_text(("[ " + entry("LTE1", 0, "disconnected", "") + " ]").c_str());
    EXPECT_EQ(written("sig1"), solid_off);
    EXPECT_EQ(written("net1"), solid_off);
}

TEST_F(Changes, TheLastEntryForADeviceWins)
{
    configure_two_modems();
    handle_status_text(
        ("[ " + entry("LTE1", 2, "connected", "") + ", " + entry("LTE1", 1, "disconnected", "\\\"WCDMA\\\"") + " ]")
            .c_str());
    EXPECT_EQ(written("sig1")["delay_on"], "5000\n");
    EXPECT_EQ(written("net1"), solid_off);  // on, then off again
    EXPECT_EQ(network_led_for("LTE1")->mode, LED_MODE_OFF);
}

class Failures : public LedFixture {};

TEST_F(Failures, AMissingDirectoryIsSkippedRecordedAndTriedAgainOnlyForAnotherState)
{
    configure_two_modems();
    fs::remove_all(dir / "leds" / "sig2");
    std::string list = "[ " + entry("LTE1", 2, "connected", "") + ", " + entry("LTE2", 2, "connected", "") + " ]";
    std::string out = stdout_of([&] { handle_status_text(list.c_str()); });
    EXPECT_NE(out.find("Failed to write timer to " + led("sig2") + "/trigger"), std::string::npos) << out;
    EXPECT_EQ(out.find("delay_on"), std::string::npos) << out;  // the rest of that update is skipped
    EXPECT_FALSE(fs::exists(dir / "leds" / "sig2"));            // nothing is created
    EXPECT_EQ(signal_led_for("LTE2")->mode, LED_MODE_TIMER);
    EXPECT_EQ(written("sig1"), timer(500, 500));  // the other LEDs work
    EXPECT_EQ(written("net2"), solid_on);

    out = stdout_of([&] { handle_status_text(list.c_str()); });
    EXPECT_EQ(out.find("Failed"), std::string::npos) << out;  // not retried

    make_led("sig2");
    handle_status_text(("[ " + entry("LTE2", 1, "connected", "\\\"FDD LTE\\\"") + " ]").c_str());
    EXPECT_EQ(written("sig2"), solid_on);
}

TEST_F(Failures, ARefusedTriggerStopsTheUpdate)
{
    configure_two_modems();
    fs::remove(dir / "leds" / "sig1" / "trigger");
    fs::create_directory(dir / "leds" / "sig1" / "trigger");  // open for writing fails: EISDIR
    handle_status_text(("[ " + entry("LTE1", 1, "connected", "\\\"FDD LTE\\\"") + " ]").c_str());
    EXPECT_EQ(written("sig1"), attrs{});  // brightness not written either
    EXPECT_EQ(signal_led_for("LTE1")->mode, LED_MODE_ON);
    handle_status_text(("[ " + entry("LTE1", 1, "connected", "\\\"GSM\\\"") + " ]").c_str());
    EXPECT_EQ(written("sig1"), attrs{});  // delays not written
    const led_state *s = signal_led_for("LTE1");
    EXPECT_EQ(s->mode, LED_MODE_TIMER);
    EXPECT_EQ(s->delay_on, 2000);
    EXPECT_EQ(s->delay_off, 1000);
}

TEST_F(Failures, AMissingDelayAttributeSkipsTheOffTime)
{
    configure_two_modems();
    fs::remove(dir / "leds" / "net1" / "delay_on");
    handle_status_text(("[ " + entry("LTE1", 5, "connected", "\\\"FDD LTE\\\"") + " ]").c_str());
    EXPECT_EQ(written("net1"), (attrs{{"trigger", "timer\n"}}));
    EXPECT_FALSE(fs::exists(dir / "leds" / "net1" / "delay_on"));
}

class Replies : public LedFixture {};

TEST_F(Replies, MalformedRepliesChangeNoLed)
{
    configure_two_modems();
    struct {
        const char *reply;    // the reply table
        const char *message;  // what is printed
    } cases[] = {
        {"{}", "No data received\n"},
        {"{\"message\": 5}", "No data received\n"},
        {"{\"message\": [1]}", "No data received\n"},
        {"{\"msg\": \"[ ]\"}", "No data received\n"},
        {"{\"message\": \"[ { \\\"device\\\": \"}",
         "Callback received:< [ { \"device\":  >\nUnable to parse response correctly\n"},
        {"{\"message\": \"\"}", "Callback received:<  >\nUnable to parse response correctly\n"},
        {"{\"message\": \"[ ]\"}", "Callback received:< [ ] >\n"},
        {"{\"message\": \"{ \\\"device\\\": \\\"LTE1\\\", \\\"registration_code\\\": 1 }\"}",
         "Callback received:< { \"device\": \"LTE1\", \"registration_code\": 1 } >\n"},
        {"{\"message\": \"[ 1, \\\"LTE1\\\", null, [ ] ]\"}", "Callback received:< [ 1, \"LTE1\", null, [ ] ] >\n"},
        {"{\"message\": \"[ { \\\"registration_code\\\": 1, \\\"data_connectivity\\\": \\\"connected\\\" } ]\"}",
         "Callback received:< [ { \"registration_code\": 1, \"data_connectivity\": \"connected\" } ] >\n"},
        {"{\"message\": \"[ { \\\"device\\\": \\\"LTE3\\\", \\\"registration_code\\\": 1 } ]\"}",
         "Callback received:< [ { \"device\": \"LTE3\", \"registration_code\": 1 } ] >\n"},
        {"{\"message\": \"[ { \\\"device\\\": \\\"lte1\\\", \\\"registration_code\\\": 1 } ]\"}",
         "Callback received:< [ { \"device\": \"lte1\", \"registration_code\": 1 } ] >\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        bus_msg msg;
        ASSERT_TRUE(bus_msg_from_json(c.reply, msg));
        std::string out = stdout_of([&] { on_status_reply(msg); });
        EXPECT_EQ(out, c.message);
        for (const char *name : {"sig1", "net1", "sig2", "net2"})
            EXPECT_EQ(written(name), attrs{}) << name;
    }
}

class Lookup : public LedFixture {};

TEST_F(Lookup, TheFirstSectionOfAModemIdWins)
{
    configure("config modem\n    option modem_id 'LTE1'\n    option signal_led '" + led("sig1") +
              "'\n    option network_led '" + led("net1") +
              "'\n\n"
              "config modem\n    option modem_id 'LTE1'\n    option signal_led '" +
              led("sig2") + "'\n    option network_led '" + led("net2") + "'\n");
    handle_status_text(("[ " + entry("LTE1", 1, "connected", "\\\"FDD LTE\\\"") + " ]").c_str());
    EXPECT_EQ(written("sig1"), solid_on);
    EXPECT_EQ(written("net1"), solid_on);
    EXPECT_EQ(written("sig2"), attrs{});
    EXPECT_EQ(written("net2"), attrs{});
}

// A section without a signal LED leaves its table record without a
// directory; the LEDs configured after it still work.
TEST_F(Lookup, ARecordWithoutDirectoryHidesNoLaterLed)
{
    configure("config modem\n    option modem_id 'LTE1'\n    option network_led '" + led("net1") +
              "'\n\n"
              "config modem\n    option modem_id 'LTE2'\n    option signal_led '" +
              led("sig2") + "'\n    option network_led '" + led("net2") + "'\n");
    EXPECT_EQ(led_table[0].dir, nullptr);
    handle_status_text(
        ("[ " + entry("LTE1", 2, "connected", "") + ", " + entry("LTE2", 2, "connected", "") + " ]").c_str());
    EXPECT_EQ(written("sig1"), attrs{});
    EXPECT_EQ(written("net1"), solid_on);
    EXPECT_EQ(written("sig2"), timer(500, 500));
    EXPECT_EQ(written("net2"), solid_on);
}

TEST_F(Lookup, AFifthModemDrivesNoLed)
{
    std::string text;
    for (int k = 1; k <= 5; k++) {
        std::string n = std::to_string(k);
        make_led("s" + n);
        make_led("n" + n);
        text += "config modem\n    option modem_id 'M" + n + "'\n    option signal_led '" + led("s" + n) +
                "'\n    option network_led '" + led("n" + n) + "'\n\n";
    }
    configure(text);
    for (int i = 0; i < LED_TABLE_SIZE; i++)
        EXPECT_EQ(led_table[i].dir, led((i % 2 ? "n" : "s") + std::to_string(i / 2 + 1))) << i;
    handle_status_text(
        ("[ " + entry("M4", 1, "connected", "") + ", " + entry("M5", 1, "connected", "") + " ]").c_str());
    EXPECT_EQ(read_text(dir / "leds" / "n4" / "brightness"), "1\n");
    EXPECT_EQ(read_text(dir / "leds" / "n5" / "brightness"), "untouched");
    EXPECT_EQ(read_text(dir / "leds" / "s5" / "trigger"), "untouched");
}

}  // namespace
