// Settings of the gateway: built-in defaults, the command line and the
// configuration package `modbus-rtu-to-tcp`.
#pragma once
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
    int8_t dbglvl;
    std::string logname;
    std::string ttyport;
    int32_t ttyspeed;
    std::string ttymode;
    int32_t trxcntl;
    std::string trxcntl_file;
    std::string serveraddr;
    int32_t serverport;
    int32_t maxconn;
    int32_t maxtry;
    int32_t conntimeout;
    int32_t rqstpause;
    int32_t respwait;
};

extern gateway_config cfg;

// One mapped `modbus_rtu_to_tcp` section as the gateway applies it: texts are
// null when the option is absent; integers are 0 when absent or not wholly a
// number (the *_set flags tell the two apart).
struct modbus_conf_values {
    std::string name;
    const char *dbglvl, *logname, *ttyport;
    int32_t ttyspeed;
    const char *ttymode;
    int32_t trxcntl;
    const char *trxcntl_file, *serveraddr;
    int32_t serverport, maxconn, maxtry, conntimeout, rqstpause, respwait;
    bool ttyspeed_set, trxcntl_set, serverport_set, maxconn_set, maxtry_set,
        conntimeout_set, rqstpause_set, respwait_set;
};

void cfg_init();
// Loads the package from dir and applies its sections. 0 when it was read.
int cfg_read_file(const char *dir);
// Prints one section and copies its values into cfg.
void cfg_apply_section(const modbus_conf_values &v);
void set_uci_values();

// Handles the whole command line; returns 0 to go on, or the exit status.
int cfg_parse_args(int argc, char **argv, const char *progname);
[[noreturn]] void usage(const char *progname);

// Numbers as the options read them: base detection, trailing text ignored.
long cfg_number(const char *s);
