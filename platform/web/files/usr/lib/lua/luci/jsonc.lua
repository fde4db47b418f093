-- JSON through lua-cjson, under the names the pages use.
local cjson = require "cjson.safe"
local M = {}
M.null = cjson.null
function M.stringify(v, pretty) return cjson.encode(v) end
-- A JSON null in an object means the member is absent.
local function strip(v)
	if type(v) ~= "table" then return v end
	for k, e in pairs(v) do
		if e == cjson.null and type(k) == "string" then v[k] = nil else strip(e) end
	end
	return v
end

function M.parse(s)
	if type(s) ~= "string" then return nil end
	local v = cjson.decode(s)
	if v == cjson.null then return nil end
	return strip(v)
end
return M
