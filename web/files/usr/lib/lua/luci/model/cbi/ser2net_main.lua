-- The serial server: service switch, control port, line defaults and the
-- proxies (serial port to TCP port), which can be added and deleted.
local sf = require "luci.tools.serialform"

local m = sf.switch_map("ser2net", "ser2net", translate("Enable ser2net"))

local s = m:section(TypedSection, "controlport", translate("Control Port"))
s.anonymous = true
sf.enabled(s, translate("Enable Control Port"))
sf.text(s, "host", translate("Host"), nil, nil, "host")
sf.text(s, "port", translate("Port"), nil, nil, "port")

s = m:section(TypedSection, "default", translate("Default"))
s.anonymous = true
sf.text(s, "speed", translate("Baud rate"), nil, nil, "integer")
sf.frame(s)
sf.select(s, "local", translate("Local Configuration"), { "true", "false" })
sf.select(s, "remctl", translate("Remote Control"), { "true", "false" })

s = m:section(TypedSection, "proxy", translate("Proxy"))
s.anonymous = true
s.addremove = true

sf.enabled(s, translate("Enable Proxy"))
sf.text(s, "port", translate("Port"), nil, "502", "port")
sf.select(s, "protocol", translate("Protocol"), { "telnet", "raw" })
sf.text(s, "timeout", translate("Timeout (seconds)"), nil, "10", "range(0,30)")
sf.select(s, "device", translate("Device Name"),
	{ { "/dev/ttyS0", "Serial 1" }, { "/dev/ttyUSB0", "USB to Serial converter" } })
sf.select(s, "baudrate", translate("Baud rate"), sf.SPEEDS, "115200")
sf.frame(s)

-- a new proxy holds the defaults of its fields; the selects without one
-- are written at the next save with what the form then shows
function s.create(self, section)
	local sid = TypedSection.create(self, section)
	if sid then
		for _, f in ipairs(self.children) do
			if f.option and f.default ~= nil then self.map:set(sid, f.option, f.default) end
		end
	end
	return sid
end

return m
