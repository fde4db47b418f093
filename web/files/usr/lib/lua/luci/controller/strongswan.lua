-- IPsec pages: the instance list, one instance's page, and the status
-- texts of the status service as JSON for the status boxes.
module("luci.controller.strongswan", package.seeall)

function index()
	local e = entry({ "admin", "services", "vpn" }, cbi("strongswan_add"), "IPsec", 2)
	e.acl_depends = { "luci-app-strongswan" }
	e = entry({ "admin", "services", "vpn", "ipsec" }, arcombine(cbi("strongswan_add"), cbi("strongswan_edit")), "IPsec", 2)
	e.leaf = true
	e.acl_depends = { "luci-app-strongswan" }

	e = entry({ "admin", "status", "vpn", "ipsec_status" }, call("ipsec_status"))
	e.acl_depends = { "luci-app-strongswan" }
	e = entry({ "admin", "status", "vpn", "ipsec_statusall" }, call("ipsec_statusall"))
	e.acl_depends = { "luci-app-strongswan" }
end

-- The status text as one JSON string, {} when the status service does not
-- answer or answers without a text.
local function status_reply(method)
	local util = require "luci.util"
	local http = require "luci.http"
	local reply = util.ubus("ipsec-status", method, {})
	http.prepare_content("application/json")
	if type(reply) == "table" and type(reply.message) == "string" then
		http.write_json(reply.message)
	else
		http.write("{}")
	end
end

function ipsec_status() status_reply("status") end
function ipsec_statusall() status_reply("statusall") end
