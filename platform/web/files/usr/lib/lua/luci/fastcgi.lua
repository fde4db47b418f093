-- FastCGI responder for the web server's resident process: the server's
-- keeper starts it with the listening socket as descriptor 0. The process
-- loads the framework once and answers no request itself: each connection
-- is taken and answered by a copy of it, forked before the connection
-- comes, which ends with its one request, so that nothing of a request
-- (session, form values, the configuration cursor's pending values, module
-- state) reaches another.
local unistd = require "posix.unistd"
local fcntl = require "posix.fcntl"
local sock = require "posix.sys.socket"
local wait = require "posix.sys.wait"
local poll = require "posix.poll"
local signal = require "posix.signal"

local M = {}

local BEGIN_REQUEST, ABORT_REQUEST, END_REQUEST, PARAMS, STDIN, STDOUT = 1, 2, 3, 4, 5, 6
local GET_VALUES, GET_VALUES_RESULT, UNKNOWN_TYPE = 9, 10, 11
local RESPONDER, UNKNOWN_ROLE = 1, 3
local MAX_CONTENT = 65535
local exit = os.exit

local function write_all(fd, s)
	local pos = 1
	while pos <= #s do
		local n = unistd.write(fd, pos == 1 and s or s:sub(pos))
		if not n or n <= 0 then return false end
		pos = pos + n
	end
	return true
end

local function record(kind, id, content)
	local len = #content
	local pad = (8 - len % 8) % 8
	return string.char(1, kind, math.floor(id / 256), id % 256, math.floor(len / 256), len % 256, pad, 0)
		.. content .. string.rep("\0", pad)
end

-- One connection of the web server: records in, records out.
local function connection(fd)
	local c = { fd = fd, buf = "", pos = 1 }

	-- exactly n bytes, or nil at the end of the stream
	function c.take(n)
		while #c.buf - c.pos + 1 < n do
			local chunk = unistd.read(fd, 16384)
			if not chunk or chunk == "" then return nil end
			c.buf = c.buf:sub(c.pos) .. chunk
			c.pos = 1
		end
		local s = c.buf:sub(c.pos, c.pos + n - 1)
		c.pos = c.pos + n
		return s
	end

	function c.read_record()
		local h = c.take(8)
		if not h then return nil end
		local _, kind, id1, id0, len1, len0, pad = h:byte(1, 7)
		local content = c.take(len1 * 256 + len0)
		if not content or (pad > 0 and not c.take(pad)) then return nil end
		return kind, id1 * 256 + id0, content
	end

	function c.send(kind, id, content)
		local out = {}
		local pos = 1
		repeat
			out[#out + 1] = record(kind, id, content:sub(pos, pos + MAX_CONTENT - 1))
			pos = pos + MAX_CONTENT
		until pos > #content
		return write_all(fd, table.concat(out))
	end

	return c
end

local function nv_length(s, pos)
	local b = s:byte(pos)
	if not b then return nil end
	if b < 128 then return b, pos + 1 end
	local b1, b2, b3 = s:byte(pos + 1, pos + 3)
	if not b3 then return nil end
	return ((b % 128) * 16777216) + b1 * 65536 + b2 * 256 + b3, pos + 4
end

-- Name-value pairs of a parameter stream, as the environment table.
function M.decode_params(s)
	local env, pos = {}, 1
	while pos <= #s do
		local nl, vl
		nl, pos = nv_length(s, pos)
		if not nl then break end
		vl, pos = nv_length(s, pos)
		if not vl or pos + nl + vl - 1 > #s then break end
		env[s:sub(pos, pos + nl - 1)] = s:sub(pos + nl, pos + nl + vl - 1)
		pos = pos + nl + vl
	end
	return env
end

-- The request's body as a file to read from, filled by the STDIN records
-- as they are asked for.
local function body_reader(c, id)
	local parts, have, done = {}, 0, false
	local function more()
		while not done do
			local kind, rid, content = c.read_record()
			if not kind or kind == ABORT_REQUEST then
				done = true
			elseif kind == STDIN and rid == id then
				if content == "" then done = true return end
				parts[#parts + 1] = content
				have = have + #content
				return
			end
		end
	end
	local f = {}
	function f.read(_, n)
		if n == "*a" or n == "a" then n = math.huge end
		n = tonumber(n) or math.huge
		while have < n and not done do more() end
		if have == 0 then return nil end
		local all = table.concat(parts)
		local s = all:sub(1, n)
		local rest = all:sub(n + 1)
		parts, have = { rest }, #rest
		return s
	end
	-- what the handler left unread: the web server must see the body taken
	-- before the connection closes, or the reply may be lost
	function f.drain()
		while not done do
			more()
			parts, have = {}, 0
		end
	end
	return f
end

-- The reply as a file to write to, sent in STDOUT records.
local function reply_writer(c, id)
	local parts, size, failed = {}, 0, false
	local f = {}
	function f.flush()
		if size > 0 and not failed then failed = not c.send(STDOUT, id, table.concat(parts)) end
		parts, size = {}, 0
		return f
	end
	function f.write(_, ...)
		f.started = true
		for i = 1, select("#", ...) do
			local s = tostring((select(i, ...)))
			parts[#parts + 1] = s
			size = size + #s
		end
		if size >= 16384 then f.flush() end
		return f
	end
	function f.finish()
		f.flush()
		if not failed then
			c.send(STDOUT, id, "")
			c.send(END_REQUEST, id, string.char(0, 0, 0, 0, 0, 0, 0, 0))
		end
	end
	return f
end

-- Reads the request's start and parameters; answers the management records
-- on the way. Returns the request id and its environment.
local function read_request(c)
	local id, params = nil, {}
	while true do
		local kind, rid, content = c.read_record()
		if not kind then return nil end
		if rid == 0 then
			c.send(kind == GET_VALUES and GET_VALUES_RESULT or UNKNOWN_TYPE, 0,
			       kind == GET_VALUES and "" or string.char(kind, 0, 0, 0, 0, 0, 0, 0))
		elseif kind == BEGIN_REQUEST and #content >= 2 then
			if content:byte(1) * 256 + content:byte(2) ~= RESPONDER then
				c.send(END_REQUEST, rid, string.char(0, 0, 0, 0, UNKNOWN_ROLE, 0, 0, 0))
				return nil
			end
			id = rid
		elseif kind == ABORT_REQUEST then
			return nil
		elseif kind == PARAMS and rid == id then
			if content == "" then return id, M.decode_params(table.concat(params)) end
			params[#params + 1] = content
		end
	end
end

local function serve_connection(fd, route)
	local c = connection(fd)
	local id, env = read_request(c)
	if not id then return end
	local input, out = body_reader(c, id), reply_writer(c, id)
	local handler = route(env)
	-- a handler may end the process itself: the reply is finished first
	os.exit = function(...)
		input.drain()
		out.finish()
		exit(...)
	end
	local ok, err = pcall(function()
		if handler then
			handler(env, input, out)
		else
			out:write("Status: 404 Not Found\r\nContent-Type: text/plain\r\n\r\nNot Found\n")
		end
	end)
	if not ok then
		io.stderr:write("luci-fastcgi: ", tostring(err), "\n")
		if not out.started then out:write("Status: 500 Internal Server Error\r\nContent-Type: text/plain\r\n\r\n") end
	end
	input.drain()
	out.finish()
end

local function urandom_seed()
	local f = io.open("/dev/urandom", "rb")
	local b = f and f:read(4) or "\0\0\0\0"
	if f then f:close() end
	local a, b2, c, d = b:byte(1, 4)
	return ((a * 256 + b2) * 256 + c) * 256 + d
end

-- A copy of this process made before its connection comes: it waits for
-- the next one, takes it, tells the resident so and answers it. Its wait
-- ends with the resident (the other end of `alive` closes).
local function spare(route, pause, alive, took)
	local fds = { [0] = { events = { IN = true } }, [alive] = { events = { IN = true } } }
	local function take(timeout)
		if (poll.poll(fds, timeout) or 0) == 0 then return nil end
		local fd = fds[0].revents.IN and sock.accept(0)
		if not fd and (fds[alive].revents.HUP or fds[alive].revents.IN) then exit(0) end
		return fd
	end
	math.randomseed(urandom_seed())
	-- A collection marks every object and so copies every page that the
	-- copy still shares with the resident: made while no connection waits,
	-- it is out of the way of the request, and the next one comes only once
	-- the heap is several times this one (a page takes less), at the usual
	-- pace after that. A connection that waits already is taken at once.
	local fd = take(0)
	if not fd then collectgarbage("collect") end
	collectgarbage("setpause", pause)
	while not fd do fd = take(-1) end
	unistd.write(took, "+")
	unistd.close(took)
	unistd.close(alive)
	-- the listening socket is the server's; descriptor 0 stays taken, as
	-- programs run from here expect
	local null = fcntl.open("/dev/null", fcntl.O_RDONLY)
	if null then unistd.dup2(null, 0) unistd.close(null) end
	-- programs run from here start with the usual SIGPIPE
	signal.signal(signal.SIGPIPE, signal.SIG_DFL)
	pcall(serve_connection, fd, route)
	-- as a CGI run ends: files the request left open are flushed
	exit(0)
end

-- Serves until the web server ends: route(env) names the handler of a
-- request, handler(env, input, out), or nil for "Not Found"; server is the
-- web server's process (the keeper's parent). The next connection's copy
-- is made as soon as the last one has taken its own: a fork and the pages
-- it copies are the larger part of a short request.
function M.serve(route, server)
	signal.signal(signal.SIGPIPE, signal.SIG_IGN)
	local keeper = unistd.getppid()
	local pause = collectgarbage("setpause", 1000)
	collectgarbage("collect")
	local alive_r, alive_w = unistd.pipe()
	local took_r, took_w = unistd.pipe()
	for _, fd in ipairs({ alive_r, alive_w, took_r, took_w }) do fcntl.fcntl(fd, fcntl.F_SETFD, fcntl.FD_CLOEXEC) end
	local waiting
	local fds = { [took_r] = { events = { IN = true } } }
	while true do
		if not waiting then
			local pid = unistd.fork()
			if pid == 0 then
				unistd.close(alive_w)
				unistd.close(took_r)
				local _, err = pcall(spare, route, pause, alive_r, took_w)
				io.stderr:write("luci-fastcgi: ", tostring(err), "\n")
				exit(1)
			end
			waiting = pid
		end
		if (poll.poll(fds, 1000) or 0) > 0 and fds[took_r].revents.IN then
			unistd.read(took_r, 64)
			waiting = nil
		end
		while true do
			local pid = wait.wait(-1, wait.WNOHANG)
			if not pid or pid == 0 then break end
			-- a copy that ended before taking its connection
			if pid == waiting then waiting = nil end
		end
		-- The keeper went away without stopping us (it stops us when the web
		-- server ends): the web server goes too, so that the service manager
		-- starts it again with a keeper.
		if unistd.getppid() ~= keeper then
			if server and signal.kill(server, 0) == 0 then signal.kill(server, signal.SIGTERM) end
			exit(0)
		end
	end
end

return M
