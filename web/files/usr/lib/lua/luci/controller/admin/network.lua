-- Network menu entries that follow the advanced menu flag at every request.
module("luci.controller.admin.network", package.seeall)

function index()
	local fs = require "nixio.fs"
	-- any kind of path counts: the flag's content is never read
	if not fs.access("/var/advanced_menu") then return end

	local has_switch = false
	require("luci.model.uci").cursor():foreach("network", "switch", function() has_switch = true end)
	if has_switch then
		local e = entry({ "admin", "network", "switch" }, view("network/switch"), "Switch", 20)
		e.acl_depends = { "luci-mod-network-config" }
	end
end
