// The daemon's decoder on arbitrary bytes from a client: framing, JSON and
// the checks of each op, then the method tables and the command's printer.
#include "wire.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view in(reinterpret_cast<const char *>(data), size);
    size_t pos = 0;
    std::string_view frame;
    // Also as a bare body: most inputs never form a valid length.
    wire_msg bare;
    wire_decode(in, &bare);
    while (wire_next_frame(in, &pos, &frame) == WIRE_FRAME) {
        wire_msg m;
        if (!wire_decode(frame, &m))
            break;
        if (m.methods)
            wire_parse_methods(m.methods);
        if (m.data) {
            json_object_get(m.data);
            bus_msg msg(m.data);
            bus_msg_to_json(msg, true);
        }
        wire_name_matches(m.name, "network.interface");
    }
    return 0;
}
