// The configuration package cellular_led: one `modem` section per modem whose
// LEDs the manager drives, read once at start through the section mapper.
#pragma once

#include "uci/uci_list.h"
#include "uci/ucimap.h"

#include <optional>
#include <string>

// One `modem` section. Texts belong to the mapper and live for the whole run.
struct uci_modem {
    ucimap_section_data map;
    uci_list_head list;
    const char *id;
    const char *modem_id;
    const char *network_led;
    const char *signal_led;
};

// The modem list, in the order of the sections in the file.
extern uci_list_head modem_list;

// Reads package cellular_led from dir (the platform's default directory when
// unset), appends its `modem` sections to the modem list and builds the LED
// table from them. A package that is missing or does not parse leaves the
// list empty, so that no LED is driven; returns 0, or -1 in that case.
int load_config(const std::optional<std::string> &dir);

// The first section, in configuration order, whose modem_id is device.
const uci_modem *find_modem(const char *device);
