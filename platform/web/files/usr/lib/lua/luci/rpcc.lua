-- Client of the web back end's socket.
local jsonc = require "luci.jsonc"

local M = {}
M.socket = "/var/run/rpcd.sock"

-- Sends one request; the returned function reads its reply, so that several
-- requests can be under way at once (the back end answers each connection
-- on its own).
local function start(req, timeout)
	local unix = require "socket.unix"
	local c = unix()
	if not c or not c:connect(M.socket) then
		if c then c:close() end
		return function() return 10 end -- connection failed
	end
	c:settimeout(timeout or 30)
	c:send(jsonc.stringify(req) .. "\n")
	return function()
		local line = c:receive("*l")
		c:close()
		local r = line and jsonc.parse(line)
		if type(r) ~= "table" then return 7 end -- no answer in time
		return r.status or 9, r.data
	end
end

local function call_req(sid, object, method, args, relay)
	return { sid = sid, object = object, method = method, args = args or {}, relay = relay and true or false }
end

-- Calls object.method under session sid. relay=true: a page's call,
-- checked against the session's bus grants.
function M.call(sid, object, method, args, relay)
	return start(call_req(sid, object, method, args, relay))()
end

-- The same call, started now: the returned function gives its result.
function M.start_call(sid, object, method, args, relay)
	return start(call_req(sid, object, method, args, relay))
end

function M.list() return start({ list = true })() end

return M
