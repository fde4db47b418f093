// Fuzz target: the package file parser (and the save file reader, which
// shares its word reader). Whatever parses must write out a text that parses
// back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../src/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (int strict = 0; strict < 2; strict++) {
    uci_context_ptr ctx(uci_alloc_context());
    if (!strict) ctx->flags &= ~UCI_FLAG_STRICT;
    std::vector<uci_package*> out;
    if (uci_import(ctx.get(), text, "", &out, false) != UCI_OK &&
        uci_import(ctx.get(), text, "fuzz", &out, false) != UCI_OK)
      continue;
    for (uci_package* p : out) {
      std::string once = uci_export(ctx.get(), *p, true);
      uci_context_ptr again(uci_alloc_context());
      std::vector<uci_package*> back;
      if (uci_import(again.get(), once, "", &back, false) != UCI_OK || back.size() != 1) abort();
      if (uci_export(again.get(), *back[0], true) != once) abort();
    }
  }
  std::vector<uci_delta> d;
  uci_parse_delta(text, "fuzz", d);
  uci_package p;
  p.name = "fuzz";
  for (const uci_delta& x : d) uci_apply_delta(p, x);
  return 0;
}
