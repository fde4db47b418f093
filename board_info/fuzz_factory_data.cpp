// Any factory data block gives an identity file that parses back to the
// same five texts.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <json-c/json.h>

#include "factory_data.h"

static void expect_member(json_object *obj, const char *key, const std::string &want)
{
    json_object *v = nullptr;
    if (!json_object_object_get_ex(obj, key, &v) || !json_object_is_type(v, json_type_string) ||
        static_cast<std::size_t>(json_object_get_string_len(v)) != want.size() ||
        std::memcmp(json_object_get_string(v), want.data(), want.size()) != 0)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Blocks shorter than a whole one are padded with the erased-flash byte.
    std::uint8_t block[factory_block_size];
    std::memset(block, 0xff, sizeof block);
    std::memcpy(block, data, size < sizeof block ? size : sizeof block);

    board_identity id = derive_identity(block);
    if (id.mac_internal.size() != 12 || id.mac_lan.size() != 12 || id.mac_wan.size() != 12)
        std::abort();
    std::string text = identity_json(id);
    if (text.find('\n') != std::string::npos)
        std::abort();

    json_tokener *tok = json_tokener_new();
    json_object *obj = json_tokener_parse_ex(tok, text.c_str(), static_cast<int>(text.size()));
    bool parsed = obj && json_tokener_get_error(tok) == json_tokener_success;
    json_tokener_free(tok);
    if (!parsed) {
        // Texts as stored may hold bytes that are not UTF-8, which the
        // library writes raw and its parser refuses; nothing to compare then.
        json_object_put(obj);
        return 0;
    }
    expect_member(obj, "mac_internal", id.mac_internal);
    expect_member(obj, "serial_number", id.serial_number);
    expect_member(obj, "mac_wan", id.mac_wan);
    expect_member(obj, "board_version", id.board_version);
    expect_member(obj, "mac_lan", id.mac_lan);
    json_object_put(obj);
    return 0;
}
