-- Small helpers shared by the framework and the pages.
local unistd = require "posix.unistd"
local wait = require "posix.sys.wait"
local jsonc = require "luci.jsonc"

local M = {}

function M.split(str, sep, max, pattern)
	sep = sep or "\n"
	local out, pos, n = {}, 1, 0
	if #str == 0 then return { "" } end
	while true do
		local a, b = str:find(sep, pos, not pattern)
		if not a or (max and n >= max) then break end
		out[#out + 1] = str:sub(pos, a - 1)
		pos = b + 1
		n = n + 1
	end
	out[#out + 1] = str:sub(pos)
	return out
end

function M.trim(s) return (tostring(s or ""):gsub("^%s+", ""):gsub("%s+$", "")) end

local esc = { ["&"] = "&#38;", ['"'] = "&#34;", ["'"] = "&#39;", ["<"] = "&#60;", [">"] = "&#62;" }
function M.pcdata(s)
	if s == nil then return nil end
	return (tostring(s):gsub("[&\"'<>]", esc))
end

function M.striptags(s)
	if s == nil then return nil end
	return M.pcdata(M.trim((tostring(s):gsub("</?[A-Za-z][A-Za-z0-9:_%-]*[^>]*>", " "):gsub("%s+", " "))))
end

function M.contains(t, v)
	for k, e in pairs(t or {}) do if e == v then return k end end
	return false
end

function M.keys(t)
	local k = {}
	for n in pairs(t or {}) do k[#k + 1] = n end
	table.sort(k, function(a, b) return tostring(a) < tostring(b) end)
	return k
end

function M.clone(t, deep)
	local c = {}
	for k, v in pairs(t) do c[k] = (deep and type(v) == "table") and M.clone(v, true) or v end
	return setmetatable(c, getmetatable(t))
end

function M.append(t, ...)
	for _, v in ipairs({ ... }) do
		if type(v) == "table" then for _, e in ipairs(v) do t[#t + 1] = e end
		elseif v ~= nil then t[#t + 1] = v end
	end
	return t
end
function M.combine(...) return M.append({}, ...) end

-- Classes as the form engine builds them: calling the class makes an
-- instance and runs its __init__.
local function instantiate(class, ...)
	local inst = setmetatable({}, { __index = class })
	if inst.__init__ then inst:__init__(...) end
	return inst
end

function M.class(base)
	return setmetatable({}, { __call = instantiate, __index = base })
end

function M.instanceof(obj, class)
	local meta = getmetatable(obj)
	while meta and meta.__index do
		if meta.__index == class then return true end
		meta = getmetatable(meta.__index)
	end
	return false
end

function M.shellquote(s) return "'" .. tostring(s):gsub("'", "'\\''") .. "'" end

-- How spawnv's programs are waited for: as posix.poll's poll(fds, timeout).
-- A process that serves several clients at once puts its own here.
function M.poll(fds, timeout) return require("posix.poll").poll(fds, timeout) end

-- Starts a program with its argument vector (never through a shell),
-- feeding stdin; the returned function waits for it and gives its exit
-- code, standard output and standard error. Several may run at once.
function M.spawnv(argv, input)
	local in_r, in_w = unistd.pipe()
	local out_r, out_w = unistd.pipe()
	local err_r, err_w = unistd.pipe()
	local pid = unistd.fork()
	if pid == nil then
		for _, fd in ipairs({ in_r, in_w, out_r, out_w, err_r, err_w }) do unistd.close(fd) end
		return function() return -1, "", "fork failed" end
	end
	if pid == 0 then
		unistd.dup2(in_r, 0); unistd.dup2(out_w, 1); unistd.dup2(err_w, 2)
		for _, fd in ipairs({ in_r, in_w, out_r, out_w, err_r, err_w }) do unistd.close(fd) end
		local args = {}
		for i = 2, #argv do args[i - 1] = argv[i] end
		unistd.execp(argv[1], args)
		unistd._exit(127)
	end
	unistd.close(in_r); unistd.close(out_w); unistd.close(err_w)
	if input and #input > 0 then unistd.write(in_w, input) end
	unistd.close(in_w)
	return function()
		local bufs, open = { [out_r] = {}, [err_r] = {} }, 2
		local fds = { [out_r] = { events = { IN = true } }, [err_r] = { events = { IN = true } } }
		while open > 0 do
			M.poll(fds, -1)
			for fd, st in pairs(fds) do
				if st.revents and (st.revents.IN or st.revents.HUP) then
					local d = unistd.read(fd, 65536)
					if d and #d > 0 then bufs[fd][#bufs[fd] + 1] = d
					else unistd.close(fd); fds[fd] = nil; open = open - 1 end
				end
			end
		end
		local _, how, code = wait.wait(pid)
		if how ~= "exited" then code = 128 + (code or 0) end
		return code, table.concat(bufs[out_r]), table.concat(bufs[err_r])
	end
end

-- Runs a program as spawnv() does and waits for it.
function M.execv(argv, input)
	return M.spawnv(argv, input)()
end

function M.exec(cmd)
	local p = io.popen(cmd)
	if not p then return "" end
	local d = p:read("*a")
	p:close()
	return d
end

function M.serialize_json(v) return jsonc.stringify(v) end

-- Bus call with the privileges of the web interface itself (the web back
-- end passes it on to the bus); nil when the call fails.
function M.ubus(object, method, args)
	if object == nil then return nil end
	local rpcc = require "luci.rpcc"
	local status, reply = rpcc.call("00000000000000000000000000000000", object, method, args or {}, false)
	if status ~= 0 then return nil, status end
	return reply or {}
end

-- Tells the service manager that a configuration package changed, so that
-- the services declaring a reload trigger on it are reloaded.
function M.announce_change(package)
	local msg = '{"type":"config.change","data":{"package":' .. jsonc.stringify(tostring(package)) .. '}}'
	return M.execv({ os.getenv("UBUS_CLIENT") or "ubus", "call", "service", "event", msg }) == 0
end

return M
