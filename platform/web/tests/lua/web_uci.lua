-- Configuration cursor: parsing, pending changes per save directory, commit.
local T = require "testlib"
local ucim = require "luci.model.uci"

local dir = T.tmpdir()
local conf, save1, save2 = dir .. "/config", dir .. "/s1", dir .. "/s2"
T.write(conf .. "/demo", [[
config system
	option hostname 'router'
	option note "it's \"quoted\""

config iface 'lan'
	option proto static
	list dns '1.1.1.1'
	list dns '8.8.8.8'

config iface
	option proto 'dhcp'
]])
os.execute("chmod 600 '" .. conf .. "/demo'")

-- The store's command over a configuration and a save directory.
local function store(confdir, savedir)
	return function(args)
		local p = io.popen("uci -c '" .. confdir .. "' -P '" .. savedir .. "' " .. args .. " 2>&1")
		local out = p:read("*a")
		p:close()
		return out
	end
end

T.case("reads named and anonymous sections in file order", function()
	local c = ucim.cursor(conf, save1)
	T.eq(c:get("demo", "lan", "proto"), "static")
	T.eq(c:get_first("demo", "system", "hostname"), "router")
	T.eq(c:get_first("demo", "system", "note"), 'it\'s "quoted"')
	local dns = c:get_list("demo", "lan", "dns")
	T.eq(#dns, 2); T.eq(dns[2], "8.8.8.8")
	local seen = {}
	c:foreach("demo", "iface", function(s) seen[#seen + 1] = s[".name"] .. ":" .. tostring(s[".anonymous"]) end)
	T.eq(seen[1], "lan:false")
	T.ok(seen[2]:match("^cfg%x+:true$"), "anonymous name " .. seen[2])
end)

T.case("changes stay pending per save directory until commit", function()
	local a = ucim.cursor(conf, save1)
	a:set("demo", "lan", "proto", "dhcp")
	a:set("demo", "lan", "dns", { "9.9.9.9" })
	local sid = a:add("demo", "iface")
	a:set("demo", sid, "proto", "none")
	a:save("demo")
	-- a second cursor over the same save directory sees them, another one does not
	T.eq(ucim.cursor(conf, save1):get("demo", "lan", "proto"), "dhcp")
	T.eq(ucim.cursor(conf, save1):get("demo", sid, "proto"), "none")
	T.eq(ucim.cursor(conf, save2):get("demo", "lan", "proto"), "static")
	T.has(T.read(conf .. "/demo"), "option proto static", "file unchanged before commit")
	local ch = ucim.cursor(conf, save1):changes()
	T.ok(ch.demo and #ch.demo >= 3, "changes listed")
end)

T.case("unsaved changes are dropped, revert drops saved ones", function()
	local a = ucim.cursor(conf, save2)
	a:set("demo", "lan", "proto", "pppoe")
	T.eq(ucim.cursor(conf, save2):get("demo", "lan", "proto"), "static", "not saved")
	a:save("demo")
	T.eq(ucim.cursor(conf, save2):get("demo", "lan", "proto"), "pppoe")
	ucim.cursor(conf, save2):revert("demo")
	T.eq(ucim.cursor(conf, save2):get("demo", "lan", "proto"), "static")
end)

T.case("commit writes the file, keeps its mode, and reads back the same", function()
	local a = ucim.cursor(conf, save1)
	a:set("demo", "lan", "note", "a 'b' c")
	a:delete("demo", a:get_first("demo", "system"), "hostname")
	a:save("demo")
	T.ok(a:commit("demo"), "commit")
	local text = T.read(conf .. "/demo")
	T.has(text, "option proto 'dhcp'")
	T.has(text, "list dns '9.9.9.9'")
	T.lacks(text, "hostname")
	local p = io.popen("stat -c %a '" .. conf .. "/demo'")
	T.eq(p:read("*l"), "600", "mode")
	p:close()
	T.eq(ucim.cursor(conf, save1):get("demo", "lan", "note"), "a 'b' c")
	T.eq(next(ucim.cursor(conf, save1):changes()), nil, "no pending changes left")
	local n = 0
	ucim.cursor(conf, save1):foreach("demo", "iface", function() n = n + 1 end)
	T.eq(n, 3, "added section committed")
end)

T.case("the store's command sees the same names and pending changes", function()
	local d2 = T.tmpdir()
	local conf2, save3 = d2 .. "/config", d2 .. "/save"
	T.write(conf2 .. "/net", "config iface 'lan'\n\toption proto 'static'\n\nconfig rule\n\toption a '1'\n\nconfig rule\n\toption a '2'\n")
	local uci = store(conf2, save3)
	local c = ucim.cursor(conf2, save3)
	local names = {}
	c:foreach("net", "rule", function(s) names[#names + 1] = s[".name"] end)
	local shown = uci("-X show net")
	for _, n in ipairs(names) do T.has(shown, "net." .. n .. "=rule", "store's name of a file section") end
	local sid = c:add("net", "rule")
	c:set("net", sid, "a", "it's 3")
	c:set("net", "lan", "dns", { "1.1.1.1", "8.8.8.8" })
	c:delete("net", names[1])
	c:save("net")
	local changes = uci("changes net")
	T.has(changes, "net." .. sid .. "='rule'", "added section under the cursor's name")
	T.has(changes, "net." .. sid .. ".a='it'\\''s 3'")
	T.has(uci("get net.lan.dns"), "1.1.1.1 8.8.8.8")
	T.eq(uci("get net." .. names[1]):match("Entry not found") ~= nil, true, "deleted for the store too")
	-- a further add by the store itself does not collide with the cursor's
	local other = uci("add net rule"):gsub("%s+$", "")
	T.ok(other ~= sid and other:match("^cfg%x+$"), "store's own new name " .. other)
	T.ok(c:commit("net"), "commit through the store")
	local text = T.read(conf2 .. "/net")
	T.lacks(text, sid, "an added section stays anonymous in the file")
	T.has(text, "option a 'it'\\''s 3'")
	T.eq(uci("changes net"), "", "nothing left pending")
	os.execute("rm -rf '" .. d2 .. "'")
end)

T.case("values holding line feeds, as the store writes them, are read and written back whole", function()
	local d2 = T.tmpdir()
	local conf2, save3 = d2 .. "/config", d2 .. "/save"
	T.write(conf2 .. "/ping_reboot", "config ping_reboot\n\toption host '8.8.8.8'\n")
	local uci = store(conf2, save3)
	-- committed by the store, and pending in its save file
	uci("set ping_reboot.@ping_reboot[0].host='8.8.8.8\nevil'")
	uci("commit ping_reboot")
	uci("set ping_reboot.@ping_reboot[0].note=\"a 'b'\nc\"")
	local c = ucim.cursor(conf2, save3)
	local sid = c:get_first("ping_reboot", "ping_reboot")
	T.eq(c:get("ping_reboot", sid, "host"), "8.8.8.8\nevil")
	T.eq(c:get("ping_reboot", sid, "note"), "a 'b'\nc")
	T.eq(ucim.cursor(conf2, save3):changes().ping_reboot[1][4], "a 'b'\nc", "pending change listed whole")
	-- written by the cursor: the store reads the same value
	c:set("ping_reboot", sid, "retry", "1\n2")
	c:save("ping_reboot")
	T.eq(uci("get ping_reboot." .. sid .. ".retry"), "1\n2\n")
	T.eq(uci("get ping_reboot." .. sid .. ".note"), "a 'b'\nc\n")
	os.execute("rm -rf '" .. d2 .. "'")
end)

T.case("adds: own names under the store's lock, taken back by unload, renamed after another's commit", function()
	local d2 = T.tmpdir()
	local conf2 = d2 .. "/config"
	T.write(conf2 .. "/system", "config system\n")
	local a, b = ucim.cursor(conf2, d2 .. "/sa"), ucim.cursor(conf2, d2 .. "/sb")
	local na, nb = a:add("system", "led"), b:add("system", "led")
	T.eq(na, nb, "two operators, the same first free name")
	a:set("system", na, "who", "a"); a:save("system")
	b:set("system", nb, "who", "b"); b:save("system")
	-- a second add in the same save directory gets a name of its own
	local again = ucim.cursor(conf2, d2 .. "/sa")
	local n2 = again:add("system", "led")
	T.ok(n2 and n2 ~= na, "second add " .. tostring(n2))
	again:unload("system")
	T.eq(ucim.cursor(conf2, d2 .. "/sa"):get("system", n2), nil, "unload took the add back")
	local kept = ucim.cursor(conf2, d2 .. "/sa")
	local n3 = kept:add("system", "led")
	kept:save("system")
	kept:unload("system")
	T.eq(ucim.cursor(conf2, d2 .. "/sa"):get("system", n3), "led", "a saved add stays")
	T.eq(ucim.cursor(conf2, d2 .. "/sa"):get("system", na, "who"), "a", "the saved one stays")
	T.ok(a:commit("system"), "first commit")
	-- b's section moved to the next name in its own view, with its options
	local seen = {}
	ucim.cursor(conf2, d2 .. "/sb"):foreach("system", "led", function(s) seen[#seen + 1] = s.who end)
	T.eq(table.concat(seen, ","), "a,b")
	T.ok(ucim.cursor(conf2, d2 .. "/sb"):commit("system"), "second commit")
	seen = {}
	ucim.cursor(conf2, d2 .. "/sb"):foreach("system", "led", function(s) seen[#seen + 1] = s.who end)
	T.eq(table.concat(seen, ","), "a,b", "both committed")
	os.execute("rm -rf '" .. d2 .. "'")
end)

T.case("malformed files and names are refused", function()
	T.ok(not ucim.parse("config a 'b\n"), "unterminated quote")
	T.ok(not ucim.parse("option x y\n"), "option outside a section")
	local c = ucim.cursor(conf, save1)
	T.ok(not c:set("demo", "lan", "bad-name", "x"), "option name with a dash")
	T.ok(not c:set("demo", "../x", "t"), "section name")
	T.eq(c:load("../etc/passwd"), nil, "package path")
end)

os.execute("rm -rf '" .. dir .. "'")
T.done()
