-- The product's validation types for its feature pages, and its own rule
-- for host names (which the platform's host, network and hostport types
-- then use as well). Known to the server only: the browser's validator
-- leaves any field whose expression names one of them unchecked.
return function(M)
	-- A Lua pattern match that counts a broken pattern as no match, so a
	-- mistyped page expression refuses values instead of failing the page.
	local function matches(value, pattern)
		local ok, found = pcall(string.find, value, pattern)
		return ok and found ~= nil
	end

	-- Time of day H:MM or HH:MM, hour 0 to 23.
	function M.time(v)
		v = tostring(v)
		return v:match("^[0-1][0-9]:[0-5][0-9]$") ~= nil
			or v:match("^[0-9]:[0-5][0-9]$") ~= nil
			or v:match("^[0-2][0-3]:[0-5][0-9]$") ~= nil
	end

	function M.fieldvalidation(v, pattern, minimum)
		v = tostring(v)
		minimum = tonumber(minimum)
		if pattern == nil or minimum == nil then return false end
		if #v < minimum then return false end
		return matches(v, tostring(pattern))
	end

	function M.lengthvalidation(v, minimum, maximum, pattern)
		v = tostring(v)
		minimum, maximum = tonumber(minimum), tonumber(maximum)
		if minimum == nil or maximum == nil then return false end
		if #v < minimum or #v > maximum then return false end
		if pattern == nil or type(pattern) ~= "string" then return true end
		return matches(v, pattern)
	end

	function M.netmask(v)
		return M.ip4addr(v)
	end

	-- An IPsec identity as the IKE daemon's files can carry it, quoted: no
	-- double quote or control character, and no " : ", which ends the
	-- identities of a secrets line.
	function M.ipsecidentity(v)
		v = tostring(v)
		return #v > 0 and not v:find('["%c]') and not v:find(" : ", 1, true)
	end

	local NAME = "[a-zA-Z0-9_][a-zA-Z0-9_%-%.]*[a-zA-Z0-9]"

	-- Host names; a web address (http:// or https:// and a name) passes too,
	-- since the watchdog's fetch rules take the host as the address to fetch.
	function M.hostname(v, strict)
		if type(v) ~= "string" or #v == 0 or #v > 253 then return false end
		local form = v:match("^[a-zA-Z_]+$")
			or (v:match("^" .. NAME .. "$") and v:match("[^0-9%.]"))
			or v:match("^https?://" .. NAME .. "$")
		if not form then return false end
		if strict and strict ~= 0 and strict ~= "0" and v:sub(1, 1) == "_" then return false end
		return true
	end
end
