// The board identity held in the factory data partition (hard_config,
// /dev/mtd2), and the identity file made from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The part of the partition that is read: its first 4 KiB.
constexpr std::size_t factory_block_size = 4096;

// Byte offsets in the factory data block.
constexpr std::size_t base_mac_offset = 16;
constexpr std::size_t base_mac_length = 6;
constexpr std::size_t serial_number_offset = 92;
constexpr std::size_t board_version_offset = 148;

struct board_identity {
    std::string mac_internal;  // factory base address
    std::string mac_lan;       // Ethernet device (and LAN) address
    std::string mac_wan;       // WAN address
    std::string serial_number;
    std::string board_version;
};

// Derives the identity from a whole factory data block
// (factory_block_size bytes).
board_identity derive_identity(const std::uint8_t *block);

// The identity file's text: one JSON object in the JSON library's spaced
// form, no line end.
std::string identity_json(const board_identity &id);
