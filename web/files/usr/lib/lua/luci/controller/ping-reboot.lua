-- Services > Auto Reboot: the connectivity watchdog's rules and the
-- scheduled reboot instances, each a list with an edit page per section.
module("luci.controller.ping-reboot", package.seeall)

function index()
	local translate = require("luci.i18n").translate
	local e = entry({ "admin", "services", "auto-reboot" }, firstchild(), translate("Auto Reboot"), 30)
	e.acl_depends = { "luci-app-ping-reboot" }
	e = entry({ "admin", "services", "auto-reboot", "ping-reboot" },
		arcombine(cbi("auto-reboot/ping-reboot-owerview"), cbi("auto-reboot/ping-reboot")),
		translate("Ping/Wget Reboot"), 1)
	e.leaf = true
	e.acl_depends = { "luci-app-ping-reboot" }
	e = entry({ "admin", "services", "auto-reboot", "periodic-reboot" },
		arcombine(cbi("auto-reboot/periodic-reboot"), cbi("auto-reboot/reboot-instance")),
		translate("Periodic Reboot"), 2)
	e.leaf = true
	e.acl_depends = { "luci-app-ping-reboot" }
end
