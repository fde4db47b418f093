// Byte strings for the tests, written as hex ("01 03 00 0A").
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "modbus.h"

inline std::vector<uint8_t> hex(const std::string &s)
{
    std::vector<uint8_t> out;
    std::string t;
    for (char c : s)
        if (c != ' ')
            t += c;
    for (size_t i = 0; i + 1 < t.size(); i += 2)
        out.push_back(uint8_t(std::stoi(t.substr(i, 2), nullptr, 16)));
    return out;
}

// The frame followed by its CRC.
inline std::vector<uint8_t> with_crc(const std::string &s)
{
    auto f = hex(s);
    size_t n = f.size();
    f.resize(n + 2);
    modbus_crc_write(f.data(), n);
    return f;
}
