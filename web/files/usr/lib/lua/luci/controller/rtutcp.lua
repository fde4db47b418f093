-- Services > Modbus RTU To TCP: the gateway's settings.
module("luci.controller.rtutcp", package.seeall)

function index()
	local translate = require("luci.i18n").translate
	local e = entry({ "admin", "services", "rtutcp" }, cbi("rtutcp_add"), translate("Modbus RTU To TCP"), 2)
	e.acl_depends = { "luci-app-rtutcp" }
end
