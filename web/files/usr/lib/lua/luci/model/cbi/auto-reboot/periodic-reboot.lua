-- The scheduled reboot instances as a table; "Add" makes an instance at
-- 12:00 on Mondays and opens its page.
local util = require "luci.util"
local cbi = require "luci.cbi"
local dsp = require "luci.dispatcher"
local ar = require "luci.tools.autoreboot"

-- the modem manager is asked once for its modems; what it answers (or
-- that it does not) changes nothing on this page
pcall(util.ubus, "gsmd", "get_modems", {})

local m = Map("periodic_reboot")
local page = "admin/services/auto-reboot/periodic-reboot"

local s = ar.table(m, "reboot_instance", translate("Periodic Reboot"),
	translate("This section is used to set up Periodic Reboot instances - a function that reboots the router at a specified frequency regardless of other circumstances. It can be used as a prophylactic measure, for example, to reboot the router once at the end of every day."),
	page)
s.defaults = { enable = "0" }

function s.create(self, section)
	local sid = cbi.TypedSection.create(self, nil)
	if not sid then return nil end
	for _, kv in ipairs({ { "action", "1" }, { "hour", "12" }, { "minute", "00" }, { "days", "mon" } }) do
		self.map:set(sid, kv[1], kv[2])
	end
	self.map.redirect_after = dsp.build_url(page, sid)
	return sid
end

ar.column(s, "action", translate("Action"), translate("Action that will be executed at specified time"), ar.action_name)
ar.column(s, "days", translate("Days"), translate("Days when action should be executed"), function(v)
	if ar.unset(v) then return "-" end
	local out = {}
	for d in v:gmatch("[^,]+") do out[#out + 1] = (d:gsub("^%l", string.upper)) end
	return table.concat(out, ", ")
end)
ar.column(s, "time", translate("Time"), translate("Day time when action should be executed"), function(_, section)
	local h, mi = m:get(section, "hour"), m:get(section, "minute")
	if ar.unset(h) or ar.unset(mi) then return "-" end
	return h .. ":" .. mi
end)
ar.enable_column(s, translate("Enable"), translate("Enable periodic reboot instance"))

return m
