// The modem status list text, byte for byte, and the restart marker.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "status.h"

using namespace cellular;

namespace {

void fill(modem_slot &s, const char *port, const char *device)
{
    s.present = true;
    s.port = port;
    s.device = device;
}

TEST(cellular_status, list_text_form)
{
    modem_slot slots[4];
    EXPECT_EQ(status_list_text(slots, 4), "[ ]");

    fill(slots[0], "/dev/ttyUSB3", "LTE1");
    fill(slots[1], "/dev/ttyUSB7", "LTE2");
    slots[0].imei = "867962041234567\r";
    slots[0].rssi = -73;
    slots[0].net_type = " \"FDD LTE\"";
    slots[0].registration = "registered roaming";
    slots[0].registration_code = 5;
    slots[0].data_connectivity = "connected";
    slots[0].roaming = "true";
    slots[0].plmn_description = "\"A/B \\ \x01\t\"";
    slots[0].plmn_code = "\"24801\"";
    slots[0].band = "\"LTE BAND 3\"";
    slots[0].sim_status = " READY\r";
    EXPECT_EQ(status_list_text(slots, 4),
              "[ { \"imei\": \"867962041234567\\r\", \"rssi\": -73, \"net_type\": \" \\\"FDD LTE\\\"\", "
              "\"registration\": \"registered roaming\", \"registration_code\": 5, "
              "\"data_connectivity\": \"connected\", \"roaming\": \"true\", "
              "\"plmn_description\": \"\\\"A\\/B \\\\ \\u0001\\t\\\"\", \"plmn_code\": \"\\\"24801\\\"\", "
              "\"device\": \"LTE1\", \"port\": \"\\/dev\\/ttyUSB3\", \"band\": \"\\\"LTE BAND 3\\\"\", "
              "\"sim_status\": \" READY\\r\" }, "
              "{ \"imei\": \"\", \"rssi\": 0, \"net_type\": \"\", \"registration\": \"\", "
              "\"registration_code\": 0, \"data_connectivity\": \"\", \"roaming\": \"\", "
              "\"plmn_description\": \"\", \"plmn_code\": \"\", \"device\": \"LTE2\", "
              "\"port\": \"\\/dev\\/ttyUSB7\", \"band\": \"\", \"sim_status\": \"\" } ]");

    // The list ends at the first slot that is not present.
    modem_slot only_second[4];
    fill(only_second[1], "/dev/ttyUSB7", "LTE2");
    EXPECT_EQ(status_list_text(only_second, 4), "[ ]");
}

TEST(cellular_status, restart_marker_is_created_once_without_following_links)
{
    char dir[] = "/tmp/cellular_marker_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string marker = std::string(dir) + "/cellular";
    std::string target = std::string(dir) + "/target";

    EXPECT_TRUE(create_restart_marker(marker.c_str()));
    struct stat st;
    ASSERT_EQ(lstat(marker.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_FALSE(create_restart_marker(marker.c_str()));

    // A link planted at the path counts as present and its target is left alone.
    unlink(marker.c_str());
    ASSERT_EQ(symlink(target.c_str(), marker.c_str()), 0);
    EXPECT_FALSE(create_restart_marker(marker.c_str()));
    EXPECT_NE(lstat(target.c_str(), &st), 0);

    unlink(marker.c_str());
    rmdir(dir);
}

}  // namespace
