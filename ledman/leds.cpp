#include "leds.h"

#include "common/support.h"
#include "config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

led_state led_table[LED_TABLE_SIZE];

namespace {

struct network_type_class {
    int cls;
    const char *name;
};

// Searched in order, by substring: "CDMA1X AND HDR" is found as "CDMA1X"
// first, which is the same class.
const network_type_class network_type_classes[] = {
    {0, "NONE"},
    {2, "CDMA1X"},
    {2, "CDMA1X AND HDR"},
    {2, "CDMA1X AND EHRPD"},
    {2, "HDR"},
    {2, "HDR-EHRPD"},
    {2, "GSM"},
    {2, "GPRS"},
    {2, "EDGE"},
    {3, "WCDMA"},
    {3, "HSDPA"},
    {3, "HSUPA"},
    {3, "HSPA+"},
    {3, "TDSCDMA"},
    {4, "TDD LTE"},
    {4, "FDD LTE"},
};

// Writes "value\n" to the attribute in one write, as the LED class takes it.
// The attribute must exist: an LED class directory never gets new files from
// a writer, and a wrong directory must not grow stray files either.
int write_attr(const char *dir, const char *attr, const std::string &value)
{
    std::string path = std::string(dir) + "/" + attr;
    std::string text = value + "\n";
    fd_owner f(open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    ssize_t n = -1;
    if (f)
        n = write(f.get(), text.data(), text.size());
    if (n == ssize_t(text.size()))
        return 0;
    int e = !f || n < 0 ? errno : EIO;
    printf("Failed to write %s to %s: %s\n", value.c_str(), path.c_str(), strerror(e));
    return -1;
}

}  // namespace

int net_type_class(const char *net_type)
{
    for (const network_type_class &row : network_type_classes)
        if (strstr(net_type, row.name))
            return row.cls;
    return 2;
}

// Every record is searched: a record without a directory (a section without
// that option) must not hide the LEDs configured after it.
led_state *find_led_state(const char *dir)
{
    if (!dir)
        return nullptr;
    for (led_state &led : led_table)
        if (led.dir && strcmp(led.dir, dir) == 0)
            return &led;
    return nullptr;
}

led_state *signal_led_for(const char *device)
{
    const uci_modem *m = find_modem(device);
    return m ? find_led_state(m->signal_led) : nullptr;
}

led_state *network_led_for(const char *device)
{
    const uci_modem *m = find_modem(device);
    return m ? find_led_state(m->network_led) : nullptr;
}

void led_set_solid(led_state *led, int value)
{
    if (led->mode == value)
        return;
    printf("LED %s status %d changed\n", led->dir, value);
    if (write_attr(led->dir, "trigger", "none") == 0)
        write_attr(led->dir, "brightness", std::to_string(value));
    led->mode = value;
}

void led_set_timer(led_state *led, int delay_on, int delay_off)
{
    if (led->mode == LED_MODE_TIMER && led->delay_on == delay_on && led->delay_off == delay_off)
        return;
    printf("LED timer %s status %d: %d changed\n", led->dir, delay_on, delay_off);
    printf("Changing led %s\n", led->dir);
    if (write_attr(led->dir, "trigger", "timer") == 0 &&
        write_attr(led->dir, "delay_on", std::to_string(delay_on)) == 0)
        write_attr(led->dir, "delay_off", std::to_string(delay_off));
    led->mode = LED_MODE_TIMER;
    led->delay_on = delay_on;
    led->delay_off = delay_off;
}

void update_signal_led(const char *device, int registration_code, const char *, const char *net_type)
{
    led_state *led = signal_led_for(device);
    if (!led)
        return;
    switch (registration_code) {
    case 0:
    case 3:
    case 4:
        led_set_solid(led, LED_MODE_OFF);
        printf("Signal is diconnected, turning off led %s\n", led->dir);
        break;
    case 2:
        led_set_timer(led, 500, 500);
        printf("Signal is searching, blinking led %s\n", led->dir);
        break;
    case 1:
    case 5:
        switch (net_type_class(net_type ? net_type : "")) {
        case 2:
            led_set_timer(led, 2000, 1000);
            break;
        case 3:
            led_set_timer(led, 5000, 1000);
            break;
        default:
            printf("Signal LED turning on%s\n", led->dir);
            led_set_solid(led, LED_MODE_ON);
            break;
        }
        break;
    default:
        break;
    }
}

void update_network_led(const char *device, int registration_code, const char *data_connectivity, const char *)
{
    led_state *led = network_led_for(device);
    if (!led)
        return;
    if (!data_connectivity || strstr(data_connectivity, "disconnected"))
        led_set_solid(led, LED_MODE_OFF);
    else if (strstr(data_connectivity, "connected")) {
        if (registration_code == 5)
            led_set_timer(led, 2000, 1000);
        else
            led_set_solid(led, LED_MODE_ON);
    }
}

void update_modem_leds(const char *device, int registration_code, const char *data_connectivity, const char *net_type)
{
    if (!device)
        return;
    update_signal_led(device, registration_code, data_connectivity, net_type);
    update_network_led(device, registration_code, data_connectivity, net_type);
}
