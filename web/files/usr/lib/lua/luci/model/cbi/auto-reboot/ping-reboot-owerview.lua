-- The watchdog's rules as a table; "Add" makes a rule that is off.
local ar = require "luci.tools.autoreboot"

local m = Map("ping_reboot")

local s = ar.table(m, "ping_reboot", translate("Ping Reboot Settings"),
	translate("This section displays Ping Reboot rules.") .. " " ..
	translate("Ping Reboot is a health monitoring function that periodically sends ICMP or Wget requests to a specified IP address or host and waits for a response. If no response is received, the device will execute a specified action (reboot, by default).Click the 'Add' button to create more rules."),
	"admin/services/auto-reboot/ping-reboot")
s.template_addremove = "cbi/add_rule"
s.defaults = { enable = "0" }

ar.column(s, "type", translate("Type"), translate("Ping/Wget"), function(v)
	if ar.unset(v) then return "-" end
	return (v:gsub("^%l", string.upper))
end)
ar.column(s, "action", translate("Action"),
	translate("Action after the defined number of unsuccessfull retries (no echo reply for sent ICMP (Internet Control Message Protocol) packet received)"),
	ar.action_name)
ar.column(s, "time", translate("Interval (min)"), translate("Time interval in minutes between two ping packets"))
ar.column(s, "time_out", translate("Ping timeout (sec)"),
	translate("Time interval (in seconds) to wait for ICMP (Internet Control Message Protocol) echo reply packet. Range [1 - 9999]"))
ar.column(s, "retry", translate("Try count"),
	translate("Number of failed to receive ICMP (Internet Control Message Protocol) echo reply packets. Range [1 - 9999]"))
ar.column(s, "host", translate("Host"),
	translate("IP addresses or domain names which will be used to send ping packets to.") .. " " ..
	translate("E.g. 192.168.1.1 or www.example.com"))
ar.enable_column(s, "")

return m
