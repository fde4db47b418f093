// `procd bus`: serves the `service` object of the system bus.
#pragma once

int bus_bridge_run();
