-- Validation types of the form engine. Each takes the value as text and
-- the arguments compiled from the field's datatype expression; nested
-- types arrive as a function followed by the table of its arguments.
local ip = require "luci.ip"

local M = {}

M["or"] = function(v, ...)
	local a = { ... }
	for i = 1, #a, 2 do
		if type(a[i]) == "function" then
			if a[i](v, unpack(a[i + 1] or {})) then return true end
		elseif v == a[i] then
			return true
		end
	end
	return false
end

M["and"] = function(v, ...)
	local a = { ... }
	for i = 1, #a, 2 do
		if type(a[i]) == "function" and not a[i](v, unpack(a[i + 1] or {})) then return false end
	end
	return true
end

function M.neg(v, ...)
	return M["or"]((tostring(v):gsub("^%s*!%s*", "")), ...)
end

function M.list(v, subvalidator, subargs)
	if type(subvalidator) ~= "function" then return false end
	for token in tostring(v):gmatch("%S+") do
		if not subvalidator(token, unpack(subargs or {})) then return false end
	end
	return true
end

function M.bool(v) return v == "0" or v == "1" or v == "yes" or v == "no" or v == "true" or v == "false" or v == "on" or v == "off" end
function M.integer(v) return tostring(v):match("^%-?%d+$") ~= nil end
function M.uinteger(v) return tostring(v):match("^%d+$") ~= nil end
function M.float(v) return tonumber(v) ~= nil end
function M.ufloat(v) local n = tonumber(v) return n ~= nil and n >= 0 end
function M.string(v) return true end

function M.port(v)
	if not M.uinteger(v) then return false end
	local n = tonumber(v)
	return n >= 0 and n <= 65535
end

function M.portrange(v)
	local a, b = tostring(v):match("^(%d+)%-(%d+)$")
	if a then return M.port(a) and M.port(b) and tonumber(a) <= tonumber(b) end
	return M.port(v)
end

function M.range(v, min, max)
	local n = tonumber(v)
	return n ~= nil and n >= min and n <= max
end
function M.min(v, min) local n = tonumber(v) return n ~= nil and n >= min end
function M.max(v, max) local n = tonumber(v) return n ~= nil and n <= max end
function M.rangelength(v, min, max) return #tostring(v) >= min and #tostring(v) <= max end
function M.minlength(v, min) return #tostring(v) >= min end
function M.maxlength(v, max) return #tostring(v) <= max end

function M.ip4addr(v) return ip.IPv4(v) ~= nil end
function M.ip6addr(v) return ip.IPv6(v) ~= nil end
function M.ipaddr(v) return M.ip4addr(v) or M.ip6addr(v) end
function M.ip4prefix(v) local n = tonumber(v) return n ~= nil and n >= 0 and n <= 32 end
function M.ip6prefix(v) local n = tonumber(v) return n ~= nil and n >= 0 and n <= 128 end
function M.macaddr(v) return tostring(v):match("^%x%x?:%x%x?:%x%x?:%x%x?:%x%x?:%x%x?$") ~= nil end

function M.hostname(v, strict)
	if type(v) ~= "string" or #v == 0 or #v > 253 then return false end
	if strict and v:sub(1, 1) == "_" then return false end
	if v:match("^[a-zA-Z_]+$") then return true end
	if v:match("^[a-zA-Z0-9_][a-zA-Z0-9_%-%.]*[a-zA-Z0-9]$") and v:match("[^0-9%.]") then
		for label in v:gmatch("[^.]+") do
			if #label > 63 then return false end
		end
		return not v:find("..", 1, true)
	end
	return false
end

function M.host(v, ipv4only)
	if M.hostname(v) then return true end
	if ipv4only == 1 then return M.ip4addr(v) end
	return M.ipaddr(v)
end

function M.network(v) return M.uciname(v) or M.host(v) end
function M.hostport(v, ipv4only)
	local h, p = tostring(v):match("^([^:]+):(%d+)$")
	return h ~= nil and M.host(h, ipv4only) and M.port(p)
end
function M.uciname(v) return tostring(v):match("^[a-zA-Z0-9_]+$") ~= nil end
function M.wpakey(v)
	v = tostring(v)
	if #v == 64 then return v:match("^%x+$") ~= nil end
	return #v >= 8 and #v <= 63
end
function M.timehhmmss(v) return tostring(v):match("^%d%d:%d%d:%d%d$") ~= nil end
function M.dateyyyymmdd(v) return tostring(v):match("^%d%d%d%d%-%d%d%-%d%d$") ~= nil end
function M.unique() return true end
function M.file(v) return require("nixio.fs").stat(v, "type") == "reg" end
function M.directory(v) return require("nixio.fs").stat(v, "type") == "dir" end

-- Packages add or replace types with files luci/cbi/datatypes.d/*.lua in
-- any directory of the module path, loaded in name order: each returns a
-- function that gets this table. The platform's own types call each other
-- through the table, so a replaced type takes effect in them too.
do
	local fs = require "nixio.fs"
	local seen = {}
	for prefix in package.path:gmatch("([^;]*)%?%.lua") do
		local dir = prefix .. "luci/cbi/datatypes.d"
		if prefix ~= "" and not seen[dir] then
			seen[dir] = true
			local names = {}
			for n in fs.dir(dir) or function() end do
				if n:match("%.lua$") then names[#names + 1] = n end
			end
			table.sort(names)
			for _, n in ipairs(names) do
				local ext = assert(loadfile(dir .. "/" .. n))()
				if type(ext) == "function" then ext(M) end
			end
		end
	end
end

return M
