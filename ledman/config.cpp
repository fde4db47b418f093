#include "config.h"

#include "leds.h"

#include <cstdlib>
#include <cstring>

uci_list_head modem_list = {&modem_list, &modem_list};

namespace {

ucimap_section_data *modem_alloc(uci_map *, const uci_sectionmap *, const uci_section *)
{
    return static_cast<ucimap_section_data *>(calloc(1, sizeof(uci_modem)));
}

int modem_init(uci_map *, void *record, const uci_section *)
{
    uci_modem *m = static_cast<uci_modem *>(record);
    uci_list_init(&m->list);
    m->id = m->map.section_name;
    return 0;
}

int modem_add(uci_map *, void *record)
{
    uci_modem *m = static_cast<uci_modem *>(record);
    uci_list_add_tail(&m->list, &modem_list);
    return 0;
}

const uci_optmap modem_options[] = {
    {offsetof(uci_modem, id), "id", UCIMAP_STRING, 32, 0},
    {offsetof(uci_modem, modem_id), "modem_id", UCIMAP_STRING, 64, 0},
    {offsetof(uci_modem, network_led), "network_led", UCIMAP_STRING, 64, 0},
    {offsetof(uci_modem, signal_led), "signal_led", UCIMAP_STRING, 64, 0},
};

uci_sectionmap modem_section = {
    "modem",   modem_options, sizeof(modem_options) / sizeof(modem_options[0]), modem_alloc, modem_init,
    modem_add, nullptr,
};

uci_sectionmap *const sections[] = {&modem_section};

uci_map modem_map = {sections, 1, nullptr, nullptr};

// Record 2k is modem k's signal LED, record 2k+1 its network LED; sections
// beyond the table's four modems drive no LED.
void build_led_table()
{
    int k = 0;
    uci_list_for_each(pos, &modem_list)
    {
        if (2 * k + 1 >= LED_TABLE_SIZE)
            break;
        const uci_modem *m = uci_list_entry(pos, uci_modem, list);
        led_table[2 * k] = led_state{m->signal_led, 0, 0, 0};
        led_table[2 * k + 1] = led_state{m->network_led, 0, 0, 0};
        k++;
    }
}

}  // namespace

int load_config(const std::optional<std::string> &dir)
{
    // Start from an empty list and table (a no-op at start-up; tests load
    // more than one configuration).
    uci_list_init(&modem_list);
    for (led_state &led : led_table)
        led = led_state{};
    ucimap_init(&modem_map);

    // The mapper keeps its own copies of the texts, which the records and
    // the LED table point at until the process ends; the context can go.
    uci_context_ptr ctx(uci_alloc_context());
    if (!ctx)
        return -1;
    if (dir)
        uci_set_confdir(ctx.get(), *dir);
    uci_package *pkg = nullptr;
    int ret = -1;
    if (uci_load(ctx.get(), "cellular_led", &pkg) == UCI_OK && ucimap_parse(&modem_map, pkg) >= 0)
        ret = 0;
    build_led_table();
    return ret;
}

const uci_modem *find_modem(const char *device)
{
    uci_list_for_each(pos, &modem_list)
    {
        const uci_modem *m = uci_list_entry(pos, uci_modem, list);
        if (m->modem_id && strcmp(m->modem_id, device) == 0)
            return m;
    }
    return nullptr;
}
