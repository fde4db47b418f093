-- JSON through lua-cjson, under the names the pages use.
local cjson = require "cjson.safe"
local M = {}
M.null = cjson.null
function M.stringify(v, pretty) return cjson.encode(v) end
function M.parse(s)
	if type(s) ~= "string" then return nil end
	return cjson.decode(s)
end
return M
