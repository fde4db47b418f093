// The configuration package cellular_led, the LED table built from it and
// the shipped file against the board's LED names.
#include "led_fixture.h"

#include <regex>
#include <vector>

namespace {

class Config : public LedFixture {};

TEST_F(Config, ShippedFileGivesSig1Net1Sig2Net2ThenFourEmptyRecords)
{
    ASSERT_EQ(load_config(std::string(LEDMAN_FILES) + "/etc/config"), 0);
    const char *const want[] = {
        "/sys/devices/platform/leds/leds/qt-58:amber:sig1", "/sys/devices/platform/leds/leds/qt-58:amber:net1",
        "/sys/devices/platform/leds/leds/qt-58:amber:sig2", "/sys/devices/platform/leds/leds/qt-58:amber:net2"};
    for (int i = 0; i < 4; i++) {
        ASSERT_NE(led_table[i].dir, nullptr) << i;
        EXPECT_STREQ(led_table[i].dir, want[i]) << i;
    }
    for (int i = 4; i < LED_TABLE_SIZE; i++)
        EXPECT_EQ(led_table[i].dir, nullptr) << i;
    for (const led_state &l : led_table)
        EXPECT_EQ(l.mode, LED_MODE_OFF);
    EXPECT_EQ(signal_led_for("LTE1"), &led_table[0]);
    EXPECT_EQ(network_led_for("LTE1"), &led_table[1]);
    EXPECT_EQ(signal_led_for("LTE2"), &led_table[2]);
    EXPECT_EQ(network_led_for("LTE2"), &led_table[3]);
}

// The build lists the board description's LEDs ("NODE LABEL" lines); each
// modem's LEDs in the shipped file are the nodes sigN and netN by their
// class names, in the directory the platform's LED driver gives them.
TEST_F(Config, ShippedLedsAreTheBoardDescriptionsLeds)
{
    std::map<std::string, std::string> label;
    std::ifstream f(LEDMAN_BOARD_LEDS);
    ASSERT_TRUE(f) << LEDMAN_BOARD_LEDS;
    std::string node, name;
    while (f >> node >> name)
        label[node] = name;
    ASSERT_EQ(label.size(), 9u);

    ASSERT_EQ(load_config(std::string(LEDMAN_FILES) + "/etc/config"), 0);
    const std::string base = "/sys/devices/platform/leds/leds/";
    struct {
        const char *modem, *sig, *net;
    } want[] = {{"LTE1", "sig1", "net1"}, {"LTE2", "sig2", "net2"}};
    for (const auto &w : want) {
        const uci_modem *m = find_modem(w.modem);
        ASSERT_NE(m, nullptr) << w.modem;
        ASSERT_TRUE(label.count(w.sig) && label.count(w.net));
        EXPECT_EQ(std::string(m->signal_led), base + label[w.sig]);
        EXPECT_EQ(std::string(m->network_led), base + label[w.net]);
    }
}

// The store's text form: "config modem", options indented by four blanks
// with single-quoted values, one empty line between sections.
TEST_F(Config, ShippedFileIsInTheStoresTextForm)
{
    std::ifstream f(std::string(LEDMAN_FILES) + "/etc/config/cellular_led");
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 9u);
    const std::regex option("    option (modem_id|network_led|signal_led) '[^']+'");
    for (size_t i = 0; i < lines.size(); i++) {
        if (i == 0 || i == 5)
            EXPECT_EQ(lines[i], "config modem");
        else if (i == 4)
            EXPECT_EQ(lines[i], "");
        else
            EXPECT_TRUE(std::regex_match(lines[i], option)) << lines[i];
    }
}

TEST_F(Config, ValuesOverTheirLimitCountAsAbsent)
{
    std::string id64(64, 'm'), id65(65, 'm');
    std::string dir64 = led("sig1") + std::string(64 - led("sig1").size(), '/');
    ASSERT_LE(led("sig1").size(), 60u) << "temporary directory too long for the test";
    configure("config modem 'first'\n    option modem_id '" + id64 + "'\n    option signal_led '" + dir64 +
              "'\n    option network_led '" + dir64 + "/'\n    option id '" + std::string(32, 'i') + "'\n\n" +
              "config modem 'second'\n    option modem_id '" + id65 + "'\n    option id '" + std::string(33, 'i') +
              "'\n\n" + "config modem\n    option modem_id 'LTE2'\n\n" + "config other\n    option modem_id 'LTE1'\n");
    std::vector<const uci_modem *> modems;
    uci_list_for_each(pos, &modem_list) modems.push_back(uci_list_entry(pos, uci_modem, list));
    ASSERT_EQ(modems.size(), 3u);

    EXPECT_STREQ(modems[0]->modem_id, id64.c_str());
    EXPECT_STREQ(modems[0]->signal_led, dir64.c_str());
    EXPECT_EQ(modems[0]->network_led, nullptr);  // 65 characters
    EXPECT_STREQ(modems[0]->id, std::string(32, 'i').c_str());

    EXPECT_EQ(modems[1]->modem_id, nullptr);
    EXPECT_STREQ(modems[1]->id, "second");  // the 33-character id is ignored

    EXPECT_STREQ(modems[2]->modem_id, "LTE2");
    EXPECT_STREQ(modems[2]->id, modems[2]->map.section_name);
    EXPECT_EQ(std::string(modems[2]->id).rfind("cfg", 0), 0u);

    EXPECT_EQ(find_modem(id64.c_str()), modems[0]);
    EXPECT_EQ(find_modem(id65.c_str()), nullptr);
    EXPECT_EQ(find_modem("LTE1"), nullptr);  // only `modem` sections count
    EXPECT_STREQ(led_table[0].dir, dir64.c_str());
    EXPECT_EQ(led_table[1].dir, nullptr);
}

TEST_F(Config, AMissingOrBrokenPackageDrivesNoLed)
{
    EXPECT_EQ(load_config((dir / "config").string()), -1);
    EXPECT_TRUE(uci_list_empty(&modem_list));
    write_text(dir / "config" / "cellular_led", "config modem\n    option modem_id 'LTE1\n");
    EXPECT_EQ(load_config((dir / "config").string()), -1);
    for (const led_state &l : led_table)
        EXPECT_EQ(l.dir, nullptr);
    EXPECT_EQ(signal_led_for("LTE1"), nullptr);
}

}  // namespace
