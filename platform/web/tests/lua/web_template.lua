-- Template tags, escaping helpers and includes.
local T = require "testlib"
local dir = T.tmpdir()
local tpl = require "luci.template"
tpl.viewdir = dir

local function render(src, scope, name)
	name = name or ("t" .. math.random(1e9))
	T.write(dir .. "/" .. name .. ".htm", src)
	return tpl.render_string(name, scope)
end

T.case("text, code and raw expressions", function()
	T.eq(render("a<% for i = 1, 3 do %><%= i %><% end %>b"), "a123b")
	T.eq(render("<%= x %>", { x = "<b>" }), "<b>", "<%= is raw")
	T.eq(render("<%= nil %>|"), "|", "nil writes nothing")
end)

T.case("translate tags escape or not", function()
	T.eq(render("<%: Save & Apply %>"), "Save &#38; Apply")
	T.eq(render("<%_ <b>bold</b> %>"), "<b>bold</b>")
end)

T.case("comments and whitespace trimming", function()
	T.eq(render("a <%# hidden %> b"), "a  b")
	T.eq(render("a   <%- if true then -%>   b  <%- end -%>   c"), "abc")
end)

T.case("include shares the scope and names set by the included template", function()
	T.write(dir .. "/inc.htm", "<% shared = 'from-inc' %>[<%= who %>]")
	T.eq(render("<%+ inc %><%= shared %>", { who = "me" }), "[me]from-inc")
end)

T.case("helpers: pcdata, striptags, attr, ifattr", function()
	T.eq(render([[<%= pcdata("<a href='x'>&</a>") %>]]), "&#60;a href=&#39;x&#39;&#62;&#38;&#60;/a&#62;")
	T.eq(render([[<%= striptags("a<br />b <i>c</i>") %>]]), "a b c")
	T.eq(render([[<input<%= attr("value", '"><script>') %>>]]), '<input value="&#34;&#62;&#60;script&#62;">')
	T.eq(render([[<%= ifattr(false, "k", "v") %>|<%= ifattr(true, "k", "v") %>]]), '| k="v"')
end)

T.case("an unterminated tag is an error, not output", function()
	local ok = pcall(render, "a <% x = 1")
	T.ok(not ok, "compile error raised")
end)

T.case("a template changed on disk counts at once; instances keep their own names", function()
	T.eq(render("<% n = (n or 0) + 1 %>v1 <%= n %>", nil, "changing"), "v1 1")
	T.eq(render("<% n = (n or 0) + 1 %>v1 <%= n %>", nil, "changing"), "v1 1", "nothing left from the run before")
	T.eq(render("v2 <%= x %>", { x = "y" }, "changing"), "v2 y")
	tpl.compile_all()
	T.eq(render("v3", nil, "changing"), "v3")
end)

T.case("module sources carried in a script element come back unchanged", function()
	local http, jsonc = require "luci.http", require "luci.jsonc"
	http.init({ DOCUMENT_ROOT = dir }, io.stdin, io.stdout)
	local res = dir .. "/luci-static/resources/"
	os.execute("mkdir -p '" .. res .. "view'")
	local page = "'use strict';\n'require tricky';\nreturn '</script><!-- \226\128\168 done';\n"
	local tricky = "'use strict';\nreturn \"a</SCRIPT>b<!--c--> \\\\</ \226\128\169\";\n"
	T.write(res .. "view/page.js", page)
	T.write(res .. "tricky.js", tricky)
	local js = require("luci.preload").sources_js({ "view.page" })
	for _, bad in ipairs({ "</", "<!--", "\226\128\168", "\226\128\169" }) do
		T.ok(not js:find(bad, 1, true), "no " .. bad .. " in the script text")
	end
	local back = jsonc.parse(js)
	T.eq(back["view.page"], page)
	T.eq(back["tricky"], tricky, "a required module comes along")
	T.eq(require("luci.preload").modules({ "view.page" })[1], "tricky", "required modules first")
end)

os.execute("rm -rf '" .. dir .. "'")
T.done()
