-- The framework's modules under the global names pages use (luci.http,
-- luci.util, luci.model.uci, ...), loaded when first touched.
local function namespace(prefix)
	return setmetatable({}, { __index = function(t, k)
		local name = prefix .. "." .. k
		local ok, mod = pcall(require, name)
		if not ok then
			if tostring(mod):find("module '" .. name .. "' not found", 1, true) then
				mod = namespace(name)
			else
				error(mod, 2)
			end
		end
		rawset(t, k, mod)
		return mod
	end })
end

_G.luci = _G.luci or namespace("luci")
_G.nixio = _G.nixio or namespace("nixio")
return _G.luci
