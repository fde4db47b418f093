-- Release identity for the web interface: read once from /etc/openwrt_release.
local io = io

module "luci.version"

-- The file is shell assignments with single-quoted values; it is read as data.
local function read_release(path)
	local f = io.open(path, "r")
	if not f then
		return nil
	end
	local vars = {}
	for line in f:lines() do
		local k, v = line:match("^([%w_]+)='(.*)'$")
		if k then
			vars[k] = v
		end
	end
	f:close()
	return vars
end

local rel = read_release("/etc/openwrt_release")

if rel and rel.DISTRIB_DESCRIPTION then
	distname    = ""
	distversion = rel.DISTRIB_DESCRIPTION
	if rel.DISTRIB_REVISION then
		distrevision = rel.DISTRIB_REVISION
		if not distversion:find(distrevision, 1, true) then
			distversion = distversion .. " " .. distrevision
		end
	end
else
	distname    = "OpenWrt"
	distversion = "Development Snapshot"
end

luciname    = "LuCI qt58-luci branch"
luciversion = "git-20.246.42311-17a1a7d"
