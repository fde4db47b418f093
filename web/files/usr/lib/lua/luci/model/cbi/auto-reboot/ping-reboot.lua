-- One watchdog rule, opened with the rule's section name.
local ar = require "luci.tools.autoreboot"

local m, s = ar.edit_map("ping_reboot", "ping_reboot", translate("Ping/Wget Reboot Settings"), "admin/services/auto-reboot/ping-reboot", arg[1])
if not s then return m end

local o = s:option(Flag, "enable", translate("Enable"), translate("Turns the rule on or off."))
o.rmempty = false

o = s:option(ListValue, "type", translate("Type"), translate("Ping/Wget"))
o:value("ping", translate("Ping"))
o:value("wget", translate("Wget"))

o = s:option(ListValue, "action", translate("Action if no echo is received"),
	translate("Action that will be executed if there is no response after the specified amount of retries."))
o.template = "auto-reboot/lvalue"
o:value("1", translate("Device reboot"))
o:value("2", translate("Modem reboot"))
o:value("3", translate("None"))

o = s:option(ListValue, "modem", translate("Modem"))
ar.modem_choices(o)
o:depends("action", "2")

o = s:option(ListValue, "time", translate("Interval between pings"),
	translate("Time interval in minutes between two ping packets. E.g. if 5 min is selected, action will be performed at every 5th minute"))
o.template = "auto-reboot/time"
for _, c in ipairs({ { "1", "1 mins" }, { "2", "2 mins" }, { "3", "3 mins" }, { "4", "4 mins" }, { "5", "5 mins" },
                     { "15", "15 mins" }, { "30", "30 mins" }, { "60", "1 hour" }, { "120", "2 hours" } }) do
	o:value(c[1], translate(c[2]))
end

local function text(option, title, help, default, datatype)
	local f = s:option(Value, option, title, help)
	f.default, f.placeholder, f.datatype = default, default, datatype
	return f
end

text("time_out", translate("Ping timeout (sec)"),
	translate("Time interval (in seconds) to wait for ICMP (Internet Control Message Protocol) echo reply packet. Range [1 - 9999]"),
	"10", "range(1,9999)")
o = text("packet_size", translate("Packet size"), translate("ICMP packet size in bytes."), "56", "range(0,1000)")
o:depends("type", "ping")
text("retry", translate("Try count"),
	translate("Number of failed to receive ICMP (Internet Control Message Protocol) echo reply packets. Range [1 - 9999]"),
	"2", "range(1,9999)")

o = s:option(Value, "host", translate("Host"),
	translate("Hostname or IP address to which the ping/Wget requests will be sent.") .. " " ..
	translate("E.g. 192.168.1.1 or www.example.com"))
o.default = "8.8.8.8"
o.datatype = "host"
o.rmempty = false

return m
