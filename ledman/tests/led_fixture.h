// A configuration with two modems whose LEDs are directories of plain files
// in a temporary directory. Every attribute starts as "untouched", so that a
// test sees which files a step wrote; reset() sets them back.
#pragma once

#include "config.h"
#include "leds.h"
#include "poll.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

inline std::string read_text(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    if (!f)
        return "<missing>";
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void write_text(const fs::path &p, const std::string &text)
{
    std::ofstream(p, std::ios::binary) << text;
}

class LedFixture : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        char tmpl[] = "/tmp/ledman_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fs::create_directories(dir / "config");
        for (const char *led : {"sig1", "net1", "sig2", "net2"})
            make_led(led);
    }

    void TearDown() override { fs::remove_all(dir); }

    void make_led(const std::string &name)
    {
        fs::create_directories(dir / "leds" / name);
        for (const char *attr : {"trigger", "brightness", "delay_on", "delay_off"})
            write_text(dir / "leds" / name / attr, "untouched");
    }

    std::string led(const std::string &name) const { return (dir / "leds" / name).string(); }

    // cellular_led with the given text, loaded; asserts that it loads.
    void configure(const std::string &text)
    {
        write_text(dir / "config" / "cellular_led", text);
        ASSERT_EQ(load_config((dir / "config").string()), 0);
    }

    void configure_two_modems()
    {
        configure("config modem\n"
                  "    option modem_id 'LTE1'\n"
                  "    option network_led '" +
                  led("net1") +
                  "'\n"
                  "    option signal_led '" +
                  led("sig1") +
                  "'\n\n"
                  "config modem\n"
                  "    option modem_id 'LTE2'\n"
                  "    option network_led '" +
                  led("net2") +
                  "'\n"
                  "    option signal_led '" +
                  led("sig2") + "'\n");
    }

    // What each attribute file of the LED holds, "untouched" ones left out.
    std::map<std::string, std::string> written(const std::string &name) const
    {
        std::map<std::string, std::string> out;
        for (const char *attr : {"trigger", "brightness", "delay_on", "delay_off"}) {
            if (!fs::is_regular_file(dir / "leds" / name / attr))
                continue;
            std::string v = read_text(dir / "leds" / name / attr);
            if (v != "untouched")
                out[attr] = v;
        }
        return out;
    }

    void reset()
    {
        for (const char *name : {"sig1", "net1", "sig2", "net2"})
            if (fs::is_directory(dir / "leds" / name))
                for (const char *attr : {"trigger", "brightness", "delay_on", "delay_off"})
                    if (fs::is_regular_file(dir / "leds" / name / attr))
                        write_text(dir / "leds" / name / attr, "untouched");
    }
};

// One modem status entry in the list's text form; a null text leaves the
// key out.
inline std::string entry(const char *device, int code, const char *data, const char *net_type)
{
    std::string e = "{ \"imei\": \"\", \"rssi\": -73";
    if (net_type)
        e += std::string(", \"net_type\": \"") + net_type + "\"";
    e += ", \"registration\": \"\", \"registration_code\": " + std::to_string(code);
    if (data)
        e += std::string(", \"data_connectivity\": \"") + data + "\"";
    e += ", \"roaming\": \"false\"";
    if (device)
        e += std::string(", \"device\": \"") + device + "\"";
    e += " }";
    return e;
}

// Output of one run of fn on standard output.
template <typename F>
std::string stdout_of(F fn)
{
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}
