-- Menu tree from the menu description files: file and configuration
-- dependencies, dropped subtrees, the cached tree and its fingerprint.
local T = require "testlib"
local disp = require "luci.dispatcher"
local jsonc = require "luci.jsonc"

local dir = T.tmpdir()
disp.menudir = dir .. "/menu.d"
disp.cachedir = dir .. "/tmp"
os.execute("mkdir -p '" .. disp.cachedir .. "'")
T.write(dir .. "/config/net", "config switch\n\toption name 'sw0'\n")
require("posix.stdlib").setenv("UCI_CONFDIR", dir .. "/config")
local flag = dir .. "/flag"

T.write(disp.menudir .. "/a.json", jsonc.stringify({
	["admin"] = { title = "Administration", order = 10, action = { type = "firstchild" } },
	["admin/status"] = { title = "Status", order = 10, action = { type = "firstchild" } },
	["admin/status/logs"] = { title = "Kernel Log", order = 5, action = { type = "view", path = "status/dmesg" },
		depends = { fs = { [flag] = "file" } } },
	["admin/status/logs/sub"] = { title = "Below", action = { type = "view", path = "x" } },
	["admin/status/acl"] = { title = "Needs group", action = { type = "view", path = "y" }, depends = { acl = { "grp" } } },
}))
T.write(disp.menudir .. "/b.json", jsonc.stringify({
	["admin/network"] = { title = "Network", action = { type = "firstchild" } },
	["admin/network/sw2"] = { title = "Switch2", action = { type = "view", path = "s" }, depends = { uci = { net = true } } },
	["admin/network/none"] = { title = "No package", action = { type = "view", path = "s" }, depends = { uci = { nopkg = true } } },
}))

local function caches()
	local n = 0
	for f in require("nixio.fs").dir(disp.cachedir) do if f:match("^luci%-indexcache%.") then n = n + 1 end end
	return n
end

T.case("file dependency: a regular file only, the subtree goes with its node", function()
	local tree = disp.build_menu_tree()
	local status = tree.children.admin.children.status
	T.eq(status.children.logs, nil, "no flag")
	os.execute("mkdir '" .. flag .. "'")
	T.eq(disp.build_menu_tree().children.admin.children.status.children.logs, nil, "a directory is not a file")
	os.execute("rmdir '" .. flag .. "'")
	T.write(flag, "")
	local logs = disp.build_menu_tree().children.admin.children.status.children.logs
	T.ok(logs and logs.children.sub, "flag present: entry and its child")
	os.remove(flag)
end)

T.case("configuration dependency and access-group dependency recorded for the request", function()
	local net = disp.build_menu_tree().children.admin.children.network
	T.ok(net.children.sw2, "package present")
	T.eq(net.children.none, nil, "package missing")
	local acl = disp.build_menu_tree().children.admin.children.status.children.acl
	T.eq(acl.acl_depends[1], "grp")
end)

T.case("the cached tree is used until a menu file changes, not when the flag does", function()
	os.execute("rm -f '" .. disp.cachedir .. "'/luci-indexcache*")
	local t1, cached = disp.menu_tree()
	T.ok(not cached, "built")
	T.eq(caches(), 1, "one tree")
	T.ok(require("nixio.fs").access(disp.cachedir .. "/luci-indexcache"), "index written")
	T.write(flag, "")
	local t2, cached2 = disp.menu_tree()
	T.ok(cached2, "served from the cache")
	T.eq(t2.children.admin.children.status.children.logs, nil, "flag change not seen through the cache")
	-- removing the caches is safe and makes the next request build anew
	os.execute("rm -rf '" .. disp.cachedir .. "'/luci-*")
	local t3, cached3 = disp.menu_tree()
	T.ok(not cached3)
	T.ok(t3.children.admin.children.status.children.logs, "flag seen after cache removal")
	-- removing the index alone is enough too
	T.write(flag, "")
	T.ok(select(2, disp.menu_tree()), "cached")
	os.remove(flag)
	os.remove(disp.cachedir .. "/luci-indexcache")
	local t5, cached5 = disp.menu_tree()
	T.ok(not cached5 and not t5.children.admin.children.status.children.logs, "rebuilt without the index")
	T.write(flag, "")
	-- touching a menu file changes the fingerprint
	local fp = disp.menu_fingerprint()
	T.write(disp.menudir .. "/c.json", "{}")
	T.ok(disp.menu_fingerprint() ~= fp, "fingerprint follows the menu files")
	local _, cached4 = disp.menu_tree()
	T.ok(not cached4, "new tree after a menu file change")
	os.remove(flag)
end)

T.case("a broken cache file is rebuilt, not trusted", function()
	os.execute("rm -rf '" .. disp.cachedir .. "'/luci-*")
	disp.menu_tree()
	for f in require("nixio.fs").dir(disp.cachedir) do T.write(disp.cachedir .. "/" .. f, "{garbage") end
	local t, cached = disp.menu_tree()
	T.ok(not cached and t.children.admin, "rebuilt")
end)

os.execute("rm -rf '" .. dir .. "'")
T.done()
