-- Client of the web back end's socket.
local jsonc = require "luci.jsonc"

local M = {}
M.socket = "/var/run/rpcd.sock"

-- Sends one request; the returned function reads its reply, so that several
-- requests can be under way at once (the back end answers each connection
-- on its own).
local function send(req, timeout)
	local unix = require "socket.unix"
	local c = unix()
	if not c or not c:connect(M.socket) then
		if c then c:close() end
		return nil
	end
	c:settimeout(timeout or 30)
	c:send(jsonc.stringify(req) .. "\n")
	return function()
		local line = c:receive("*l")
		c:close()
		return line and jsonc.parse(line)
	end
end

local function start(req, timeout)
	local pending = send(req, timeout)
	if not pending then return function() return 10 end end -- connection failed
	return function()
		local r = pending()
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

-- Several calls in one request, {sid, object, method, args, relay} each:
-- the back end runs them at the same time. Started now: the returned
-- function gives the list of their {status, data}, in order.
function M.start_batch(calls)
	local reqs = {}
	for i, c in ipairs(calls) do reqs[i] = call_req(c[1], c[2], c[3], c[4], c[5]) end
	-- the back end runs eight at a time, each within its own 30 s
	local pending = send({ batch = reqs }, 30 * math.ceil(#reqs / 8))
	return function()
		local r = pending and pending()
		local list = type(r) == "table" and type(r.batch) == "table" and r.batch or {}
		local out = {}
		for i = 1, #calls do
			local e = list[i]
			if type(e) == "table" then out[i] = { status = e.status or 9, data = e.data }
			else out[i] = { status = pending and 7 or 10 } end
		end
		return out
	end
end

return M
