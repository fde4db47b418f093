-- The request and the reply of one CGI run.
local jsonc = require "luci.jsonc"

local M = {}

local req = { env = {}, params = {}, cookies = {}, files = {} }
local reply = { status = 200, msg = "OK", headers = {}, sent = false, out = io.stdout }
M.context = { request = req }

function M.urldecode(s, plus)
	if s == nil then return nil end
	if plus ~= false then s = s:gsub("+", " ") end
	return (s:gsub("%%(%x%x)", function(h) return string.char(tonumber(h, 16)) end))
end

function M.urlencode(s)
	if s == nil then return nil end
	return (tostring(s):gsub("[^%w%-_%.~]", function(c) return string.format("%%%02X", c:byte()) end))
end

local function add_param(t, k, v)
	local old = t[k]
	if old == nil then t[k] = v
	elseif type(old) == "table" then old[#old + 1] = v
	else t[k] = { old, v } end
end

function M.urldecode_params(s, into)
	into = into or {}
	for pair in (s or ""):gmatch("[^&;]+") do
		local k, v = pair:match("^([^=]*)=?(.*)$")
		k = M.urldecode(k)
		if k ~= "" then add_param(into, k, M.urldecode(v)) end
	end
	return into
end

-- Multipart bodies: plain fields become parameters, file fields go to the
-- handler set by setfilehandler (the form engine's upload field), or are
-- kept in memory when there is none.
local function parse_multipart(body, boundary, params)
	local delim = "--" .. boundary
	local pos = body:find(delim, 1, true)
	if not pos then return end
	pos = pos + #delim
	while true do
		if body:sub(pos, pos + 1) == "--" then break end
		pos = pos + 2
		local hend = body:find("\r\n\r\n", pos, true)
		if not hend then break end
		local headers = body:sub(pos, hend - 1)
		local dstart = hend + 4
		local nxt = body:find("\r\n" .. delim, dstart, true)
		if not nxt then break end
		local data = body:sub(dstart, nxt - 1)
		local name = headers:match('[Nn]ame="([^"]*)"')
		local filename = headers:match('[Ff]ilename="([^"]*)"')
		if name then
			if filename then
				local meta = { name = name, file = filename, headers = headers }
				if M.filehandler then
					M.filehandler(meta, data, false)
					M.filehandler(meta, nil, true)
				else
					req.files[name] = { file = filename, data = data }
				end
				add_param(params, name, filename)
			else
				add_param(params, name, data)
			end
		end
		pos = nxt + 2 + #delim
	end
end

local parsed = false
local function parse_body()
	if parsed then return end
	parsed = true
	local env = req.env
	M.urldecode_params(env.QUERY_STRING, req.params)
	if env.REQUEST_METHOD == "POST" then
		local len = tonumber(env.CONTENT_LENGTH) or 0
		local body = len > 0 and (req.input or io.stdin):read(len) or ""
		req.body = body
		local ctype = env.CONTENT_TYPE or ""
		local boundary = ctype:match("boundary=\"?([^\";]+)")
		if ctype:match("^multipart/form%-data") and boundary then
			parse_multipart(body, boundary, req.params)
		elseif ctype:match("^application/x%-www%-form%-urlencoded") then
			M.urldecode_params(body, req.params)
		end
	end
end

-- Set up from the CGI environment (or from a table, for tests).
function M.init(env, input, out)
	req.env = env or setmetatable({}, { __index = function(_, k) return os.getenv(k) end })
	req.input = input
	req.params, req.files, req.cookies = {}, {}, {}
	parsed = false
	reply.status, reply.msg, reply.headers, reply.sent = 200, "OK", {}, false
	reply.out = out or io.stdout
	M.filehandler = nil
	for k, v in (req.env.HTTP_COOKIE or ""):gmatch("([^=;%s]+)=([^;]*)") do req.cookies[k] = M.urldecode(v) end
end

-- one variable (nil when unset), or the whole environment without a name
function M.getenv(name)
	if name == nil then return req.env end
	return req.env[name]
end
function M.getcookie(name) return req.cookies[name] end
function M.content() parse_body() return req.body end
function M.setfilehandler(fn) M.filehandler = fn end

function M.formvalue(name, noparse)
	if not noparse then parse_body() end
	if name == nil then return req.params end
	local v = req.params[name]
	if type(v) == "table" then return v[1] end
	return v
end

function M.formvaluelist(name)
	parse_body()
	local v = req.params[name]
	if v == nil then return {} end
	if type(v) == "table" then return v end
	return { v }
end

function M.formvaluetable(prefix)
	parse_body()
	local t = {}
	prefix = prefix .. "."
	for k, v in pairs(req.params) do
		if k:sub(1, #prefix) == prefix then t[k:sub(#prefix + 1)] = type(v) == "table" and v[1] or v end
	end
	return t
end

function M.status(code, msg)
	reply.status, reply.msg = code or 200, msg or "OK"
end

function M.header(key, val)
	-- header values never carry line breaks: they could start a new header
	reply.headers[#reply.headers + 1] = { key, (tostring(val):gsub("[\r\n]", "")) }
end

function M.prepare_content(mime)
	for _, h in ipairs(reply.headers) do if h[1]:lower() == "content-type" then return end end
	M.header("Content-Type", mime)
end

-- The reply's head goes out as soon as it is known (the web server passes
-- it on at once), so that a browser starts on the page while the rest of
-- it is made.
function M.send_headers()
	if reply.sent then return end
	reply.sent = true
	local out = { string.format("Status: %d %s\r\n", reply.status, reply.msg) }
	local has_type = false
	for _, h in ipairs(reply.headers) do
		if h[1]:lower() == "content-type" then has_type = true end
		out[#out + 1] = h[1] .. ": " .. h[2] .. "\r\n"
	end
	if not has_type then out[#out + 1] = "Content-Type: text/html; charset=UTF-8\r\n" end
	out[#out + 1] = "\r\n"
	reply.out:write(table.concat(out))
	reply.out:flush()
end

function M.write(s)
	M.send_headers()
	if s and #s > 0 then reply.out:write(s) end
end

function M.write_json(v)
	M.prepare_content("application/json")
	M.write(jsonc.stringify(v) or "null")
end

function M.redirect(url)
	M.status(302, "Found")
	M.header("Location", url)
	M.write("")
end

function M.close()
	M.send_headers()
	reply.out:flush()
end

function M.headers_sent() return reply.sent end

return M
