/*
 * Maps a bus status number to its text by position in a table, so entry n must stay the text of
 * status n.
 */
#include "bus/status.h"

static const char *const status_texts[] = {
    "Success",           "Invalid command",   "Invalid argument",  "Method not found",        "Not found",
    "No response",       "Permission denied", "Request timed out", "Operation not supported", "Unknown error",
    "Connection failed",
};

const char *bus_strerror(int status)
{
    if (status < 0 || status > BUS_STATUS_LAST)
        return status_texts[BUS_STATUS_UNKNOWN_ERROR];
    return status_texts[status];
}
