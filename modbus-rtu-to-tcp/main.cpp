// modbus-rtu-to-tcp: serves Modbus TCP clients and forwards their requests,
// one at a time, to the Modbus RTU devices on the serial port.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cfg.h"
#include "conn.h"
#include "log.h"
#include "sig.h"

int main(int argc, char **argv)
{
    // Lines reach the system log as they are printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    sig_init();
    gateway_config cfg;
    cfg_init(cfg);
    const char *progname = strrchr(argv[0], '/') ? strrchr(argv[0], '/') + 1 : argv[0];
    if (int rc = cfg_parse_args(cfg, argc, argv, progname))
        return rc;
    log_set_level(cfg.dbglvl);
    if (log_init(cfg.logname.c_str()) != 0) {
        printf("%s: can't open logfile '%s' (%s), exiting...\n", progname, log_fullname(), strerror(errno));
        return 255;
    }
    logw(2, "%s-%s started...", GW_NAME, GW_VERSION);
    // The gateway ends through exit(): the engine lives on this stack to the
    // end, and the port is left as it is, with the process.
    gateway_engine engine;
    engine.cfg = cfg;
    if (conn_init(engine) != 0) {
        int e = errno;
        logw(2, "conn_init() failed, exiting...");
        // A failed start must never look like a clean end.
        return e ? e : 255;
    }
    conn_loop(engine);
}
