-- Client of the web back end's socket.
local jsonc = require "luci.jsonc"

local M = {}
M.socket = "/var/run/rpcd.sock"

local function request(req, timeout)
	local unix = require "socket.unix"
	local c = unix()
	if not c or not c:connect(M.socket) then return 10 end -- connection failed
	c:settimeout(timeout or 30)
	c:send(jsonc.stringify(req) .. "\n")
	local line = c:receive("*l")
	c:close()
	local r = line and jsonc.parse(line)
	if type(r) ~= "table" then return 7 end -- no answer in time
	return r.status or 9, r.data
end

-- Calls object.method under session sid. relay=true: a page's call,
-- checked against the session's bus grants.
function M.call(sid, object, method, args, relay)
	return request({ sid = sid, object = object, method = method, args = args or {}, relay = relay and true or false })
end

function M.list() return request({ list = true }) end

return M
