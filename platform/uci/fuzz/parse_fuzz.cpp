// Fuzz target: the package file parser (and the save file reader, which
// shares its word reader). Whatever parses must write out a text that parses
// back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../src/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    for (int strict = 0; strict < 2; strict++) {
        uci_context_ptr ctx(uci_alloc_context());
        if (!strict)
            ctx->flags &= ~UCI_FLAG_STRICT;
        std::vector<uci_package *> out;
        if (uci_import(ctx.get(), text, "", &out, false) != UCI_OK &&
            uci_import(ctx.get(), text, "fuzz", &out, false) != UCI_OK)
            continue;
        for (uci_package *p : out) {
            std::string once = uci_export(ctx.get(), *p, true);
            uci_context_ptr again(uci_alloc_context());
            std::vector<uci_package *> back;
            if (uci_import(again.get(), once, "", &back, false) != UCI_OK || back.size() != 1)
                abort();
            if (uci_export(again.get(), *back[0], true) != once)
                abort();
        }
    }
    // The same bytes as an address, against a small loaded package.
    {
        uci_context_ptr ctx(uci_alloc_context());
        uci_set_confdir(ctx.get(), "/nonexistent-fuzz-dir");
        if (uci_import(ctx.get(), "config t 'a'\noption o 'v'\nlist l 'x'\nconfig u\n", "fuzz", nullptr, false) !=
            UCI_OK)
            abort();
        uci_ptr ptr;
        std::string addr = text.substr(0, text.find('\0'));
        if (uci_lookup_ptr(ctx.get(), &ptr, "fuzz." + addr, true) == UCI_OK && ptr.has_value)
            uci_set(ctx.get(), &ptr);
        // Looked up again: the set may have removed what ptr pointed at.
        if (uci_lookup_ptr(ctx.get(), &ptr, "fuzz." + addr, true) == UCI_OK && ptr.s)
            uci_delete(ctx.get(), &ptr);
    }
    std::vector<uci_delta> d;
    uci_parse_delta(text, "fuzz", d);
    uci_package p;
    p.name = "fuzz";
    for (const uci_delta &x : d)
        uci_apply_delta(p, x);
    return 0;
}
