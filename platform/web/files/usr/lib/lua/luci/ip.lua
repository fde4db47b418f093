-- Address parsing for the validation types: IPv4 and IPv6 with an optional
-- prefix length or dotted mask.
local M = {}

local function v4parts(s)
	local a, b, c, d = s:match("^(%d+)%.(%d+)%.(%d+)%.(%d+)$")
	if not a then return nil end
	local t = { tonumber(a), tonumber(b), tonumber(c), tonumber(d) }
	for _, n in ipairs(t) do if n > 255 then return nil end end
	for _, p in ipairs({ a, b, c, d }) do if #p > 1 and p:sub(1, 1) == "0" then return nil end end
	return t
end

local function mask_to_prefix(s)
	local t = v4parts(s)
	if not t then return nil end
	local bits, seen_zero = 0, false
	for _, n in ipairs(t) do
		for i = 7, 0, -1 do
			local set = math.floor(n / 2 ^ i) % 2 == 1
			if set then
				if seen_zero then return nil end
				bits = bits + 1
			else
				seen_zero = true
			end
		end
	end
	return bits
end

function M.IPv4(s)
	if type(s) ~= "string" then return nil end
	local addr, pfx = s:match("^([^/]+)/(.+)$")
	addr = addr or s
	local t = v4parts(addr)
	if not t then return nil end
	local prefix = 32
	if pfx then
		prefix = tonumber(pfx:match("^%d+$") or "") or mask_to_prefix(pfx)
		if not prefix or prefix > 32 then return nil end
	end
	return { family = 4, bytes = t, prefix = prefix, string = function() return addr .. "/" .. prefix end }
end

local function v6valid(s)
	if s:find(":::", 1, true) then return false end
	local _, dc = s:gsub("::", "")
	if dc > 1 then return false end
	local groups, tail4 = {}, nil
	local last = s:match(":([^:]*)$")
	if last and last:find("%.") then
		if not v4parts(last) then return false end
		tail4 = true
		s = s:sub(1, #s - #last) .. "0:0"
	end
	for g in (s .. ":"):gmatch("([^:]*):") do groups[#groups + 1] = g end
	local n = 0
	for _, g in ipairs(groups) do
		if g ~= "" then
			if not g:match("^%x%x?%x?%x?$") then return false end
			n = n + 1
		end
	end
	if dc == 0 then return n == 8 end
	return n < 8
end

function M.IPv6(s)
	if type(s) ~= "string" then return nil end
	local addr, pfx = s:match("^([^/]+)/(%d+)$")
	addr = addr or s
	if not addr:find(":") or not v6valid(addr) then return nil end
	local prefix = tonumber(pfx or "128")
	if prefix > 128 then return nil end
	return { family = 6, prefix = prefix }
end

function M.new(s) return M.IPv4(s) or M.IPv6(s) end

return M
