-- The Modbus RTU-to-TCP gateway. Sections are edited in place, never added
-- or removed here; the debug level and log name keep their stored values.
local sf = require "luci.tools.serialform"

local m = sf.switch_map("modbus-rtu-to-tcp", "global", translate("Enable Modbus RTU To TCP"))

local s = m:section(TypedSection, "modbus_rtu_to_tcp", translate("Modbus RTU To TCP Configuration"))
s.anonymous = true
s.addremove = false

sf.select(s, "ttyport", translate("Device Name"),
	{ { "/dev/ttyS0", "Serial Port 1" }, { "/dev/ttyUSB0", "USB to Serial Converter" } }, "/dev/ttyS0",
	translate("Serial Port Device Name"))
sf.select(s, "ttyspeed", translate("Baud rate"), sf.SPEEDS, "115200")
sf.select(s, "ttymode", translate("Serial Port Mode"), { { "8N1", "8-N-1" }, { "8E1", "8-E-1" }, { "8O1", "8-O-1" } })
sf.select(s, "trxcntl", translate("Control Type"), { { "0", "ADDC" }, { "1", "by RTS" } }, nil,
	translate("RS-485 Data Direction Control Type"))
sf.text(s, "serveraddr", translate("Server Address"), translate("TCP server address to bind"), "0.0.0.0", "ipaddr")
sf.text(s, "serverport", translate("Server Port"), translate("TCP server port number"), "502", "port")
sf.text(s, "maxconn", translate("Max Connection"), translate("Maximum number of simultaneous TCP connections"), "4", "range(1,32)")
sf.text(s, "maxtry", translate("Maximum Retries"), translate("Maximum Number Of Request Retries"), "2", "range(1,3)")
sf.text(s, "conntimeout", translate("Connection Timeout"), nil, nil, "integer")
sf.text(s, "rqstpause", translate("Request Pause"), translate("Pause between requests in milliseconds"), nil, "integer")
sf.text(s, "respwait", translate("Response Wait"), translate("Response wait time in milliseconds"), nil, "integer")

return m
