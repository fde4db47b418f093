#!/bin/sh
# Re-initialises a modem through the modem manager:
#   reboot_modem.sh [MODEM_ID]
# Without an id the modem is chosen as the watchdog chooses it (not stored).
# Ends with the status of the bus call.

. /lib/reboot_utils/common.sh

modem="$1"
[ -n "$modem" ] || modem=$(modem_choice)
is_modem_id "$modem" || exit 2
reinit_modem "$modem"
