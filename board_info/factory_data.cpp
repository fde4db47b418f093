#include "factory_data.h"

#include <array>
#include <cstring>

#include <json-c/json.h>

#include "common/support.h"

namespace {

using mac_address = std::array<std::uint8_t, base_mac_length>;

// Two upper-case hex digits a byte, first byte first, no separators.
std::string mac_text(const mac_address &mac)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : mac) {
        text += digits[b >> 4];
        text += digits[b & 0x0f];
    }
    return text;
}

// The Ethernet device's address: the last byte alone goes up by one,
// wrapping without carry, as the kernel derives it from the board
// description.
mac_address lan_address(mac_address mac)
{
    mac[5] = static_cast<std::uint8_t>(mac[5] + 1);
    return mac;
}

// The WAN address: the last three bytes taken as one 24-bit number go up
// by one, modulo 2^24; the maker's three bytes stay.
mac_address wan_address(mac_address mac)
{
    std::uint32_t low = (std::uint32_t{mac[3]} << 16) | (std::uint32_t{mac[4]} << 8) | mac[5];
    low = (low + 1) & 0xffffff;
    mac[3] = static_cast<std::uint8_t>(low >> 16);
    mac[4] = static_cast<std::uint8_t>(low >> 8);
    mac[5] = static_cast<std::uint8_t>(low);
    return mac;
}

// A text stored from `offset` up to its first NUL byte; a text that runs
// to the end of the block stops there.
std::string block_text(const std::uint8_t *block, std::size_t offset)
{
    const char *start = reinterpret_cast<const char *>(block + offset);
    return std::string(start, strnlen(start, factory_block_size - offset));
}

}  // namespace

board_identity derive_identity(const std::uint8_t *block)
{
    mac_address base;
    std::memcpy(base.data(), block + base_mac_offset, base.size());
    mac_address lan = lan_address(base);

    board_identity id;
    id.mac_internal = mac_text(base);
    id.mac_lan = mac_text(lan);
    id.mac_wan = mac_text(wan_address(lan));
    id.serial_number = block_text(block, serial_number_offset);
    id.board_version = block_text(block, board_version_offset);
    return id;
}

std::string identity_json(const board_identity &id)
{
    json_ptr obj(json_object_new_object());
    // The library prints members in the order they were added.
    const std::pair<const char *, const std::string *> members[] = {
        {"mac_internal", &id.mac_internal}, {"serial_number", &id.serial_number},
        {"mac_wan", &id.mac_wan},           {"board_version", &id.board_version},
        {"mac_lan", &id.mac_lan},
    };
    for (const auto &[key, value] : members)
        json_object_object_add(obj.get(), key,
                               json_object_new_string_len(value->data(), static_cast<int>(value->size())));
    return json_object_to_json_string_ext(obj.get(), JSON_C_TO_STRING_SPACED);
}
