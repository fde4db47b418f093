-- System properties: host name, logging and, with the advanced menu, the
-- language and theme selectors.
local rpcc = require "luci.rpcc"
local disp = require "luci.dispatcher"

-- Asked under the operator's login: a login without the grant sees the
-- flag as absent.
local function advanced_menu()
	local st, r = rpcc.call(disp.context.authsession, "luci", "isAdvancedMenuEnabled", {}, true)
	return st == 0 and type(r) == "table" and r.result == true
end
local m = Map("system", translate("System"), translate("Here you can configure the basic aspects of your device like its hostname or the timezone."))

local s = m:section(TypedSection, "system", translate("System Properties"))
s.anonymous = true
s.addremove = false

s:tab("general", translate("General Settings"))
s:tab("logging", translate("Logging"))

local o = s:taboption("general", Value, "hostname", translate("Hostname"))
o.datatype = "hostname"
o.rmempty = false

o = s:taboption("general", Value, "description", translate("Description"), translate("An optional, short description for this device"))
require("luci.sys.zoneinfo").field(s, "general", translate("Timezone"))

o = s:taboption("logging", Value, "log_size", translate("System log buffer size"), "kiB")
o.datatype = "uinteger"
o.placeholder = "16"

o = s:taboption("logging", Value, "log_ip", translate("External system log server"))
o.datatype = "host"
o.placeholder = "0.0.0.0"

o = s:taboption("logging", Value, "log_port", translate("External system log server port"))
o.datatype = "port"
o.placeholder = "514"
o:depends("log_ip", true)

o = s:taboption("logging", ListValue, "conloglevel", translate("Log output level"))
o:value("8", translate("Debug"))
o:value("7", translate("Info"))
o:value("6", translate("Notice"))
o:value("5", translate("Warning"))
o:value("4", translate("Error"))
o:value("3", translate("Critical"))
o:value("2", translate("Alert"))
o:value("1", translate("Emergency"))
o.default = "7"

if advanced_menu() then
	m:chain("luci")
	s:tab("language", translate("Language and Style"))

	o = s:taboption("language", ListValue, "_lang", translate("Language"))
	o:value("auto")
	for k, v in pairs(m.uci:get_all("luci", "languages") or {}) do
		if type(v) == "string" and k:sub(1, 1) ~= "." then o:value(k, v) end
	end
	function o.cfgvalue(self, section) return m.uci:get("luci", "main", "lang") end
	function o.write(self, section, value) m.uci:set("luci", "main", "lang", value) end

	o = s:taboption("language", ListValue, "_mediaurlbase", translate("Design"))
	local themes = {}
	for k, v in pairs(m.uci:get_all("luci", "themes") or {}) do
		if type(v) == "string" and k:sub(1, 1) ~= "." then themes[#themes + 1] = k end
	end
	table.sort(themes)
	for _, k in ipairs(themes) do o:value(m.uci:get("luci", "themes", k), k) end
	function o.cfgvalue(self, section) return m.uci:get("luci", "main", "mediaurlbase") end
	function o.write(self, section, value) m.uci:set("luci", "main", "mediaurlbase", value) end
end

return m
