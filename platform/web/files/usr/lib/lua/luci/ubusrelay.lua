-- Bus relay for the pages: JSON-RPC 2.0 over HTTP POST, one call or a batch.
-- The web back end answers it on its own socket, where the web server
-- passes the relay's requests on (rpcd: serve_relay). Every call runs under
-- the session named in its parameters and only when that session's access
-- rules grant the object and method. The calls of a batch run in the back
-- end at the same time, a few at once; they are answered in order.
local jsonc = require "luci.jsonc"

local M = {}

local function fixed(reply) return function() return reply end end

local function error_reply(id, code, message)
	return { jsonrpc = "2.0", id = id, error = { code = code, message = message } }
end

-- The reply to a request that is not a POST.
function M.not_post()
	return jsonc.stringify(error_reply(jsonc.null, -32600, "Invalid request"))
end

-- Checks one request. A call is added to `calls` (for the back end) and
-- the returned function makes its reply from the back end's results.
local function check_one(req, calls, backend)
	if type(req) ~= "table" or req.jsonrpc ~= "2.0" or type(req.method) ~= "string" then
		return fixed(error_reply(type(req) == "table" and req.id or jsonc.null, -32600, "Invalid request"))
	end
	local id = req.id == nil and jsonc.null or req.id
	local p = req.params
	if type(p) ~= "table" or type(p[1]) ~= "string" then
		return fixed(error_reply(id, -32602, "Invalid parameters"))
	end
	if req.method == "call" then
		if type(p[2]) ~= "string" or type(p[3]) ~= "string" or (p[4] ~= nil and type(p[4]) ~= "table") then
			return fixed(error_reply(id, -32602, "Invalid parameters"))
		end
		calls[#calls + 1] = { sid = p[1], object = p[2], method = p[3], args = p[4] or {}, relay = true }
		local n = #calls
		return function(results)
			local status, data = results[n].status, results[n].data
			if status == -1 then return error_reply(id, -32002, "Access denied") end
			local result = { status }
			if data ~= nil then result[2] = data end
			return { jsonrpc = "2.0", id = id, result = result }
		end
	elseif req.method == "list" then
		if backend.access(p[1]) ~= 0 then return fixed(error_reply(id, -32002, "Access denied")) end
		local all = backend.list() or {}
		local out = {}
		if #p < 2 then
			for name in pairs(all) do out[#out + 1] = name end
		else
			for i = 2, #p do
				if type(p[i]) == "string" and all[p[i]] then out[p[i]] = all[p[i]] end
			end
		end
		return fixed({ jsonrpc = "2.0", id = id, result = out })
	end
	return fixed(error_reply(id, -32601, "Method not found"))
end

-- Checks the body of a POST. backend.access(sid) is the status of the
-- session's `session` `access` call, backend.list() the back end's objects
-- and their methods. Returns the calls for the back end's batch
-- ({sid, object, method, args, relay} each) and the function that turns
-- their results ({status, data} each, in order) into the reply's body.
function M.prepare(body, backend)
	local req = jsonc.parse(body or "")
	if req == nil then
		return {}, fixed(jsonc.stringify(error_reply(jsonc.null, -32700, "Parse error")))
	end
	local single = not (type(req) == "table" and req[1] ~= nil)
	local reqs = single and { req } or req
	local calls, replies = {}, {}
	for i = 1, #reqs do replies[i] = check_one(reqs[i], calls, backend) end
	return calls, function(results)
		local out = {}
		for i = 1, #reqs do out[i] = replies[i](results) end
		return jsonc.stringify(single and out[1] or out)
	end
end

return M
