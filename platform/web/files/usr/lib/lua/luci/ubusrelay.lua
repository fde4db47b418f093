-- Bus relay for the pages: JSON-RPC 2.0 over HTTP POST, one call or a batch.
-- Every call runs under the session named in its parameters and only when
-- that session's access rules grant the object and method. The calls of a
-- batch run at the same time, a few at once, and are answered in order.
local jsonc = require "luci.jsonc"
local rpcc = require "luci.rpcc"
local http = require "luci.http"

local M = {}

local AT_ONCE = 8

local function fixed(reply) return function() return reply end end

local function error_reply(id, code, message)
	return { jsonrpc = "2.0", id = id, error = { code = code, message = message } }
end

-- Checks one request and starts its call; the returned function gives the
-- reply.
local function start_one(req)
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
		local pending = rpcc.start_call(p[1], p[2], p[3], p[4] or {}, true)
		return function()
			local status, data = pending()
			if status == -1 then return error_reply(id, -32002, "Access denied") end
			local result = { status }
			if data ~= nil then result[2] = data end
			return { jsonrpc = "2.0", id = id, result = result }
		end
	elseif req.method == "list" then
		return function()
			local status = rpcc.call(p[1], "session", "access", {}, false)
			if status ~= 0 then return error_reply(id, -32002, "Access denied") end
			local _, all = rpcc.list()
			local out = {}
			for i = 2, #p do
				for name, methods in pairs(all or {}) do
					if name == p[i] then out[name] = methods end
				end
			end
			if #p < 2 then out = {} for name in pairs(all or {}) do out[#out + 1] = name end end
			return { jsonrpc = "2.0", id = id, result = out }
		end
	end
	return fixed(error_reply(id, -32601, "Method not found"))
end

local function batch(reqs)
	local out = {}
	for first = 1, #reqs, AT_ONCE do
		local pending = {}
		for i = first, math.min(first + AT_ONCE - 1, #reqs) do pending[i] = start_one(reqs[i]) end
		for i = first, math.min(first + AT_ONCE - 1, #reqs) do out[i] = pending[i]() end
	end
	return out
end

-- One request of the web server (CGI environment, body, reply).
function M.handle(env, input, out)
	http.init(env, input, out)
	http.header("Cache-Control", "no-cache")
	if http.getenv("REQUEST_METHOD") ~= "POST" then
		http.status(405, "Method Not Allowed")
		http.write_json(error_reply(jsonc.null, -32600, "Invalid request"))
		return http.close()
	end
	local req = jsonc.parse(http.content() or "")
	local reply
	if req == nil then
		reply = error_reply(jsonc.null, -32700, "Parse error")
	elseif type(req) == "table" and req[1] ~= nil then
		reply = batch(req)
	else
		reply = start_one(req)()
	end
	http.write_json(reply)
	http.close()
end

return M
