-- File system calls the pages use, on top of the POSIX binding.
local stat = require "posix.sys.stat"
local unistd = require "posix.unistd"
local dirent = require "posix.dirent"
local glob = require "posix.glob"
local stdio = require "posix.stdio"

local fs = {}

local function ftype(mode)
	if stat.S_ISREG(mode) ~= 0 then return "reg" end
	if stat.S_ISDIR(mode) ~= 0 then return "dir" end
	if stat.S_ISLNK(mode) ~= 0 then return "lnk" end
	if stat.S_ISCHR(mode) ~= 0 then return "chr" end
	if stat.S_ISBLK(mode) ~= 0 then return "blk" end
	if stat.S_ISFIFO(mode) ~= 0 then return "fifo" end
	if stat.S_ISSOCK(mode) ~= 0 then return "sock" end
	return "unknown"
end

local function conv(s)
	if not s then return nil end
	return { type = ftype(s.st_mode), size = s.st_size,
	         mtime = s.st_mtime, atime = s.st_atime, ctime = s.st_ctime, ino = s.st_ino,
	         modedec = s.st_mode % 4096, uid = s.st_uid, gid = s.st_gid, nlink = s.st_nlink }
end

function fs.stat(path, field)
	local t = conv(stat.stat(path))
	if t and field then return t[field] end
	return t
end

function fs.lstat(path, field)
	local t = conv(stat.lstat(path))
	if t and field then return t[field] end
	return t
end

function fs.access(path, mode)
	return unistd.access(path, mode or "f") == 0
end

function fs.readfile(path, limit)
	local f = io.open(path, "rb")
	if not f then return nil end
	local d = f:read(limit or "*a")
	f:close()
	return d or ""
end

function fs.writefile(path, data)
	local f = io.open(path, "wb")
	if not f then return nil end
	f:write(data)
	f:close()
	return true
end

function fs.dir(path)
	local ok, list = pcall(dirent.dir, path)
	if not ok or not list then return nil end
	local names = {}
	for _, n in ipairs(list) do if n ~= "." and n ~= ".." then names[#names + 1] = n end end
	table.sort(names)
	local i = 0
	return function() i = i + 1 return names[i] end
end

function fs.glob(pattern)
	local list = glob.glob(pattern) or {}
	local i = 0
	return function() i = i + 1 return list[i] end, #list
end

function fs.unlink(path) return os.remove(path) ~= nil end
function fs.rmdir(path) return unistd.rmdir(path) == 0 end
function fs.mkdir(path, mode) return stat.mkdir(path, mode or 493) == 0 end
function fs.rename(a, b) return os.rename(a, b) ~= nil end
function fs.symlink(a, b) return unistd.link(a, b, true) == 0 end
function fs.basename(p) return (p:gsub("/+$", ""):match("[^/]*$")) end
function fs.dirname(p) return (p:gsub("/+$", ""):match("^(.*)/[^/]*$")) or "." end

return fs
