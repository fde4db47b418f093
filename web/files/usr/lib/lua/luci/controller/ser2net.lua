-- Services > Ser2Net: the serial server's settings.
module("luci.controller.ser2net", package.seeall)

function index()
	local translate = require("luci.i18n").translate
	local e = entry({ "admin", "services", "ser2net" }, firstchild(), translate("Ser2Net"), 9)
	e.acl_depends = { "luci-app-ser2net" }
	e = entry({ "admin", "services", "ser2net", "ser2net_master" }, cbi("ser2net_main"), translate("Ser2Net"), 10)
	e.leaf = true
	e.acl_depends = { "luci-app-ser2net" }
end
