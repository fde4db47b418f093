// The engine the fuzz targets drive: quiet, and at speed 0 so that no
// line time is ever waited for.
#pragma once
#include "conn.h"
#include "log.h"

inline gateway_engine &fuzz_engine()
{
    static gateway_engine e;
    static bool once = [] {
        log_set_level(-1);
        e.tty.speed = 0;
        return true;
    }();
    (void)once;
    return e;
}
