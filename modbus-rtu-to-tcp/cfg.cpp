#include "cfg.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

int refuse(const char *progname, const char *fmt, int a, int b = 0)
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

int handle_option(gateway_config &cfg, int c, const char *arg, const char *progname)
{
    long v;
    switch (c) {
    case 'h':
        usage(cfg, progname);
    case 'd':
        return 0;
    case 'L':
        cfg.logname = strcmp(arg, "-") == 0 ? std::string() : cfg_text(arg);
        return 0;
    case 'v':
        v = cfg_number(arg);
        if (v < 0 || v > MAX_DBGLVL)
            return refuse(progname, "%s: -v: invalid loglevel value (%d, must be 0-9)\n", int(v));
        cfg.dbglvl = int8_t(v);
        return 0;
    case 'c':
        cfg_read_file(cfg, arg);
        return 0;
    case 'p':
        cfg.ttyport = arg[0] == '/' ? cfg_text(arg) : cfg_text((std::string("/dev/") + arg).c_str());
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
        cfg.serveraddr = cfg_text(arg);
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
        cfg.trxcntl_file = cfg_text(arg);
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

}  // namespace

long cfg_number(const char *s)
{
    return strtol(s, nullptr, 0);
}

std::string cfg_text(const char *s)
{
    std::string t(s ? s : "");
    if (t.size() > CFG_TEXT_MAX)
        t.resize(CFG_TEXT_MAX);
    return t;
}

void cfg_init(gateway_config &cfg)
{
    cfg = gateway_config{};
}

int cfg_parse_args(gateway_config &cfg, int argc, char **argv, const char *progname)
{
    int c;
    while ((c = getopt(argc, argv, "dhty:Y:v:L:p:s:m:A:P:C:N:R:W:T:c:")) != -1) {
        if (int rc = handle_option(cfg, c, optarg, progname))
            return rc;
    }
    return 0;
}

void usage(gateway_config &cfg, const char *progname)
{
    cfg_init(cfg);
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
