// Settings of the gateway: built-in defaults, the command line and the
// configuration package `modbus-rtu-to-tcp`.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr const char *GW_NAME = "modbus-rtu-to-tcp";
constexpr const char *GW_VERSION = "0.4.1";
constexpr size_t CFG_TEXT_MAX = 1023;

constexpr int MAX_DBGLVL = 9;
constexpr int MAX_MAXCONN = 128;
constexpr int MAX_MAXTRY = 15;
constexpr int MAX_RQSTPAUSE = 10000;
constexpr int MAX_RESPWAIT = 10000;
constexpr int MAX_CONNTIMEOUT = 1000;

constexpr int8_t DEF_DBGLVL = 2;
constexpr const char *DEF_LOGNAME = "mbus.log";
constexpr const char *DEF_LOGDIR = "/var/log/";
constexpr const char *DEF_TTYPORT = "/dev/ttyS0";
constexpr int32_t DEF_TTYSPEED = 19200;
constexpr const char *DEF_TTYMODE = "8N1";
constexpr const char *DEF_SERVERADDR = "0.0.0.0";
constexpr int32_t DEF_SERVERPORT = 502;
constexpr int32_t DEF_MAXCONN = 32;
constexpr int32_t DEF_MAXTRY = 3;
constexpr int32_t DEF_CONNTIMEOUT = 60;
constexpr int32_t DEF_RQSTPAUSE = 100;
constexpr int32_t DEF_RESPWAIT = 500;

struct gateway_config {
    int8_t dbglvl = DEF_DBGLVL;
    std::string logname = DEF_LOGNAME;
    std::string ttyport = DEF_TTYPORT;
    int32_t ttyspeed = DEF_TTYSPEED;
    std::string ttymode = DEF_TTYMODE;
    int32_t trxcntl = 0;  // direction mode 0 to 3 (tty.h)
    std::string trxcntl_file;
    std::string serveraddr = DEF_SERVERADDR;
    int32_t serverport = DEF_SERVERPORT;  // its low 16 bits are the TCP port
    int32_t maxconn = DEF_MAXCONN;
    int32_t maxtry = DEF_MAXTRY;            // retries after the first try
    int32_t conntimeout = DEF_CONNTIMEOUT;  // seconds; 0 = no idle time-out
    int32_t rqstpause = DEF_RQSTPAUSE;      // ms
    int32_t respwait = DEF_RESPWAIT;        // ms
};

// Every field to its built-in default.
void cfg_init(gateway_config &cfg);
// Handles the whole command line in its order (-c reads the store where it
// stands); returns 0 to go on, or the exit status.
int cfg_parse_args(gateway_config &cfg, int argc, char **argv, const char *progname);
[[noreturn]] void usage(gateway_config &cfg, const char *progname);

// Loads the package from the configuration directory dir and applies its
// `modbus_rtu_to_tcp` sections in file order (set_uci_values). 0 when it was
// read.
int cfg_read_file(gateway_config &cfg, const char *dir);

// Numbers as the options read them: base detection, trailing text ignored.
long cfg_number(const char *s);
// A text cut to the 1023 characters a setting holds (null = empty).
std::string cfg_text(const char *s);
