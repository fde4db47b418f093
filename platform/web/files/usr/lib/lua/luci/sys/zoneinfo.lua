-- Time zones: the table of zone names and their TZ texts, and the System
-- page's field over them.
local M = {}

M.TZ = require "luci.sys.zoneinfo.tzdata"

function M.lookup(name)
	for _, z in ipairs(M.TZ) do
		if z[1] == name then return z[2] end
	end
end

-- The Timezone field over `zonename` of a `system` section. The system
-- service writes `timezone` to /etc/TZ, where programs take the zone from:
-- a zone chosen here sets it too. A name set by other means and missing
-- from the table stays a choice, and then leaves `timezone` alone.
function M.field(section, tab, title)
	local cbi = require "luci.cbi"
	local o = section:taboption(tab, cbi.ListValue, "zonename", title)
	o.default = "UTC"
	for _, z in ipairs(M.TZ) do o:value(z[1]) end
	o:value(section.map.uci:get_first("system", "system", "zonename") or "UTC")
	function o.write(self, sid, value)
		cbi.ListValue.write(self, sid, value)
		local tz = M.lookup(value)
		if tz then self.map:set(sid, "timezone", tz) end
	end
	return o
end

return M
