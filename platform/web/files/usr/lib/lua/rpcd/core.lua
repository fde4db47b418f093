-- Web back end: operator sessions with their access rules, the `session`,
-- `uci` and `file` objects, executable plugins, and calls passed on to the
-- system bus. Sessions live in this process's memory only, so removing the
-- web caches under /tmp logs nobody out.
local jsonc = require "luci.jsonc"
local util = require "luci.util"
local fs = require "nixio.fs"
local ucim = require "luci.model.uci"

local M = {}

-- Bus status codes
M.OK, M.INVALID_COMMAND, M.INVALID_ARGUMENT, M.METHOD_NOT_FOUND, M.NOT_FOUND,
	M.NO_DATA, M.PERMISSION_DENIED, M.TIMEOUT, M.NOT_SUPPORTED, M.UNKNOWN_ERROR = 0, 1, 2, 3, 4, 5, 6, 7, 8, 9

M.paths = {
	acl = "/usr/share/rpcd/acl.d",
	plugins = "/usr/libexec/rpcd",
	shadow = "/etc/shadow",
	savedir = "/tmp/run/rpcd",
	buscall = "/var/run/rpcd-buscall.sock",
	confdir = "/etc/config",
}

-- A relayed call that the session's bus grants do not cover; the relay
-- answers it with its own "Access denied" error.
M.ACCESS_DENIED = -1

M.NULL_SID = "00000000000000000000000000000000"
local sessions = {}
M.sessions = sessions
local plugins = {}
M.plugins = plugins

local function now() return os.time() end

local function random_hex(n)
	local f = io.open("/dev/urandom", "rb")
	local b = f:read(n)
	f:close()
	return (b:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end

-- Glob match of the access rules: "*" any run, "?" one character.
function M.glob(pattern, s)
	local p = "^" .. pattern:gsub("[%^%$%(%)%%%.%[%]%+%-]", "%%%0"):gsub("%*", ".*"):gsub("%?", ".") .. "$"
	return s:match(p) ~= nil
end

local function load_acl_groups()
	local groups = {}
	for path in fs.glob(M.paths.acl .. "/*.json") do
		local t = jsonc.parse(fs.readfile(path) or "")
		if type(t) == "table" then
			for name, g in pairs(t) do
				if type(g) == "table" then groups[name] = g end
			end
		end
	end
	return groups
end

-- Grants of one session: kind -> list of {object glob, function glob}.
local function new_acl() return { ubus = {}, uci = {}, file = {}, ["cgi-io"] = {}, ["access-group"] = {} } end

local function grant(acl, scope, object, fn)
	acl[scope] = acl[scope] or {}
	table.insert(acl[scope], { object, fn })
end

local function add_group_part(acl, name, part, level)
	grant(acl, "access-group", name, level)
	if type(part) ~= "table" then return end
	for obj, methods in pairs(type(part.ubus) == "table" and part.ubus or {}) do
		for _, m in ipairs(type(methods) == "table" and methods or {}) do grant(acl, "ubus", obj, m) end
	end
	for _, pkg in ipairs(type(part.uci) == "table" and part.uci or {}) do grant(acl, "uci", pkg, level) end
	for path, ops in pairs(type(part.file) == "table" and part.file or {}) do
		for _, op in ipairs(type(ops) == "table" and ops or {}) do grant(acl, "file", path, op) end
	end
	for _, op in ipairs(type(part["cgi-io"]) == "table" and part["cgi-io"] or {}) do grant(acl, "cgi-io", op, level) end
end

function M.build_acl(read_globs, write_globs)
	local acl, groups = new_acl(), load_acl_groups()
	local names = util.keys(groups)
	for _, name in ipairs(names) do
		for _, g in ipairs(read_globs or {}) do
			if M.glob(g, name) then add_group_part(acl, name, groups[name].read, "read") break end
		end
		for _, g in ipairs(write_globs or {}) do
			if M.glob(g, name) then add_group_part(acl, name, groups[name].write, "write") break end
		end
	end
	return acl
end

function M.acl_allows(acl, scope, object, fn)
	for _, e in ipairs(acl[scope] or {}) do
		if M.glob(e[1], object) and M.glob(e[2], fn) then return true end
	end
	return false
end

-- The session that is not logged in may do what the "unauthenticated"
-- group grants (log in, ask its own access).
local function null_session()
	local s = sessions[M.NULL_SID]
	if not s then
		s = { sid = M.NULL_SID, timeout = 0, expires = math.huge, values = {},
		      acl = M.build_acl({ "unauthenticated" }, { "unauthenticated" }) }
		sessions[M.NULL_SID] = s
	end
	return s
end

function M.get_session(sid)
	if sid == M.NULL_SID then return null_session() end
	local s = sessions[sid]
	if not s then return nil end
	if s.expires <= now() then
		M.destroy(sid)
		return nil
	end
	s.expires = now() + s.timeout -- sliding expiry
	return s
end

-- Ends every session whose time ran out (their pending changes with them).
function M.sweep()
	local t = now()
	for sid, s in pairs(sessions) do
		if sid ~= M.NULL_SID and s.expires <= t then M.destroy(sid) end
	end
end

function M.destroy(sid)
	sessions[sid] = nil
	if type(sid) == "string" and sid:match("^%x+$") then
		os.execute("rm -rf '" .. M.paths.savedir .. "/uci-" .. sid .. "'")
	end
end

local function shadow_hash(user)
	for line in (fs.readfile(M.paths.shadow) or ""):gmatch("[^\n]+") do
		local name, hash = line:match("^([^:]*):([^:]*)")
		if name == user then return hash end
	end
	return nil
end

local function check_password(stored, user, password)
	if stored == nil then return false end
	local puser = stored:match("^%$p%$(.+)$")
	if puser then stored = shadow_hash(puser) end
	if stored == nil or stored == "" or stored:match("^[!*]") then
		-- no usable password: only an account without one admits an empty password
		return stored == "" and password == ""
	end
	local crypt = require("posix.unistd").crypt
	local got = crypt(password, stored)
	return got ~= nil and #got == #stored and got == stored
end

function M.login(username, password, timeout)
	if type(username) ~= "string" or type(password) ~= "string" then return M.INVALID_ARGUMENT end
	local cur = ucim.cursor(M.paths.confdir, "/nonexistent")
	local found
	cur:foreach("rpcd", "login", function(s)
		if s.username == username and check_password(s.password, username, password) then
			found = s
			return false
		end
	end)
	if not found then return M.PERMISSION_DENIED end
	local function list(v) if type(v) == "table" then return v elseif v then return { v } end return {} end
	local sid = random_hex(16)
	local s = { sid = sid, timeout = tonumber(timeout) or 300, values = { username = username },
	            acl = M.build_acl(list(found.read), list(found.write)) }
	if s.timeout <= 0 then s.timeout = 300 end
	s.expires = now() + s.timeout
	sessions[sid] = s
	return M.OK, M.session_info(s)
end

local function acl_dump(acl)
	local out = {}
	for scope, list in pairs(acl) do
		local t = {}
		for _, e in ipairs(list) do
			t[e[1]] = t[e[1]] or {}
			if not util.contains(t[e[1]], e[2]) then table.insert(t[e[1]], e[2]) end
		end
		out[scope] = t
	end
	return out
end

function M.session_info(s)
	return { ubus_rpc_session = s.sid, timeout = s.timeout, expires = math.max(0, s.expires - now()),
	         acls = acl_dump(s.acl), data = { username = s.values.username } }
end

-- ---------------------------------------------------------------- objects

local objects = {}
M.objects = objects

objects.session = {
	login = function(_, a)
		return M.login(a.username, a.password, a.timeout)
	end,
	access = function(s, a)
		if a.scope == nil and a.object == nil then return M.OK, acl_dump(s.acl) end
		return M.OK, { access = M.acl_allows(s.acl, a.scope or "ubus", tostring(a.object), tostring(a["function"])) }
	end,
	get = function(s, a)
		local vals = {}
		for _, k in ipairs(type(a.keys) == "table" and a.keys or util.keys(s.values)) do vals[k] = s.values[k] end
		return M.OK, { values = vals }
	end,
	set = function(s, a)
		if s.sid == M.NULL_SID or type(a.values) ~= "table" then return M.INVALID_ARGUMENT end
		for k, v in pairs(a.values) do if k ~= "username" then s.values[k] = v end end
		return M.OK
	end,
	destroy = function(s)
		if s.sid == M.NULL_SID then return M.PERMISSION_DENIED end
		M.destroy(s.sid)
		return M.OK
	end,
}

local function cursor_for(s)
	return ucim.cursor(M.paths.confdir, M.paths.savedir .. "/uci-" .. s.sid)
end

local function uci_allowed(s, config, level)
	return type(config) == "string" and M.acl_allows(s.acl, "uci", config, level)
end

local function configs(dir)
	local list = {}
	for name in fs.dir(dir) or function() end do
		if fs.stat(dir .. "/" .. name, "type") == "reg" and name:match("^[%w_%-]+$") then list[#list + 1] = name end
	end
	return list
end

objects.uci = {
	configs = function(s)
		local out = {}
		for _, c in ipairs(configs(M.paths.confdir)) do
			if uci_allowed(s, c, "read") then out[#out + 1] = c end
		end
		return M.OK, { configs = out }
	end,
	get = function(s, a)
		if not uci_allowed(s, a.config, "read") then return M.PERMISSION_DENIED end
		local cur = cursor_for(s)
		if not cur:load(a.config) then return M.NOT_FOUND end
		if a.section and a.option then
			local v = cur:get(a.config, a.section, a.option)
			if v == nil then return M.NOT_FOUND end
			return M.OK, { value = v }
		end
		if a.section then
			local v = cur:get_all(a.config, a.section)
			if not v then return M.NOT_FOUND end
			return M.OK, { values = v }
		end
		local all = cur:get_all(a.config)
		if a.type then
			for k, v in pairs(all) do if v[".type"] ~= a.type then all[k] = nil end end
		end
		return M.OK, { values = all }
	end,
	set = function(s, a)
		if not uci_allowed(s, a.config, "write") then return M.PERMISSION_DENIED end
		if type(a.section) ~= "string" or type(a.values) ~= "table" then return M.INVALID_ARGUMENT end
		local cur = cursor_for(s)
		if not cur:get(a.config, a.section) then return M.NOT_FOUND end
		for k, v in pairs(a.values) do
			if not cur:set(a.config, a.section, k, v) then return M.INVALID_ARGUMENT end
		end
		cur:save(a.config)
		return M.OK
	end,
	add = function(s, a)
		if not uci_allowed(s, a.config, "write") then return M.PERMISSION_DENIED end
		if type(a.type) ~= "string" then return M.INVALID_ARGUMENT end
		local cur = cursor_for(s)
		if not cur:load(a.config) then return M.NOT_FOUND end
		local sid = cur:section(a.config, a.type, a.name, type(a.values) == "table" and a.values or {})
		if not sid then return M.INVALID_ARGUMENT end
		cur:save(a.config)
		return M.OK, { section = sid }
	end,
	delete = function(s, a)
		if not uci_allowed(s, a.config, "write") then return M.PERMISSION_DENIED end
		local cur = cursor_for(s)
		if type(a.section) ~= "string" or not cur:get(a.config, a.section) then return M.NOT_FOUND end
		if type(a.options) == "table" then
			for _, o in ipairs(a.options) do cur:delete(a.config, a.section, o) end
		elseif a.option then
			cur:delete(a.config, a.section, a.option)
		else
			cur:delete(a.config, a.section)
		end
		cur:save(a.config)
		return M.OK
	end,
	changes = function(s, a)
		local cur = cursor_for(s)
		local all = cur:changes(a.config)
		for c in pairs(all) do if not uci_allowed(s, c, "read") then all[c] = nil end end
		return M.OK, { changes = all }
	end,
	revert = function(s, a)
		if not uci_allowed(s, a.config, "write") then return M.PERMISSION_DENIED end
		cursor_for(s):revert(a.config)
		return M.OK
	end,
	commit = function(s, a)
		if not uci_allowed(s, a.config, "write") then return M.PERMISSION_DENIED end
		if not cursor_for(s):commit(a.config) then return M.NOT_FOUND end
		util.announce_change(a.config)
		return M.OK
	end,
	-- Applies at once: there is no rollback timer behind this back end, so
	-- confirm has nothing left to do.
	apply = function(s)
		local cur = cursor_for(s)
		local changed = util.keys(cur:changes())
		for _, c in ipairs(changed) do
			if not uci_allowed(s, c, "write") then return M.PERMISSION_DENIED end
		end
		for _, c in ipairs(changed) do
			cur:commit(c)
			util.announce_change(c)
		end
		return M.OK
	end,
	confirm = function() return M.OK end,
	rollback = function() return M.NO_DATA end,
}

-- Paths are matched as written; a path with "." or ".." elements or
-- without a leading "/" could reach past what a glob grants.
local function clean_path(p)
	if type(p) ~= "string" or p:sub(1, 1) ~= "/" then return nil end
	for el in p:gmatch("[^/]+") do if el == "." or el == ".." then return nil end end
	return p
end

local function file_allowed(s, path, ops)
	for _, op in ipairs(ops) do
		if M.acl_allows(s.acl, "file", path, op) then return true end
	end
	return false
end

-- The path of a file call when the session's file grants allow one of ops,
-- else nil and the status to answer.
local function granted_path(s, path, ops)
	local p = clean_path(path)
	if not p then return nil, M.INVALID_ARGUMENT end
	if not file_allowed(s, p, ops) then return nil, M.PERMISSION_DENIED end
	return p
end

local function stat_entry(path, name)
	local st = fs.lstat(path)
	if not st then return nil end
	local t = st.type == "reg" and "file" or (st.type == "dir" and "directory" or (st.type == "lnk" and "symlink" or st.type))
	return { name = name, path = path, type = t, size = st.size, mode = st.modedec,
	         atime = st.atime, mtime = st.mtime, ctime = st.ctime, inode = st.ino, uid = st.uid, gid = st.gid }
end

-- A kernel without MTD support has no /proc/mtd; where the kernel's MTD
-- class in /sys describes flash all the same (the router runner's simulated
-- flash), the list is made from it, in the same form.
local function proc_mtd_from_class()
	local nums = {}
	for name in fs.dir("/sys/class/mtd") or function() end do
		local n = name:match("^mtd(%d+)$")
		if n then nums[#nums + 1] = tonumber(n) end
	end
	if #nums == 0 then return nil end
	table.sort(nums)
	local out = { "dev:    size   erasesize  name\n" }
	for _, n in ipairs(nums) do
		local d = "/sys/class/mtd/mtd" .. n .. "/"
		local size = tonumber(util.trim(fs.readfile(d .. "size") or ""))
		local erase = tonumber(util.trim(fs.readfile(d .. "erasesize") or ""))
		local label = util.trim(fs.readfile(d .. "name") or "")
		if size and erase then out[#out + 1] = string.format('mtd%d: %08x %08x "%s"\n', n, size, erase, label) end
	end
	return table.concat(out)
end

objects.file = {
	read = function(s, a)
		local p, err = granted_path(s, a.path, { "read" })
		if not p then return err end
		local st = fs.stat(p)
		if not st and p == "/proc/mtd" then
			local d = proc_mtd_from_class()
			if d then return M.OK, { data = d } end
		end
		if not st then return M.NOT_FOUND end
		if st.type == "dir" then return M.INVALID_ARGUMENT end
		local d = fs.readfile(p)
		if not d then return M.PERMISSION_DENIED end
		return M.OK, { data = d }
	end,
	write = function(s, a)
		local p, err = granted_path(s, a.path, { "write" })
		if not p then return err end
		if type(a.data) ~= "string" then return M.INVALID_ARGUMENT end
		local f = io.open(p, a.append and "ab" or "wb")
		if not f then return M.PERMISSION_DENIED end
		f:write(a.data)
		f:close()
		if tonumber(a.mode) then require("posix.sys.stat").chmod(p, tonumber(a.mode) % 512) end
		return M.OK
	end,
	list = function(s, a)
		local p, err = granted_path(s, a.path, { "list" })
		if not p then return err end
		local it = fs.dir(p)
		if not it then return M.NOT_FOUND end
		local entries = {}
		for name in it do entries[#entries + 1] = stat_entry(p:gsub("/$", "") .. "/" .. name, name) end
		return M.OK, { entries = entries }
	end,
	stat = function(s, a)
		local p, err = granted_path(s, a.path, { "list", "read", "stat" })
		if not p then return err end
		local e = stat_entry(p, fs.basename(p))
		if not e then return M.NOT_FOUND end
		return M.OK, e
	end,
	remove = function(s, a)
		local p, err = granted_path(s, a.path, { "write" })
		if not p then return err end
		if not os.remove(p) then return M.NOT_FOUND end
		return M.OK
	end,
	exec = function(s, a)
		local p, err = granted_path(s, a.command, { "exec" })
		if not p then return err end
		local argv = { p }
		for _, v in ipairs(type(a.params) == "table" and a.params or {}) do argv[#argv + 1] = tostring(v) end
		local code, out, err = util.execv(argv)
		if code == 127 then return M.NOT_FOUND end
		return M.OK, { code = code, stdout = out, stderr = err }
	end,
}

-- ---------------------------------------------------------------- plugins

-- A call's result, for callers that collect results later.
local function fixed(...)
	local r = { n = select("#", ...), ... }
	return function() return unpack(r, 1, r.n) end
end

-- Each executable file of the plugin folder is one object; "list" prints
-- its method table, "call METHOD" runs one method with JSON on stdin.
function M.load_plugins()
	for k in pairs(plugins) do plugins[k] = nil end
	for name in fs.dir(M.paths.plugins) or function() end do
		local path = M.paths.plugins .. "/" .. name
		if fs.access(path, "x") and fs.stat(path, "type") == "reg" then
			local code, out = util.execv({ path, "list" })
			local sig = code == 0 and jsonc.parse(out)
			if type(sig) == "table" then plugins[name] = { path = path, methods = sig } end
		end
	end
end

local function start_plugin(p, method, args)
	if p.methods[method] == nil then return fixed(M.METHOD_NOT_FOUND) end
	local run = util.spawnv({ p.path, "call", method }, jsonc.stringify(args))
	return function()
		local code, out = run()
		if code ~= 0 then return M.UNKNOWN_ERROR end
		local reply = jsonc.parse(out)
		if type(reply) ~= "table" then return M.NO_DATA end
		return M.OK, reply
	end
end

-- ------------------------------------------------- system data fallback

-- Board and run-time data for the status pages, for systems whose service
-- manager does not publish them on the bus.
local function release()
	local r = {}
	for line in (fs.readfile("/etc/openwrt_release") or ""):gmatch("[^\n]+") do
		local k, v = line:match("^DISTRIB_([%w_]+)=[\"']?(.-)[\"']?$")
		if k then r[k:lower()] = v end
	end
	if r.id then r.distribution = r.id end
	return r
end

-- The processor description: it cannot change while the system runs.
local cpu_description
local function processor()
	if cpu_description == nil then
		local cpuinfo = fs.readfile("/proc/cpuinfo") or ""
		cpu_description = cpuinfo:match("system type%s*:%s*([^\n]+)") or cpuinfo:match("model name%s*:%s*([^\n]+)") or false
	end
	return cpu_description or nil
end

local fallback = {
	system = {
		board = function()
			local cpu = processor()
			return M.OK, {
				hostname = util.trim(fs.readfile("/proc/sys/kernel/hostname") or ""),
				model = util.trim(fs.readfile("/tmp/sysinfo/model") or ""),
				board_name = util.trim(fs.readfile("/tmp/sysinfo/board_name") or ""),
				system = cpu,
				kernel = util.trim(fs.readfile("/proc/sys/kernel/osrelease") or ""),
				release = release(),
			}
		end,
		info = function()
			local up = tonumber((fs.readfile("/proc/uptime") or "0"):match("^(%S+)")) or 0
			local l1, l5, l15 = (fs.readfile("/proc/loadavg") or "0 0 0"):match("^(%S+) (%S+) (%S+)")
			local mem = {}
			for k, v in (fs.readfile("/proc/meminfo") or ""):gmatch("(%w+):%s+(%d+)") do mem[k] = tonumber(v) * 1024 end
			-- the zone that /etc/TZ holds now, as the platform's C library
			-- reads it: a zone changed since the start counts at once
			-- (for this answer only: the back end's own zone stays as it was)
			local stdlib = require "posix.stdlib"
			local tz, before = util.trim(fs.readfile("/etc/TZ") or ""), stdlib.getenv("TZ")
			stdlib.setenv("TZ", tz ~= "" and tz or nil)
			local t = os.time()
			local lt = os.date("*t", t)
			lt.isdst = false
			local localtime = t + os.difftime(os.time(lt), os.time(os.date("!*t", t)))
			stdlib.setenv("TZ", before)
			return M.OK, {
				localtime = localtime, uptime = math.floor(up),
				load = { math.floor(tonumber(l1) * 65536), math.floor(tonumber(l5) * 65536), math.floor(tonumber(l15) * 65536) },
				memory = { total = mem.MemTotal or 0, free = mem.MemFree or 0, shared = mem.Shmem or 0,
				           buffered = mem.Buffers or 0, available = mem.MemAvailable or 0, cached = mem.Cached or 0 },
				swap = { total = mem.SwapTotal or 0, free = mem.SwapFree or 0 },
			}
		end,
	},
}

-- The objects on the bus, for the calls answered here when the bus has no
-- such object: those go to their answer at once instead of through a bus
-- call that fails. Listed by rpcd at start and every few seconds; nil (no
-- list) asks the bus every time.
local bus_objects = nil

-- Waits until descriptor fd can be read or the time (socket.gettime())
-- reaches deadline; true when it can be read. It waits with util.poll, the
-- wait that the daemon turns into one that lets its other clients go on.
function M.await(fd, deadline)
	local left = deadline - require("socket").gettime()
	if left <= 0 then return false end
	return (util.poll({ [fd] = { events = { IN = true } } }, math.ceil(left * 1000)) or 0) > 0
end

-- What socket c's receive(pattern) gives (a line for "*l", n bytes for n),
-- waited for with M.await; nil when the peer closed or the deadline passed
-- first. The socket is left non-blocking.
function M.receive(c, pattern, deadline)
	c:settimeout(0)
	local got = ""
	while true do
		local data, err, part = c:receive(pattern, got)
		if data then return data end
		if err ~= "timeout" then return nil end
		got = part or got
		if not M.await(c:getfd(), deadline) then return nil end
	end
end

-- The bus's other objects are called through rpcd-buscall, which keeps its
-- bus connections open; without it (not started, or restarting) through
-- the `ubus` command. Sends the request and returns the function that
-- gives the status and reply, or nil when rpcd-buscall cannot be reached.
local function start_buscall(req, timeout)
	local socket = require "socket"
	local c = require("socket.unix")()
	if not c or not c:connect(M.paths.buscall) then
		if c then c:close() end
		return nil
	end
	local deadline = socket.gettime() + timeout + 5
	c:settimeout(timeout + 5)
	c:send(jsonc.stringify(req) .. "\n")
	return function()
		local line = M.receive(c, "*l", deadline)
		c:close()
		local r = line and jsonc.parse(line)
		if type(r) ~= "table" or type(r.status) ~= "number" then return M.TIMEOUT end
		return r.status, type(r.data) == "table" and r.data or nil
	end
end

local function start_ubus_command(...)
	return util.spawnv({ os.getenv("UBUS_CLIENT") or "ubus", ... })
end

function M.list_bus_objects()
	bus_objects = nil
	local pending = start_buscall({ list = true }, 5)
	if pending then
		local status, data = pending()
		if status == M.OK and type(data) == "table" and type(data.objects) == "table" then
			bus_objects = {}
			for _, name in ipairs(data.objects) do bus_objects[name] = true end
		end
		return
	end
	local code, out = start_ubus_command("-t", "5", "list")()
	if code ~= 0 then return end
	bus_objects = {}
	for name in out:gmatch("[^\n]+") do bus_objects[util.trim(name)] = true end
end

-- Starts one bus call; the function returned gives its status (a status
-- above 0 is the bus's or the command's) and reply.
local function start_bus_invoke(object, method, args)
	local pending = start_buscall({ object = object, method = method, args = args, timeout = 20000 }, 20)
	if pending then return pending end
	local command = start_ubus_command("-t", "20", "call", object, method, jsonc.stringify(args))
	return function()
		local code, out = command()
		if code ~= 0 then return code end
		if out:match("^%s*$") then return M.OK end
		local reply = jsonc.parse(out)
		if reply == nil then return M.NO_DATA end
		return M.OK, reply
	end
end

local function answered_here(object, method)
	return fallback[object] ~= nil and fallback[object][method] ~= nil and bus_objects ~= nil and not bus_objects[object]
end

-- Whether a call needs no process of its own: session calls (the sessions
-- live in the back end's own process) and the system data it answers
-- itself while the bus has no `system` object (a few reads of /proc).
function M.quick(object, method)
	return object == "session" or answered_here(object, method)
end

-- Reads of the configuration that the back end answers without a process
-- of its own: a few small files.
local uci_reads = { configs = true, get = true, changes = true }

-- Whether a call may be answered in the daemon's own process: besides the
-- quick calls, bus calls and plugins (their replies are waited for with
-- util.poll, which the daemon turns into a wait that holds up no other
-- client), reads of the configuration, and
-- file reads of a regular file that has a size (the files of /proc and /sys
-- show none, and some of them wait for data). Everything else may take
-- its time and runs in a child.
function M.in_process(object, method, args)
	if M.quick(object, method) then return true end
	if object == "uci" then return uci_reads[method] == true end
	if object == "file" then
		if method ~= "read" and method ~= "stat" then return false end
		local p = type(args) == "table" and clean_path(args.path)
		if not p then return true end -- refused at once
		if method == "stat" then return true end
		local st = fs.stat(p)
		return st ~= nil and st.type == "reg" and (st.size or 0) > 0
	end
	return objects[object] == nil
end

local function start_bus_call(object, method, args)
	local fb = fallback[object] and fallback[object][method]
	if answered_here(object, method) then return function() return fb(args) end end
	local pending = start_bus_invoke(object, method, args)
	return function()
		local code, reply = pending()
		if code == M.OK then return M.OK, reply end
		if fb and (code == M.NOT_FOUND or code == 127 or code == M.METHOD_NOT_FOUND or code == 10) then
			return fb(args)
		end
		if code > 0 and code < 16 then return code end
		return M.UNKNOWN_ERROR
	end
end

-- One call: object, method and arguments, under session `sid`. With
-- `relay` set the call comes from a page and must be granted by the
-- session's access rules as a bus call. Started now: the function returned
-- gives its status and reply. Calls to the bus and to plugins run on
-- their own meanwhile; the back end's own objects (and the system data
-- answered here) are answered when the result is asked for, so that a
-- batch starts its bus calls before it works on those.
function M.start_call(sid, object, method, args, relay)
	if type(object) ~= "string" or type(method) ~= "string" then return fixed(M.INVALID_ARGUMENT) end
	if type(args) ~= "table" then args = {} end
	local s
	if object == "session" and method == "login" and not relay then
		s = null_session()
	else
		local ssid = sid or args.ubus_rpc_session or M.NULL_SID
		s = M.get_session(ssid)
		if not s then return fixed(relay and M.ACCESS_DENIED or M.PERMISSION_DENIED) end
	end
	if relay and not M.acl_allows(s.acl, "ubus", object, method) then return fixed(M.ACCESS_DENIED) end
	args.ubus_rpc_session = nil
	local obj = objects[object]
	if obj then
		local fn = obj[method]
		if not fn then return fixed(M.METHOD_NOT_FOUND) end
		return function() return fn(s, args) end
	end
	local p = plugins[object]
	if p then
		args.ubus_rpc_session = s.sid
		return start_plugin(p, method, args)
	end
	return start_bus_call(object, method, args)
end

function M.call(sid, object, method, args, relay)
	return M.start_call(sid, object, method, args, relay)()
end

-- Objects and their methods, for the relay's "list".
function M.list()
	local out = {}
	for name, obj in pairs(objects) do
		out[name] = {}
		for m in pairs(obj) do out[name][m] = {} end
	end
	for name, p in pairs(plugins) do out[name] = p.methods end
	return out
end

return M
