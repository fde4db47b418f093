-- Form engine: submissions as the browser sends them, checked against the
-- pending changes they leave and the packages they commit.
local T = require "testlib"
local ucim = require "luci.model.uci"
local http = require "luci.http"

local dir = T.tmpdir()
local conf, save = dir .. "/config", dir .. "/save"
local events = dir .. "/events"
-- the service manager's event call goes to a logging stand-in
T.write(dir .. "/bin/ubus", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" .. events .. "'\n")
os.execute("chmod +x '" .. dir .. "/bin/ubus'")
package.loaded["posix.stdlib"] = nil
require("posix.stdlib").setenv("UBUS_CLIENT", dir .. "/bin/ubus")

local PKG = [[
config gateway 'main'
	option enabled '1'
	option mode 'rtu'
	option port '502'
	option timeout '100'

config rule
	option host 'a.example'
	option type 'ping'

config rule
	option host 'b.example'
	option type 'wget'
	option url 'http://b/'
]]

local function reset()
	os.execute("rm -rf '" .. save .. "' '" .. events .. "'")
	T.write(conf .. "/demo", PKG)
	T.write(conf .. "/other", "config x 'y'\n")
end

-- The request's login as the dispatcher leaves it, and the web back end's
-- answer to the form engine's question which packages it may change.
local login = { sid = "5e55", token = "70ce", write = { demo = true, other = true } }
local disp = { context = {} }
package.loaded["luci.dispatcher"] = disp
package.loaded["luci.rpcc"] = { call = function(sid, object, method, args)
	if sid ~= login.sid or object ~= "session" or method ~= "access" or args.scope ~= "uci" then return 6 end
	return 0, { access = args["function"] == "write" and login.write[args.object] == true }
end }

-- one request: the form values (and the session's token, unless opts.token
-- says otherwise), then a fresh cursor and the model
local function submit(fields, build, opts)
	opts = opts or {}
	disp.context.authsession, disp.context.authtoken = login.sid, login.token
	local body = {}
	if opts.token ~= false then body[1] = "token=" .. http.urlencode(opts.token or login.token) end
	for _, f in ipairs(fields) do body[#body + 1] = http.urlencode(f[1]) .. "=" .. http.urlencode(f[2]) end
	local text = table.concat(body, "&")
	local input = { read = function() return text end }
	local env = { REQUEST_METHOD = "POST", CONTENT_TYPE = "application/x-www-form-urlencoded",
	              CONTENT_LENGTH = tostring(#text) }
	if opts.get then
		-- the same fields as a link's query string
		env = { REQUEST_METHOD = "GET", QUERY_STRING = text }
		text = ""
	end
	http.init(env, input, { write = function() end, flush = function() end })
	local shared = ucim.cursor_shared()
	shared:set_confdir(conf)
	shared:set_savedir(save)
	local cbi = require "luci.cbi"
	local m = build(cbi)
	m:parse()
	return m
end

local function pending(opt_path)
	local c = ucim.cursor(conf, save)
	return c:get(opt_path[1], opt_path[2], opt_path[3])
end

local function gateway_form(cbi)
	local m = cbi.Map("demo", "Demo")
	local s = m:section(cbi.NamedSection, "main", "gateway", "Gateway")
	local en = s:option(cbi.Flag, "enabled", "Enable")
	en.rmempty = false
	local mode = s:option(cbi.ListValue, "mode", "Mode")
	mode:value("rtu"); mode:value("ascii")
	mode.default = "rtu"
	local port = s:option(cbi.Value, "port", "Port")
	port.datatype = "port"
	port.rmempty = false
	local t = s:option(cbi.Value, "timeout", "Timeout")
	t.datatype = "range(10,1000)"
	local extra = s:option(cbi.Value, "ascii_delay", "Delay")
	extra:depends("mode", "ascii")
	local both = s:option(cbi.Value, "both", "Both")
	both:depends({ mode = "ascii", enabled = "1" })
	return m
end

T.case("Save keeps changes pending; a value equal to the stored one is not rewritten", function()
	reset()
	local m = submit({ { "cbi.submit", "1" }, { "cbid.demo.main.port", "1502" }, { "cbid.demo.main.timeout", "100" },
	                   { "cbid.demo.main.mode", "rtu" }, { "cbi.cbe.demo.main.enabled", "1" },
	                   { "cbid.demo.main.enabled", "1" } }, gateway_form)
	T.eq(m.state, 2, "state changed")
	T.eq(pending({ "demo", "main", "port" }), "1502")
	T.has(T.read(conf .. "/demo"), "option port '502'", "file untouched by Save")
	local ch = ucim.cursor(conf, save):changes("demo").demo
	local text = ""
	for _, c in ipairs(ch) do text = text .. table.concat({ c[1], c[2], c[3] or "", c[4] or "" }, " ") .. ";" end
	T.has(text, "set main port 1502")
	T.lacks(text, "timeout", "unchanged text field not written")
	T.has(text, "set main enabled 1", "checkbox written at every save")
	T.eq(T.read(events), nil, "nothing announced by Save")
end)

T.case("Save & Apply commits every pending package and announces each", function()
	reset()
	-- a change of another package left pending earlier in the session
	local c = ucim.cursor(conf, save)
	c:set("other", "y", "k", "v")
	c:save("other")
	local m = submit({ { "cbi.submit", "1" }, { "cbi.apply", "Save & Apply" }, { "cbid.demo.main.port", "1502" },
	                   { "cbid.demo.main.mode", "rtu" } }, gateway_form)
	T.ok(m.applied, "applied")
	T.has(T.read(conf .. "/demo"), "option port '1502'")
	T.has(T.read(conf .. "/other"), "option k 'v'")
	local ev = T.read(events) or ""
	T.has(ev, 'call service event {"type":"config.change","data":{"package":"demo"}}')
	T.has(ev, '"package":"other"')
	T.eq(next(ucim.cursor(conf, save):changes()), nil, "nothing left pending")
end)

T.case("only a POST with the session's token submits; a GET or another token changes nothing", function()
	local fields = { { "cbi.submit", "1" }, { "cbi.apply", "1" }, { "cbid.demo.main.port", "1502" },
	                 { "cbi.cts.demo.rule.nil", "Add" } }
	for _, how in ipairs({ { get = true }, { token = false }, { token = "0ther" } }) do
		reset()
		local m = submit(fields, gateway_form, how)
		T.eq(m.state, 0, "not submitted")
		T.eq(next(ucim.cursor(conf, save):changes()), nil, "nothing pending")
		T.has(T.read(conf .. "/demo"), "option port '502'", "nothing applied")
	end
end)

T.case("a login without the package's write grant changes nothing, and says so", function()
	reset()
	local function rules(cbi)
		local m = gateway_form(cbi)
		local s = m:section(cbi.TypedSection, "rule", "Rules")
		s.anonymous, s.addremove = true, true
		s:option(cbi.Value, "host", "Host")
		return m
	end
	login.write.demo = nil
	local m = submit({ { "cbi.submit", "1" }, { "cbi.apply", "1" }, { "cbid.demo.main.port", "1502" },
	                   { "cbi.cts.demo.rule.nil", "Add" } }, rules)
	T.eq(m.state, -1)
	T.eq(table.concat(m.denied_packages, ","), "demo")
	T.eq(next(ucim.cursor(conf, save):changes()), nil, "no change, no add pending")
	T.has(T.read(conf .. "/demo"), "option port '502'")
	-- pending changes of a package the login may not change block the apply of all
	login.write.demo = true
	local c = ucim.cursor(conf, save)
	c:set("other", "y", "k", "v")
	c:save("other")
	login.write.other = nil
	m = submit({ { "cbi.submit", "1" }, { "cbi.apply", "1" }, { "cbid.demo.main.port", "1502" } }, gateway_form)
	T.eq(table.concat(m.failed_packages, ","), "other")
	T.lacks(T.read(conf .. "/demo"), "1502", "nothing committed")
	T.eq(pending({ "demo", "main", "port" }), "1502", "the save itself stands")
	login.write.other = true
end)

T.case("a stored line feed is shown escaped; sent back as shown it stays, edited it is replaced", function()
	reset()
	local c = ucim.cursor(conf, save)
	c:set("demo", "main", "port", "5\n02")
	c:save("demo")
	local m = submit({}, gateway_form)
	local port = m.children[1].fields.port
	T.eq(port:displayvalue("main"), "5\\n02")
	m = submit({ { "cbi.submit", "1" }, { "cbid.demo.main.port", "5\\n02" } },
	           function(cbi) local f = gateway_form(cbi) f.children[1].fields.port.datatype = nil return f end)
	T.eq(m.state, 2)
	T.eq(pending({ "demo", "main", "port" }), "5\n02", "unchanged")
	m = submit({ { "cbi.submit", "1" }, { "cbid.demo.main.port", "5\\n02" } }, gateway_form)
	T.eq(m.state, -1, "the shown text is no port: the operator must mend it")
	submit({ { "cbi.submit", "1" }, { "cbid.demo.main.port", "502" } }, gateway_form)
	T.eq(pending({ "demo", "main", "port" }), "502")
end)

T.case("an invalid value marks the field, and nothing of the submission is kept", function()
	reset()
	local m = submit({ { "cbi.submit", "1" }, { "cbi.apply", "1" }, { "cbid.demo.main.port", "99999" },
	                   { "cbid.demo.main.timeout", "50" } }, gateway_form)
	T.eq(m.state, -1, "invalid")
	T.eq(pending({ "demo", "main", "timeout" }), "100", "valid field of the same form not kept")
	T.has(T.read(conf .. "/demo"), "option port '502'", "not applied")
	T.ok(m.children[1].fields.port.tag_invalid.main, "port marked invalid")
end)

T.case("required empty field is missing; optional empty field deletes its option", function()
	reset()
	local m = submit({ { "cbi.submit", "1" }, { "cbid.demo.main.port", "" } }, gateway_form)
	T.eq(m.state, -1)
	T.ok(m.children[1].fields.port.tag_missing.main, "port missing")
	reset()
	m = submit({ { "cbi.submit", "1" }, { "cbid.demo.main.timeout", "" } }, gateway_form)
	T.eq(m.state, 2)
	T.eq(pending({ "demo", "main", "timeout" }), nil, "empty text field deletes the option")
end)

T.case("select refuses values outside its choices and shows stored, default, first", function()
	reset()
	local m = submit({ { "cbi.submit", "1" }, { "cbid.demo.main.mode", "evil" } }, gateway_form)
	T.eq(m.state, -1)
	reset()
	m = submit({}, gateway_form)
	local mode = m.children[1].fields.mode
	T.eq(mode:displayvalue("main"), "rtu", "stored")
	mode.map.uci:delete("demo", "main", "mode")
	T.eq(mode:displayvalue("main"), "rtu", "default")
	mode.default = nil
	mode.keylist = { "ascii", "rtu" }
	T.eq(mode:displayvalue("main"), "ascii", "first choice")
end)

T.case("conditions: calls are alternatives, one table is a conjunction; unmet fields lose their option", function()
	reset()
	local c = ucim.cursor(conf, save)
	c:set("demo", "main", "ascii_delay", "5")
	c:set("demo", "main", "both", "x")
	c:save("demo")
	-- mode rtu: both dependent fields hidden, their options removed even though submitted
	submit({ { "cbi.submit", "1" }, { "cbid.demo.main.mode", "rtu" }, { "cbid.demo.main.ascii_delay", "7" },
	         { "cbid.demo.main.both", "y" } }, gateway_form)
	T.eq(pending({ "demo", "main", "ascii_delay" }), nil)
	T.eq(pending({ "demo", "main", "both" }), nil)
	-- ascii but disabled: the first condition holds, the conjunction does not
	submit({ { "cbi.submit", "1" }, { "cbid.demo.main.mode", "ascii" }, { "cbid.demo.main.ascii_delay", "7" },
	         { "cbi.cbe.demo.main.enabled", "1" }, { "cbid.demo.main.both", "y" } }, gateway_form)
	T.eq(pending({ "demo", "main", "ascii_delay" }), "7")
	T.eq(pending({ "demo", "main", "both" }), nil)
	T.eq(pending({ "demo", "main", "enabled" }), "0", "unchecked box with rmempty=false writes disabled")
end)

T.case("validation hook: the datatype function is called with the compiled arguments", function()
	reset()
	local dt = require "luci.cbi.datatypes"
	local calls = {}
	dt.probe = function(v, pat, min, sub, subargs)
		calls[#calls + 1] = { v, pat, min, sub, subargs }
		return v:match(pat) ~= nil and #v >= min
	end
	local function form(cbi)
		local m = cbi.Map("demo", "Demo")
		local s = m:section(cbi.NamedSection, "main", "gateway")
		local o = s:option(cbi.Value, "timeout", "T")
		o.datatype = "probe('^[0-9a-z%%]+$',3,uinteger)"
		return m
	end
	local m = submit({ { "cbi.submit", "1" }, { "cbid.demo.main.timeout", "ab" } }, form)
	T.eq(m.state, -1, "too short")
	T.eq(#calls, 1)
	T.eq(calls[1][1], "ab"); T.eq(calls[1][2], "^[0-9a-z%%]+$"); T.eq(calls[1][3], 3)
	T.eq(type(calls[1][4]), "function", "nested type passed as a function")
	m = submit({ { "cbi.submit", "1" }, { "cbid.demo.main.timeout", "abc" } }, form)
	T.eq(m.state, 2)
	T.eq(pending({ "demo", "main", "timeout" }), "abc")
	-- an empty value never reaches the type
	calls = {}
	submit({ { "cbi.submit", "1" }, { "cbid.demo.main.timeout", "" } }, form)
	T.eq(#calls, 0)
	dt.probe = nil
end)

T.case("table sections: add anonymous with defaults and creation hook, remove, refused names", function()
	reset()
	local created
	local function form(cbi)
		local m = cbi.Map("demo", "Demo")
		local s = m:section(cbi.TypedSection, "rule", "Rules")
		s.template = "cbi/tblsection"
		s.anonymous = true
		s.addremove = true
		s.defaults = { type = "ping" }
		function s.create(self, name)
			created = cbi.TypedSection.create(self, name)
			self.map:set(created, "host", "new.example")
			return created
		end
		s:option(cbi.Value, "host", "Host")
		return m
	end
	local m = submit({ { "cbi.submit", "1" }, { "cbi.cts.demo.rule.nil", "Add" } }, form)
	T.ok(created, "created")
	T.eq(pending({ "demo", created, "type" }), "ping", "defaults")
	T.eq(pending({ "demo", created, "host" }), "new.example", "creation hook")
	local first = m.children[1]:cfgsections()[1]
	submit({ { "cbi.submit", "1" }, { "cbi.rts.demo." .. first, "Delete" } }, form)
	local n = 0
	ucim.cursor(conf, save):foreach("demo", "rule", function() n = n + 1 end)
	T.eq(n, 2, "one removed, one added")
	-- named sections: the text field holds the name, which must be a valid one
	local function named(cbi)
		local m2 = cbi.Map("demo", "Demo")
		local s = m2:section(cbi.TypedSection, "rule", "Rules")
		s.addremove = true
		return m2
	end
	-- an add in a submission that turns out invalid is taken back
	local function invalid(cbi)
		local m2 = form(cbi)
		local t = m2.children[1]:option(cbi.Value, "port", "Port")
		t.datatype = "port"
		return m2
	end
	created = nil
	local kept = ucim.cursor(conf, save):get_first("demo", "rule")
	m = submit({ { "cbi.submit", "1" }, { "cbi.cts.demo.rule.nil", "Add" }, { "cbid.demo." .. kept .. ".port", "x" } }, invalid)
	T.eq(m.state, -1)
	T.ok(created, "created first")
	T.eq(ucim.cursor(conf, save):get("demo", created), nil, "then taken back")
	m = submit({ { "cbi.submit", "1" }, { "cbi.cts.demo.rule.name", "bad name!" } }, named)
	T.ok(m.children[1].invalid_cts, "invalid name flagged")
	-- a Save sends the empty name field along: no section asked for, none refused
	m = submit({ { "cbi.submit", "1" }, { "cbi.cts.demo.rule.name", "" } }, named)
	T.ok(not m.children[1].invalid_cts and not m.children[1].created, "empty name field")
	submit({ { "cbi.submit", "1" }, { "cbi.cts.demo.rule.name", "good_1" } }, named)
	T.eq(ucim.cursor(conf, save):get("demo", "good_1"), "rule")
end)

T.case("lists: dynamic list and multi-value", function()
	reset()
	local function form(cbi)
		local m = cbi.Map("demo", "Demo")
		local s = m:section(cbi.NamedSection, "main", "gateway")
		local d = s:option(cbi.DynamicList, "dns", "DNS")
		d.datatype = "ip4addr"
		local mv = s:option(cbi.MultiValue, "days", "Days")
		mv:value("mon"); mv:value("tue"); mv:value("wed")
		mv.delimiter = ","
		mv.widget = "select"
		return m
	end
	submit({ { "cbi.submit", "1" }, { "cbid.demo.main.dns", "1.1.1.1" }, { "cbid.demo.main.dns", "" },
	         { "cbid.demo.main.dns", "8.8.8.8" }, { "cbi.cbe.demo.main.days", "1" },
	         { "cbid.demo.main.days", "mon" }, { "cbid.demo.main.days", "wed" } }, form)
	local dns = pending({ "demo", "main", "dns" })
	T.eq(type(dns), "table"); T.eq(#dns, 2); T.eq(dns[2], "8.8.8.8")
	T.eq(pending({ "demo", "main", "days" }), "mon,wed")
	local m = submit({ { "cbi.submit", "1" }, { "cbid.demo.main.dns", "1.1.1" } }, form)
	T.eq(m.state, -1, "invalid list item")
	m = submit({ { "cbi.submit", "1" }, { "cbi.cbe.demo.main.days", "1" }, { "cbid.demo.main.days", "sun" } }, form)
	T.eq(m.state, -1, "choice outside the list")
end)

T.case("datatype expressions", function()
	local cbi = require "luci.cbi"
	local cases = {
		{ "port", "65535", true }, { "port", "65536", false }, { "range(1,5)", "5", true }, { "range(1,5)", "6", false },
		{ "or(ipaddr,hostname)", "gw-1", true }, { "or(ipaddr,hostname)", "10.0.0.1", true }, { "or(ipaddr,hostname)", "-x", false },
		{ "list(ip4addr)", "1.2.3.4 5.6.7.8", true }, { "list(ip4addr)", "1.2.3.4 x", false },
		{ "host", "1.2.3.4", true }, { "hostname", "1.2.3.4", false }, { "ip4addr", "192.168.1.0/255.255.255.0", true },
		{ "nosuchtype", "x", false },
	}
	for _, c in ipairs(cases) do
		T.eq(cbi.check_datatype(c[1], c[2]), c[3], c[1] .. " " .. c[2])
	end
end)

T.case("file upload: stored in the upload store under the form name, removable", function()
	reset()
	local cbi = require "luci.cbi"
	cbi.UPLOAD_DIR = dir .. "/uploads"
	local function form(c)
		local m = c.Map("demo", "Demo")
		local s = m:section(c.NamedSection, "main", "gateway")
		s:option(c.FileUpload, "cert", "Certificate")
		return m
	end
	local b = "XyZbound"
	local body = table.concat({
		"--" .. b, 'Content-Disposition: form-data; name="token"', "", login.token,
		"--" .. b, 'Content-Disposition: form-data; name="cbi.submit"', "", "1",
		"--" .. b, 'Content-Disposition: form-data; name="cbid.demo.main.cert"; filename="c.pem"',
		"Content-Type: application/octet-stream", "", "CERT\r\nDATA",
		"--" .. b .. "--", "" }, "\r\n")
	http.init({ REQUEST_METHOD = "POST", CONTENT_TYPE = "multipart/form-data; boundary=" .. b,
	            CONTENT_LENGTH = tostring(#body) }, { read = function() return body end }, { write = function() end })
	local shared = ucim.cursor_shared()
	shared:set_confdir(conf)
	shared:set_savedir(save)
	local m = form(cbi)
	m:parse()
	local stored = dir .. "/uploads/cbid.demo.main.cert"
	T.eq(pending({ "demo", "main", "cert" }), stored)
	T.eq(T.read(stored), "CERT\r\nDATA", "file content kept byte for byte")
	-- the remove button deletes file and option
	submit({ { "cbi.submit", "1" }, { "cbi.rlf.demo.main.cert", "Remove" } }, form)
	T.eq(T.read(stored), nil)
	T.eq(pending({ "demo", "main", "cert" }), nil)
	-- a stored path whose file is gone shows as empty
	local c = ucim.cursor(conf, save)
	c:set("demo", "main", "cert", dir .. "/uploads/missing")
	c:save("demo")
	m = submit({}, form)
	T.eq(m.children[1].fields.cert:cfgvalue("main"), "")
end)

os.execute("rm -rf '" .. dir .. "'")
T.done()
