#include "cfg.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "log.h"

gateway_config cfg;

namespace {

std::string cut(const char *s)
{
    std::string t(s ? s : "");
    if (t.size() > CFG_TEXT_MAX)
        t.resize(CFG_TEXT_MAX);
    return t;
}

const char *or_null(const char *s)
{
    return s ? s : "(null)";
}

// A value from the store outside the range the command line admits would
// stall the engine or misbehave: the built-in default stands instead.
int32_t in_range(const char *name, long v, long lo, long hi, int32_t def)
{
    if (v >= lo && v <= hi)
        return int32_t(v);
    logw(0, "cfg: %s value %ld out of range (%ld-%ld), using default %d", name, v, lo, hi, def);
    return def;
}

// A store log name is a plain file name inside /var/log.
bool log_name_ok(const char *s)
{
    return *s && !strchr(s, '/') && strcmp(s, ".") != 0 && strcmp(s, "..") != 0;
}

int refuse(const char *progname, const char *fmt, long a, long b = 0)
{
    printf(fmt, progname, a, b);
    return 255;
}

int check_mode(const char *progname, const char *m)
{
    if (strlen(m) != 3) {
        printf("%s: -m: invalid serial port mode ('%s')\n", progname, m);
        return 255;
    }
    if (m[0] != '8') {
        printf("%s: -m: invalid serial port character size (%c, must be 8)\n", progname, m[0]);
        return 255;
    }
    char p = char(toupper((unsigned char)m[1]));
    if (p != 'N' && p != 'E' && p != 'O') {
        printf("%s: -m: invalid serial port parity (%c, must be N, E or O)\n", progname, p);
        return 255;
    }
    if (m[2] != '1' && m[2] != '2') {
        printf("%s: -m: invalid serial port stop bits (%c, must be 1 or 2)\n", progname, m[2]);
        return 255;
    }
    return 0;
}

bool all_digits(const char *s)
{
    if (!*s)
        return false;
    for (; *s; s++)
        if (!isdigit((unsigned char)*s))
            return false;
    return true;
}

int handle_option(int c, const char *arg, const char *progname)
{
    long v;
    switch (c) {
    case 'h':
        usage(progname);
    case 'd':
        return 0;
    case 'L':
        cfg.logname = strcmp(arg, "-") == 0 ? std::string() : cut(arg);
        return 0;
    case 'v':
        v = cfg_number(arg);
        if (v < 0 || v > MAX_DBGLVL)
            return refuse(progname, "%s: -v: invalid loglevel value (%d, must be 0-9)\n", int(v));
        cfg.dbglvl = int8_t(v);
        return 0;
    case 'c':
        cfg_read_file(arg);
        return 0;
    case 'p':
        cfg.ttyport = arg[0] == '/' ? cut(arg) : cut((std::string("/dev/") + arg).c_str());
        return 0;
    case 's':
        v = all_digits(arg) ? strtol(arg, nullptr, 10) : 0;
        if (v <= 0 || v > INT32_MAX) {
            printf("%s: -s: invalid serial port speed (%s)\n", progname, arg);
            return 255;
        }
        cfg.ttyspeed = int32_t(v);
        return 0;
    case 'm':
        if (int rc = check_mode(progname, arg))
            return rc;
        cfg.ttymode = arg;
        return 0;
    case 'A':
        cfg.serveraddr = cut(arg);
        return 0;
    case 'P':
        cfg.serverport = int32_t(cfg_number(arg));
        return 0;
    case 't':
        cfg.trxcntl = 1;
        return 0;
    case 'y':
    case 'Y':
        cfg.trxcntl = c == 'y' ? 2 : 3;
        cfg.trxcntl_file = cut(arg);
        return 0;
    case 'C':
        v = cfg_number(arg);
        if (v < 1 || v > MAX_MAXCONN)
            return refuse(progname, "%s: -C: invalid maxconn value (%d, must be 1-%d)\n", int(v), MAX_MAXCONN);
        cfg.maxconn = int32_t(v);
        return 0;
    case 'N':
        v = cfg_number(arg);
        if (v < 0 || v > MAX_MAXTRY)
            return refuse(progname, "%s: -N: invalid maxtry value (%d, must be 0-%d)\n", int(v), MAX_MAXTRY);
        cfg.maxtry = int32_t(v);
        return 0;
    case 'R':
        v = cfg_number(arg);
        if (v < 1 || v > MAX_RQSTPAUSE) {
            // Printed from 32 bits so that host and target show the same number.
            printf("%s: -R: invalid inter-request pause value (%lu, must be 1-%d)\n", progname,
                   (unsigned long)uint32_t(v), MAX_RQSTPAUSE);
            return 255;
        }
        cfg.rqstpause = int32_t(v);
        return 0;
    case 'W':
        v = cfg_number(arg);
        if (v < 1 || v > MAX_RESPWAIT) {
            printf("%s: -W: invalid response wait time value (%lu, must be 1-%d)\n", progname,
                   (unsigned long)uint32_t(v), MAX_RESPWAIT);
            return 255;
        }
        cfg.respwait = int32_t(v);
        return 0;
    case 'T':
        v = cfg_number(arg);
        if (v < 0 || v > MAX_CONNTIMEOUT)
            return refuse(progname, "%s: -T: invalid conn timeout value (%d, must be 1-%d)\n", int(v), MAX_CONNTIMEOUT);
        cfg.conntimeout = int32_t(v);
        return 0;
    default:
        return 255;
    }
}

} // namespace

long cfg_number(const char *s)
{
    return strtol(s, nullptr, 0);
}

void cfg_init()
{
    cfg.dbglvl = DEF_DBGLVL;
    cfg.logname = DEF_LOGNAME;
    cfg.ttyport = DEF_TTYPORT;
    cfg.ttyspeed = DEF_TTYSPEED;
    cfg.ttymode = DEF_TTYMODE;
    cfg.trxcntl = 0;
    cfg.trxcntl_file.clear();
    cfg.serveraddr = DEF_SERVERADDR;
    cfg.serverport = DEF_SERVERPORT;
    cfg.maxconn = DEF_MAXCONN;
    cfg.maxtry = DEF_MAXTRY;
    cfg.conntimeout = DEF_CONNTIMEOUT;
    cfg.rqstpause = DEF_RQSTPAUSE;
    cfg.respwait = DEF_RESPWAIT;
}

void cfg_apply_section(const modbus_conf_values &v)
{
    printf("New modbus_conf section '%s'\n\tdbglvl: %s\n\tlogname: %s\n\tttyport_: %s\n\tttyspeed_: %d\n"
           "\tttymode_: %s\n\ttrxcntl_: %d\n\ttrxcntl_file_: %s\n\tserveraddr: %s\n\tserverport: %d\n"
           "\tmaxconn: %d\n\tmaxtry: %d\n\tconntimeout: %d\n\trqstpause: %d\n\trespwait: %d\n",
           v.name.c_str(), or_null(v.dbglvl), or_null(v.logname), or_null(v.ttyport), v.ttyspeed,
           or_null(v.ttymode), v.trxcntl, or_null(v.trxcntl_file), or_null(v.serveraddr), v.serverport,
           v.maxconn, v.maxtry, v.conntimeout, v.rqstpause, v.respwait);
    // An absent option keeps the value in force (the page deletes an option
    // whose field it empties).
    if (v.dbglvl)
        cfg.dbglvl = int8_t(in_range("dbglvl", cfg_number(v.dbglvl), 0, MAX_DBGLVL, DEF_DBGLVL));
    if (v.logname) {
        if (log_name_ok(v.logname))
            cfg.logname = cut(v.logname);
        else
            logw(0, "cfg: logname '%s' refused: must be a file name in %s", v.logname, DEF_LOGDIR);
    }
    if (v.ttyport)
        cfg.ttyport = cut(v.ttyport);
    if (v.ttyspeed_set)
        cfg.ttyspeed = v.ttyspeed;
    if (v.ttymode)
        cfg.ttymode = cut(v.ttymode);
    if (v.trxcntl_set)
        cfg.trxcntl = v.trxcntl;
    if (v.serveraddr)
        cfg.serveraddr = cut(v.serveraddr);
    if (v.serverport_set)
        cfg.serverport = v.serverport;
    if (v.maxconn_set)
        cfg.maxconn = in_range("maxconn", v.maxconn, 1, MAX_MAXCONN, DEF_MAXCONN);
    if (v.maxtry_set)
        cfg.maxtry = in_range("maxtry", v.maxtry, 0, MAX_MAXTRY, DEF_MAXTRY);
    if (v.conntimeout_set)
        cfg.conntimeout = in_range("conntimeout", v.conntimeout, 0, MAX_CONNTIMEOUT, DEF_CONNTIMEOUT);
    if (v.rqstpause_set)
        cfg.rqstpause = in_range("rqstpause", v.rqstpause, 1, MAX_RQSTPAUSE, DEF_RQSTPAUSE);
    if (v.respwait_set)
        cfg.respwait = in_range("respwait", v.respwait, 1, MAX_RESPWAIT, DEF_RESPWAIT);
}

int cfg_parse_args(int argc, char **argv, const char *progname)
{
    int c;
    while ((c = getopt(argc, argv, "dhty:Y:v:L:p:s:m:A:P:C:N:R:W:T:c:")) != -1) {
        if (int rc = handle_option(c, optarg, progname))
            return rc;
    }
    return 0;
}

void usage(const char *progname)
{
    cfg_init();
    printf("%s-%s\n\n", GW_NAME, GW_VERSION);
    printf("Usage: %s [-h] [-d] [-L logfile] [-v level] [-c cfgfile] \n", progname);
    printf("             [-p device] [-s speed] [-m mode]\n");
    printf("             [-t] [-y sysfsfile] [-Y sysfsfile]\n");
    printf("             [-A address] [-P port] [-C maxconn] [-N retries]\n");
    printf("             [-R pause] [-W wait] [-T timeout]\n");
    printf("\n");
    printf("Options:\n");
    printf("  -h         : this help\n");
    printf("  -d         : don't daemonize\n");
    printf("  -L logfile : set log file name (default %s%s, \n", DEF_LOGDIR, DEF_LOGNAME);
    printf("               '-' for logging to STDOUT only)\n");
    printf("  -v level   : set log level (0-9, default %d, 0 - errors only)\n", cfg.dbglvl);
    printf("  -c cfgfile : read configuration from cfgfile\n");
    printf("  -p device  : set serial port device name (default %s)\n", cfg.ttyport.c_str());
    printf("  -s speed   : set serial port speed (default %d)\n", cfg.ttyspeed);
    printf("  -m mode    : set serial port mode (default %s)\n", cfg.ttymode.c_str());
    printf("  -A address : set TCP server address to bind (default %s)\n", cfg.serveraddr.c_str());
    printf("  -P port    : set TCP server port number (default %d)\n", cfg.serverport);
    printf("  -t         : enable RTS RS-485 data direction control using RTS\n");
    printf("  -y         : enable RTS RS-485 data direction control using sysfs file, active transmit\n");
    printf("  -Y         : enable RTS RS-485 data direction control using sysfs file, active receive\n");
    printf("  -C maxconn : set maximum number of simultaneous TCP connections\n");
    printf("               (1-%d, default %d)\n", MAX_MAXCONN, cfg.maxconn);
    printf("  -N retries : set maximum number of request retries\n");
    printf("               (0-%d, default %d, 0 - without retries)\n", MAX_MAXTRY, cfg.maxtry);
    printf("  -R pause   : set pause between requests in milliseconds\n");
    printf("               (1-%d, default %lu)\n", MAX_RQSTPAUSE, (unsigned long)uint32_t(cfg.rqstpause));
    printf("  -W wait    : set response wait time in milliseconds\n");
    printf("               (1-%d, default %lu)\n", MAX_RESPWAIT, (unsigned long)uint32_t(cfg.respwait));
    printf("  -T timeout : set connection timeout value in seconds\n");
    printf("               (0-%d, default %d, 0 - no timeout)\n", MAX_CONNTIMEOUT, cfg.conntimeout);
    exit(0);
}
