-- System properties in their plain form: host name and logging.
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

return m
