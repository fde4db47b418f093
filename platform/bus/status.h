// Status codes of the system bus and their texts. The numbers travel on the
// wire and are the exit codes of the `ubus` command, so they never change.
#pragma once

enum bus_status {
    BUS_STATUS_OK = 0,
    BUS_STATUS_INVALID_COMMAND = 1,
    BUS_STATUS_INVALID_ARGUMENT = 2,
    BUS_STATUS_METHOD_NOT_FOUND = 3,
    BUS_STATUS_NOT_FOUND = 4,
    BUS_STATUS_NO_DATA = 5,
    BUS_STATUS_PERMISSION_DENIED = 6,
    BUS_STATUS_TIMEOUT = 7,
    BUS_STATUS_NOT_SUPPORTED = 8,
    BUS_STATUS_UNKNOWN_ERROR = 9,
    BUS_STATUS_CONNECTION_FAILED = 10,
    BUS_STATUS_LAST = BUS_STATUS_CONNECTION_FAILED,
};

// "Success", "Invalid command", ... "Connection failed"; any number outside
// the table reads "Unknown error".
const char *bus_strerror(int status);
