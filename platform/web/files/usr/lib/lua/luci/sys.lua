-- System facts the pages ask for.
local fs = require "nixio.fs"
local util = require "luci.util"

local M = { init = {}, user = {}, process = {} }

function M.hostname(name)
	if name then
		return fs.writefile("/proc/sys/kernel/hostname", name)
	end
	return util.trim(fs.readfile("/proc/sys/kernel/hostname") or "")
end

function M.uptime()
	return math.floor(tonumber((fs.readfile("/proc/uptime") or "0"):match("^(%S+)")) or 0)
end

-- A start script is enabled when its link in /etc/rc.d exists.
function M.init.enabled(name)
	if type(name) ~= "string" or not name:match("^[%w_%-%.]+$") then return false end
	for path in fs.glob("/etc/rc.d/S??" .. name) do
		if path then return true end
	end
	return false
end

function M.init.names()
	local names = {}
	for n in fs.dir("/etc/init.d") or function() end do names[#names + 1] = n end
	return names
end

local function init_action(action, name)
	if type(name) ~= "string" or not name:match("^[%w_%-%.]+$") then return false end
	if not fs.access("/etc/init.d/" .. name) then return false end
	return util.execv({ "/etc/init.d/" .. name, action }) == 0
end
for _, a in ipairs({ "start", "stop", "restart", "reload", "enable", "disable" }) do
	M.init[a] = function(name) return init_action(a, name) end
end

-- The password hash of a user: the shadow entry when the password file
-- points there. nil when the user does not exist.
function M.user.getpasswd(user)
	for line in (fs.readfile("/etc/passwd") or ""):gmatch("[^\n]+") do
		local name, pw = line:match("^([^:]*):([^:]*)")
		if name == user then
			if pw == "x" or pw == "*" then
				for sl in (fs.readfile("/etc/shadow") or ""):gmatch("[^\n]+") do
					local sn, sp = sl:match("^([^:]*):([^:]*)")
					if sn == user then return sp, sp end
				end
			end
			return pw, pw
		end
	end
	return nil
end

function M.process.info(key)
	local info = { uid = require("posix.unistd").getuid(), gid = require("posix.unistd").getgid() }
	return key and info[key] or info
end

function M.exec(cmd) return util.exec(cmd) end
function M.call(...) return os.execute(...) end

return M
