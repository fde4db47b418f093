// Build-time placeholder while the configuration store library is not in the
// tree: the package cannot be read, as if it were missing.
#include <cstdio>

#include "cfg.h"

void set_uci_values() {}

int cfg_read_file(const char *)
{
    printf("\nError getting configuration file\n");
    return -1;
}
