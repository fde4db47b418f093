-- Fields that the serial port pages share.
local cbi = require "luci.cbi"
local translate = require("luci.i18n").translate

local M = {}

M.SPEEDS = { "300", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200" }

-- the switch of a page or of a section: both states are written, and a
-- missing option shows as on
function M.enabled(s, help)
	local o = s:option(cbi.Flag, "enabled", translate("Enabled"), help)
	o.rmempty = false
	o.default = "1"
	return o
end

-- A page's form with its service switch: the section `global` of type
-- stype, titled "Enable/ Disable".
function M.switch_map(pkg, stype, help)
	local m = cbi.Map(pkg)
	M.enabled(m:section(cbi.NamedSection, "global", stype, translate("Enable/ Disable")), help)
	return m
end

function M.select(s, option, title, choices, default, help)
	local o = s:option(cbi.ListValue, option, title, help)
	for _, c in ipairs(choices) do
		if type(c) == "table" then o:value(c[1], translate(c[2])) else o:value(c) end
	end
	o.default = default
	return o
end

function M.text(s, option, title, help, default, datatype)
	local o = s:option(cbi.Value, option, title, help)
	o.default, o.datatype = default, datatype
	return o
end

-- data bits, parity and stop bits of a line
function M.frame(s)
	M.select(s, "databits", translate("Data bits"), { "5", "6", "7", "8" }, "8")
	M.select(s, "parity", translate("Parity"), { { "none", "None" }, { "even", "Even" }, { "odd", "Odd" } }, "none")
	M.select(s, "stopbits", translate("Stop bits"), { "1", "2" }, "1")
end

return M
