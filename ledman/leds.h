// The LEDs the manager drives: their recorded states, the rules that turn a
// modem status entry into a wanted state, and the LED class writes.
#pragma once

#define LED_TABLE_SIZE 8

enum led_mode {
    LED_MODE_OFF = 0,
    LED_MODE_ON = 1,
    LED_MODE_TIMER = 2,
};

// What was last decided for one LED (not what the LED shows: that is never
// read back).
struct led_state {
    const char *dir;  // the LED's directory in the LED class; borrowed from the configuration
    int mode;         // led_mode
    int delay_on;     // ms, meaningful in LED_MODE_TIMER
    int delay_off;
};

// Two records per configured modem, signal LED first.
extern led_state led_table[LED_TABLE_SIZE];

// Class of an access-technology text: 0 no service, 2 2G/CDMA (and anything
// unknown), 3 3G, 4 LTE.
int net_type_class(const char *net_type);

led_state *find_led_state(const char *dir);
led_state *signal_led_for(const char *device);
led_state *network_led_for(const char *device);

// Change detection and the attribute writes; the record takes the new state
// whether or not the writes succeed.
void led_set_solid(led_state *led, int value);
void led_set_timer(led_state *led, int delay_on, int delay_off);

void update_signal_led(const char *device, int registration_code, const char *data_connectivity, const char *net_type);
void update_network_led(const char *device, int registration_code, const char *data_connectivity, const char *net_type);
void update_modem_leds(const char *device, int registration_code, const char *data_connectivity, const char *net_type);
