-- Firewall openings of the VPN pages: rule and redirect sections of the
-- `firewall` package carrying the option `vpn_type`, found again by that
-- mark (rules also by their name). They are switched on and off, never
-- deleted, so that an operator's edits of them survive.
local ucim = require "luci.model.uci"

local M = {}

-- The rules of one mark, in the order they are looked up and created.
function M.vpn_rules(mark)
	return {
		{ name = "Allow-" .. mark .. "-ESP", target = "ACCEPT", src = "wan", proto = "esp" },
		{ name = "Allow-" .. mark .. "-NAT-T", target = "ACCEPT", src = "wan", proto = "udp", dest_port = "4500" },
		{ name = "Allow-" .. mark .. "-IKE", target = "ACCEPT", src = "wan", proto = "udp", dest_port = "500" },
		{ name = "Allow-" .. mark .. "-Forward", target = "ACCEPT", src = "wan", proto = "all", dest = "*",
		  extra = "-m policy --dir in --pol ipsec" },
	}
end

function M.vpn_redirect(mark)
	return { name = "Exclude-" .. mark .. "-from-NAT", target = "ACCEPT", proto = "any", dest = "wan",
	         extra = "-m policy --dir out --pol ipsec" }
end

-- Option order of a created section, as an operator reading the file expects.
local ORDER = { "name", "target", "src", "proto", "dest_port", "dest", "extra" }

local function create(uci, stype, mark, opts)
	local sid = uci:add("firewall", stype)
	if not sid then return nil end
	for _, k in ipairs(ORDER) do
		if opts[k] then uci:set("firewall", sid, k, opts[k]) end
	end
	uci:set("firewall", sid, "vpn_type", mark)
	return sid
end

-- Switches one rule on: every marked rule of its name loses `enabled`;
-- without one, the rule is created.
function M.enable_vpn_firewall(mark, rule, uci)
	uci = uci or ucim.cursor_shared()
	local found = {}
	uci:foreach("firewall", "rule", function(s)
		if s.vpn_type == mark and s.name == rule.name then found[#found + 1] = s[".name"] end
	end)
	for _, sid in ipairs(found) do uci:delete("firewall", sid, "enabled") end
	if #found == 0 then create(uci, "rule", mark, rule) end
end

-- Switches off every marked rule and redirect, whatever its name.
function M.disable_vpn_firewall(mark, uci)
	uci = uci or ucim.cursor_shared()
	for _, stype in ipairs({ "rule", "redirect" }) do
		local found = {}
		uci:foreach("firewall", stype, function(s)
			if s.vpn_type == mark then found[#found + 1] = s[".name"] end
		end)
		for _, sid in ipairs(found) do uci:set("firewall", sid, "enabled", "0") end
	end
end

-- The openings follow the instances: on while at least one `remote`
-- section of `config` is enabled, with the pending changes counted.
function M.vpn_firewall_openings(config, mark, uci)
	uci = uci or ucim.cursor_shared()
	local on = false
	uci:foreach(config, "remote", function(s)
		if s.enabled == "1" then on = true return false end
	end)
	if not on then return M.disable_vpn_firewall(mark, uci) end
	for _, rule in ipairs(M.vpn_rules(mark)) do M.enable_vpn_firewall(mark, rule, uci) end
	local last
	uci:foreach("firewall", "redirect", function(s)
		if s.vpn_type == mark then last = s[".name"] end
	end)
	if last then
		uci:set("firewall", last, "enabled", "1")
	else
		create(uci, "redirect", mark, M.vpn_redirect(mark))
	end
end

return M
