// A Modbus RTU field device built on libmodbus, for the paced line.
//
// Usage: rtu_device -p PORT -u UNIT [-s SPEED] [-m 8N1] [-D DELAY_US] [-t]
// Coil i is on when i % 3 == 0, discrete input i when i is odd, holding
// register i holds 1000 + i, input register i holds 2000 + i; 1000 of each.
// Addresses from 1000 on are answered with an exception, as the map ends.
// With -t the values at address 0 follow the clock: holding and input
// register 0 count the seconds since start, coil 0 and discrete input 0 are
// on in odd seconds.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <modbus/modbus.h>
#include <unistd.h>

#include "common/support.h"

namespace {

volatile sig_atomic_t stop_flag = 0;

// libmodbus waits again after an interrupted wait, so a stop request ends
// the process right here.
void on_stop(int)
{
    _exit(0);
}

constexpr int MAP_SIZE = 1000;

}  // namespace

int main(int argc, char **argv)
{
    const char *port = nullptr;
    int unit = 1, speed = 9600, c;
    long delay_us = 0;
    const char *mode = "8N1";
    bool debug = false, clock = false;
    while ((c = getopt(argc, argv, "p:u:s:m:D:vt")) != -1) {
        switch (c) {
        case 'p':
            port = optarg;
            break;
        case 'u':
            unit = atoi(optarg);
            break;
        case 's':
            speed = atoi(optarg);
            break;
        case 'm':
            mode = optarg;
            break;
        case 'D':
            delay_us = atol(optarg);
            break;
        case 't':
            clock = true;
            break;
        case 'v':
            debug = true;
            break;
        default:
            fprintf(stderr, "usage: rtu_device -p PORT -u UNIT [-s SPEED] [-m 8N1] [-D DELAY_US] [-t]\n");
            return 2;
        }
    }
    if (!port || strlen(mode) != 3)
        return 2;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    modbus_t *ctx = modbus_new_rtu(port, speed, char(mode[1] & ~0x20), mode[0] - '0', mode[2] - '0');
    modbus_mapping_t *map = modbus_mapping_new(MAP_SIZE, MAP_SIZE, MAP_SIZE, MAP_SIZE);
    if (!ctx || !map) {
        fprintf(stderr, "rtu_device: %s\n", modbus_strerror(errno));
        return 1;
    }
    for (int i = 0; i < MAP_SIZE; i++) {
        map->tab_bits[i] = i % 3 == 0;
        map->tab_input_bits[i] = i % 2;
        map->tab_registers[i] = uint16_t(1000 + i);
        map->tab_input_registers[i] = uint16_t(2000 + i);
    }
    modbus_set_slave(ctx, unit);
    modbus_set_debug(ctx, debug);
    if (modbus_connect(ctx) != 0) {
        fprintf(stderr, "rtu_device: connect %s: %s\n", port, modbus_strerror(errno));
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    long start = steady_ms() / 1000;
    uint8_t q[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!stop_flag) {
        int n = modbus_receive(ctx, q);
        if (n < 0) {
            if (errno == EINTR || stop_flag)
                continue;
            modbus_flush(ctx);
            continue;
        }
        if (n == 0)
            continue;  // addressed to another unit
        if (delay_us > 0)
            usleep(useconds_t(delay_us));
        if (clock) {
            long t = steady_ms() / 1000 - start;
            map->tab_registers[0] = map->tab_input_registers[0] = uint16_t(t);
            map->tab_bits[0] = map->tab_input_bits[0] = uint8_t(t & 1);
        }
        modbus_reply(ctx, q, n, map);
    }
    modbus_mapping_free(map);
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}
