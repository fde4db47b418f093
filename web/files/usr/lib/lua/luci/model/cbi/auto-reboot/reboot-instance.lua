-- One scheduled reboot instance; the time of day is kept as the options
-- hour and minute, as the scheduled reboot's start script reads them.
local ar = require "luci.tools.autoreboot"

local m, s = ar.edit_map("periodic_reboot", "reboot_instance", translate("Modify Reboot instance"), "admin/services/auto-reboot/periodic-reboot", arg[1])
if not s then return m end

local o = s:option(Flag, "enable", translate("Enable"), translate("Enable reboot instance"))
o.rmempty = true

o = s:option(ListValue, "action", translate("Action"), translate("Action that will be executed at specified time"))
o:value("1", translate("Device reboot"))
o:value("2", translate("Modem reboot"))

o = s:option(ListValue, "modem", translate("Modem"))
ar.modem_choices(o)
o:depends("action", "2")

o = s:option(MultiValue, "days", translate("Week Days"),
	translate("Week days, when the reboot should happen. Atleast one selected day is mandatory."))
for _, d in ipairs({ { "mon", "Monday" }, { "tue", "Tuesday" }, { "wed", "Wednesday" }, { "thu", "Thursday" },
                     { "fri", "Friday" }, { "sat", "Saturday" }, { "sun", "Sunday" } }) do
	o:value(d[1], translate(d[2]))
end
o.widget = "select"
o.size = 5
o.delimiter = ","
o.default = "mon"
o.rmempty = false

o = s:option(Value, "time", translate("Day time (hh:mm)"), translate("Day time when action should be executed."))
o.default, o.placeholder = "12:00", "12:00"
o.datatype = "time"
o.rmempty = false

function o.cfgvalue(self, section)
	local h, mi = m:get(section, "hour"), m:get(section, "minute")
	if ar.unset(h) or ar.unset(mi) then return nil end
	return h .. ":" .. mi
end

function o.write(self, section, value)
	local h, mi = value:match("^(%d+):(%d+)$")
	m:set(section, "hour", h)
	m:set(section, "minute", mi)
end

-- the field is required: an empty value is reported, never stored
function o.remove() end

return m
