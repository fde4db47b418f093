-- The product's validation types through the form engine's expression
-- compiler (as the pages name them), and the one-button add row.
local T = require "testlib"
local cbi = require "luci.cbi"

local function check(expr, value) return cbi.check_datatype(expr, value) end

-- expression, valid values, invalid values
local long = string.rep("a", 250) .. ".com"
local CASES = {
	{ "time", { "0:00", "9:59", "09:05", "19:30", "23:59", "00:00", "20:00", "7:05" },
	  { "24:00", "12:60", "7:5", "007:00", " 12:00", "12:00 ", "12:5", "1200", "ab:cd", "25:00", "29:00" } },
	{ "lengthvalidation(0,7,'^[0-9]+[smhd]?$',0)", { "3h", "30s", "86400", "1234567", "5d", "0m" },
	  { "1234567s", "1.5h", "h", "3 h", "3hh", "-3h" } },
	{ "lengthvalidation(2,4)", { "ab", "abcd", "a b" }, { "a", "abcde" } },
	{ "fieldvalidation('^[a-zA-Z0-9=]+$',0)", { "reqid=1", "abc" }, { "reqid = 1", "reqid =1", "a-b" } },
	{ "fieldvalidation('^[a-zA-Z0-9/%%]+$',3)", { "abc", "a/b%c" }, { "ab", "a b c" } },
	-- the pattern must match, anywhere in the value when unanchored
	{ "fieldvalidation('[0-9]',0)", { "a1b" }, { "abc" } },
	{ "netmask", { "10.0.0.1", "192.168.1.0/24", "192.168.1.0/255.255.255.0", "255.255.255.0" },
	  { "192.168.1", "fd00::/64", "2001:db8::1", "any", "10.0.0.256", "192.168.1.0/33" } },
	{ "list(netmask)", { "10.0.0.0/8 192.168.1.0/24" }, { "10.0.0.0/8 any" } },
	{ "hostname", { "a", "gw_1", "gw-1", "vpn.peer1", "_gw", "GW", "a1", "8.8.8.8a", "http://example.com",
	                "https://check.example.org", long:sub(2) },
	  { "1.2.3.4", "12", "-gw", "gw-", "gw.", "gw 1", "ftp://example.com", "http://", "http://example.com/path",
	    long, "" } },
	{ "hostname(1)", { "gw_1", "a" }, { "_gw", "_" } },
	{ "host", { "1.2.3.4", "gw-1", "fd00::1", "http://example.com" }, { "12", "gw.", "1.2.3" } },
	{ "or(ipaddr,fieldvalidation('^[a-z]+$',0))", { "10.1.1.1", "abc" }, { "ABC", "10.1.1" } },
	{ "hostport", { "gw-1:80" }, { "-gw:80" } },
	{ "ipsecidentity", { "CN=gw.example", "C=DE, O=Acme, CN=gw", ":", "include", "it's #1", "a\\b", "x:y", "x :",
	                     "O=M\195\188ller" },
	  { "peer\"gw", "a : b", "tab\there", "line\nend", "del\127" } },
}

T.case("table of valid and invalid values", function()
	for _, c in ipairs(CASES) do
		for _, v in ipairs(c[2]) do T.eq(check(c[1], v), true, c[1] .. " accepts " .. string.format("%q", v)) end
		for _, v in ipairs(c[3]) do T.eq(check(c[1], v), false, c[1] .. " refuses " .. string.format("%q", v)) end
	end
end)

T.case("253 characters are a host name, 254 are not", function()
	local name = string.rep("a", 253)
	T.eq(check("hostname", name), true, "253")
	T.eq(check("hostname", name .. "a"), false, "254")
end)

T.case("fieldvalidation needs both arguments; a broken pattern refuses", function()
	T.eq(check("fieldvalidation('^[a-z]+$')", "abc"), false, "no minimum")
	T.eq(check("fieldvalidation('[a-',0)", "abc"), false, "broken pattern")
end)

-- the add row, rendered from the platform's table section with the
-- platform's views and the product's beside them
local dir = T.tmpdir()
local here = debug.getinfo(1, "S").source:sub(2):match("^(.*)/")
local web = here .. "/../.."
os.execute("cp -r '" .. web .. "/../platform/web/files/usr/lib/lua/luci/view/.' '" .. dir .. "/view'"
	.. " && cp -r '" .. web .. "/files/usr/lib/lua/luci/view/.' '" .. dir .. "/view'")
local tpl = require "luci.template"
tpl.viewdir = dir .. "/view"
local ucim = require "luci.model.uci"
local http = require "luci.http"
local conf, save = dir .. "/config", dir .. "/save"

-- a logged-in request whose login may change the package
package.loaded["luci.dispatcher"] = { context = { authsession = "5e55", authtoken = "70ce" } }
package.loaded["luci.rpcc"] = { call = function(_, object, method, args)
	return 0, { access = object == "session" and method == "access" and args.object == "rules" }
end }

local function request(fields)
	local body = { "token=70ce" }
	for _, f in ipairs(fields) do body[#body + 1] = http.urlencode(f[1]) .. "=" .. http.urlencode(f[2]) end
	local text = table.concat(body, "&")
	http.init({ REQUEST_METHOD = "POST", CONTENT_TYPE = "application/x-www-form-urlencoded",
	            CONTENT_LENGTH = tostring(#text) }, { read = function() return text end },
	          { write = function() end, flush = function() end })
	local shared = ucim.cursor_shared()
	shared:set_confdir(conf)
	shared:set_savedir(save)
	local m = cbi.Map("rules", "Rules")
	local s = m:section(cbi.TypedSection, "rule", "Rule list")
	s.template = "cbi/tblsection"
	s.template_addremove = "cbi/add_rule"
	s.anonymous, s.addremove = true, true
	s.defaults = { enable = "0" }
	s:option(cbi.DummyValue, "host", "Host")
	m:parse()
	return m, tpl.render_string("cbi/map", { self = m })
end

T.case("the add row on an empty table, and pressing it creates the first section", function()
	T.write(conf .. "/rules", "")
	local _, html = request({})
	T.has(html, 'class="table-wrapper table-addremove"')
	T.has(html, 'name="cbi.cts.rules.rule.nil" value="Add" title="Add"')
	T.lacks(html, "Invalid")
	T.lacks(html, "cbi.cts.rules.rule.name", "no name field")
	local _, after = request({ { "cbi.submit", "1" }, { "cbi.cts.rules.rule.nil", "Add" } })
	local c = ucim.cursor(conf, save)
	local names = {}
	c:foreach("rules", "rule", function(s) names[#names + 1] = s[".name"] end)
	T.eq(#names, 1, "one section")
	T.eq(c:get("rules", names[1], "enable"), "0", "defaults of the table")
	T.has(after, 'name="cbi.cts.rules.rule.' .. names[1] .. '"', "suffix: the last listed section")
end)

T.case("the invalid-creation mark shows as a first cell", function()
	T.write(conf .. "/rules", "")
	local m = cbi.Map("rules")
	local s = m:section(cbi.TypedSection, "rule")
	s.invalid_cts = true
	local html = tpl.render_string("cbi/add_rule", { self = s })
	T.has(html, '<td class="td cbi-section-error">Invalid</td>')
end)

T.done()
