-- Dispatcher: builds the menu tree from the menu description files (cached
-- in /tmp) and the controllers (run at every request), checks the login and
-- the request token, and runs the target of the deepest matching node.
local fs = require "nixio.fs"
local util = require "luci.util"
local http = require "luci.http"
local jsonc = require "luci.jsonc"
local rpcc = require "luci.rpcc"
local template = require "luci.template"
local ucim = require "luci.model.uci"

require "luci.init"

local M = {}

M.menudir = "/usr/share/luci/menu.d"
M.controllerdir = "/usr/lib/lua/luci/controller"
M.cachedir = "/tmp"
M.context = {}
local context = M.context

-- --------------------------------------------------------------- the tree

local function new_node() return { children = {} } end

local function get_node(root, path, create)
	local n = root
	for _, el in ipairs(path) do
		local c = n.children[el]
		if not c then
			if not create then return nil end
			c = new_node()
			n.children[el] = c
		end
		n = c
	end
	return n
end

local function split_path(p)
	local t = {}
	if type(p) == "table" then for i, v in ipairs(p) do t[i] = v end return t end
	for el in tostring(p or ""):gmatch("[^/]+") do t[#t + 1] = el end
	return t
end

-- Dependencies checked when a tree is built: files and configuration.
local function fs_dep_ok(path, kind)
	local st = fs.stat(path)
	if kind == "file" then return st ~= nil and st.type == "reg" end
	if kind == "directory" then return st ~= nil and st.type == "dir" end
	if kind == "executable" then return st ~= nil and st.type == "reg" and fs.access(path, "x") end
	return st ~= nil
end

local function uci_dep_ok(deps)
	local cur = ucim.cursor()
	for config, want in pairs(deps) do
		if want == true then
			if not cur:load(config) then return false end
		elseif type(want) == "table" then
			for section, opt in pairs(want) do
				if opt == true then
					if not cur:get(config, section) then return false end
				elseif type(opt) == "string" then
					if cur:get(config, section, opt) == nil then return false end
				end
			end
		end
	end
	return true
end

local function build_deps_ok(depends)
	if type(depends) ~= "table" then return true end
	for path, kind in pairs(type(depends.fs) == "table" and depends.fs or {}) do
		if not fs_dep_ok(path, kind) then return false end
	end
	if type(depends.uci) == "table" and not uci_dep_ok(depends.uci) then return false end
	return true
end

local function hash32(s)
	local h = 2166136261
	for i = 1, #s do h = ((h * 31) + s:byte(i)) % 4294967296 end
	return string.format("%08x", h)
end

-- The cache key covers every menu description file (inode, time, size),
-- so editing one of them builds a new tree; nothing else does.
function M.menu_fingerprint()
	local parts = {}
	for name in fs.dir(M.menudir) or function() end do
		if name:match("%.json$") then
			local st = fs.stat(M.menudir .. "/" .. name)
			if st then parts[#parts + 1] = string.format("%s:%d:%d:%d", name, st.ino, st.mtime, st.size) end
		end
	end
	return hash32(table.concat(parts, ";"))
end

local function merge_menu_file(root, data)
	for path, def in pairs(data) do
		if type(def) == "table" and build_deps_ok(def.depends) then
			local n = get_node(root, split_path(path), true)
			for k, v in pairs(def) do
				if k ~= "children" then n[k] = v end
			end
			if type(def.depends) == "table" and def.depends.acl then
				n.acl_depends = def.depends.acl
			end
		end
	end
end

-- Drops nodes whose parents were dropped (their file dependencies failed):
-- a node only stands when the whole path above it was declared.
local function prune(n, is_root)
	for name, c in pairs(n.children) do
		if not c.action and not c.title then
			n.children[name] = nil
		else
			prune(c, false)
		end
	end
end

function M.build_menu_tree()
	local root = new_node()
	local names = {}
	for name in fs.dir(M.menudir) or function() end do
		if name:match("%.json$") then names[#names + 1] = name end
	end
	table.sort(names)
	for _, name in ipairs(names) do
		local data = jsonc.parse(fs.readfile(M.menudir .. "/" .. name) or "")
		if type(data) == "table" then merge_menu_file(root, data) end
	end
	prune(root, true)
	return root
end

-- /tmp/luci-indexcache marks the cached trees as valid: scripts that remove
-- it (alone or with every /tmp/luci-* path) get a new tree at the next
-- request.
function M.menu_tree()
	local fp = M.menu_fingerprint()
	local index = M.cachedir .. "/luci-indexcache"
	local path = string.format("%s/luci-indexcache.%s.json", M.cachedir, fp)
	if fs.stat(index, "type") == "reg" then
		local cached = jsonc.parse(fs.readfile(path) or "")
		if type(cached) == "table" and type(cached.children) == "table" then return cached, true end
	end
	local tree = M.build_menu_tree()
	local tmp = path .. ".tmp"
	if fs.writefile(tmp, jsonc.stringify(tree)) then os.rename(tmp, path) end
	fs.writefile(index, fp .. "\n")
	return tree, false
end

-- ------------------------------------------------ controller declarations

local decl_root

function M.node(...)
	local n = get_node(decl_root, split_path({ ... }), true)
	n.declared = true
	return n
end

-- Function targets belong to the controller whose index() declared them.
local function bind_module(target)
	if type(target) ~= "table" then return end
	if target.type == "call" and not target.module then target.module = M._current_module end
	for _, t in ipairs(target.targets or {}) do bind_module(t) end
end

function M.entry(path, target, title, order)
	bind_module(target)
	local n = get_node(decl_root, split_path(path), true)
	n.action = target
	n.title = title
	n.order = order
	return n
end

function M.lookup(...)
	return get_node(context.tree, split_path({ ... }), false)
end

function M.alias(...) return { type = "alias", path = table.concat({ ... }, "/") } end
function M.rewrite(n, ...) return { type = "rewrite", remove = n, path = table.concat({ ... }, "/") } end
function M.firstchild() return { type = "firstchild" } end
function M.cbi(model, config) return { type = "cbi", path = model, config = config } end
function M.form(model, config) return { type = "cbi", path = model, config = config } end
function M.template(name) return { type = "template", path = name } end
function M.view(name) return { type = "view", path = name } end
function M.call(name, ...) return { type = "call", name = name, argv = { ... } } end
function M.post(name, ...) return { type = "call", name = name, argv = { ... }, post = true } end
function M.arcombine(a, b) return { type = "arcombine", targets = { a, b } } end

function M.build_url(...)
	local parts = {}
	for _, p in ipairs({ ... }) do
		for el in tostring(p):gmatch("[^/]+") do parts[#parts + 1] = el end
	end
	local base = (http.getenv("SCRIPT_NAME") or "/cgi-bin/luci")
	if #parts == 0 then return base .. "/" end
	return base .. "/" .. table.concat(parts, "/")
end

local function load_controllers()
	local files = {}
	local function scan(dir, prefix)
		for name in fs.dir(dir) or function() end do
			local p = dir .. "/" .. name
			local st = fs.stat(p, "type")
			if st == "dir" then scan(p, prefix .. name .. ".")
			elseif name:match("%.lua$") then files[#files + 1] = prefix .. name:gsub("%.lua$", "") end
		end
	end
	scan(M.controllerdir, "luci.controller.")
	table.sort(files)
	for _, mod in ipairs(files) do
		local ok, m = pcall(require, mod)
		if ok and type(m) == "table" and type(m.index) == "function" then
			M._current_module = m
			-- index() uses the dispatcher's names as globals
			setfenv(m.index, setmetatable({}, { __index = function(_, k)
				if M[k] ~= nil then return M[k] end
				return getfenv(0)[k] or _G[k]
			end }))
			local ok2, err = pcall(m.index)
			if not ok2 then io.stderr:write("controller ", mod, ": ", tostring(err), "\n") end
			M.modules[#M.modules + 1] = m
		elseif not ok then
			io.stderr:write("controller ", mod, ": ", tostring(m), "\n")
		end
	end
end

local function merge_decl(dst, src)
	for k, v in pairs(src) do
		if k ~= "children" and k ~= "declared" then dst[k] = v end
	end
	for name, c in pairs(src.children) do
		dst.children[name] = dst.children[name] or new_node()
		merge_decl(dst.children[name], c)
	end
end

function M.createtree()
	local tree = M.menu_tree()
	M.modules = {}
	decl_root = new_node()
	load_controllers()
	merge_decl(tree, decl_root)
	context.tree = tree
	return tree
end

-- ---------------------------------------------------------------- session

local function acl_groups(n, out)
	for _, group in ipairs(n.acl_depends or {}) do out[group] = true end
	for _, c in pairs(n.children) do acl_groups(c, out) end
	return out
end

-- The values of session sid (nil when it is not a live session) and its
-- read grants in the access groups that the tree's nodes depend on, all
-- asked in one request.
local function session_state(tree, sid)
	local groups, calls = {}, { { sid, "session", "get", {} } }
	for group in pairs(acl_groups(tree, {})) do
		groups[#groups + 1] = group
		calls[#calls + 1] = { sid, "session", "access", { scope = "access-group", object = group, ["function"] = "read" } }
	end
	local results = rpcc.start_batch(calls)()
	local r = results[1]
	if r.status ~= 0 or type(r.data) ~= "table" then return nil end
	local granted = {}
	for i, group in ipairs(groups) do
		local a = results[i + 1]
		granted[group] = a.status == 0 and type(a.data) == "table" and a.data.access == true
	end
	return r.data.values or {}, granted
end

local function mark_satisfied(n, granted)
	n.satisfied = true
	for _, group in ipairs(n.acl_depends or {}) do
		if not granted[group] then n.satisfied = false end
	end
	for _, c in pairs(n.children) do mark_satisfied(c, granted) end
end

-- The menu as the theme reads it: titles, order and what the operator may
-- reach, nothing of the targets.
function M.menu_json(n)
	local out = { title = n.title, order = n.order, satisfied = n.satisfied, children = {} }
	if type(n.action) == "table" then out.action = { type = n.action.type, path = n.action.path } end
	local any = false
	for name, c in pairs(n.children) do
		if c.satisfied ~= false then out.children[name] = M.menu_json(c) any = true end
	end
	if not any then out.children = nil end
	return out
end

local function random_token()
	local f = io.open("/dev/urandom", "rb")
	local b = f:read(16)
	f:close()
	return (b:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end

local function set_cookie(sid)
	local path = http.getenv("SCRIPT_NAME") or "/cgi-bin/luci"
	if sid then
		http.header("Set-Cookie", string.format("sysauth=%s; path=%s/; HttpOnly; SameSite=Strict", sid, path))
	else
		http.header("Set-Cookie", string.format("sysauth=; expires=Thu, 01 Jan 1970 01:00:00 GMT; path=%s/", path))
	end
end

-- ------------------------------------------------------------------ theme

local function pick_theme()
	local cur = ucim.cursor()
	local media = cur:get("luci", "main", "mediaurlbase") or "/luci-static/bootstrap"
	local function has_header(name)
		return name:match("^[%w_%-]+$") and fs.access(template.viewdir .. "/themes/" .. name .. "/header.htm")
	end
	local name = media:match("([^/]+)/*$")
	if name and has_header(name) then return name, media end
	-- the configured theme is gone: any registered theme that can render
	local themes = cur:get_all("luci", "themes") or {}
	for _, k in ipairs(util.keys(themes)) do
		local m = themes[k]
		if k:sub(1, 1) ~= "." and type(m) == "string" then
			local n = m:match("([^/]+)/*$")
			if n and has_header(n) then return n, m end
		end
	end
	return "bootstrap", "/luci-static/bootstrap"
end

-- ---------------------------------------------------------------- running

-- A page: its head is sent before the template runs (the template's first
-- output comes after the bus calls at its top).
local function render(name, scope)
	http.prepare_content("text/html; charset=UTF-8")
	http.send_headers()
	template.render(name, scope)
end

function M.error404(msg)
	http.status(404, "Not Found")
	render("error404", { message = msg or "Not Found" })
	return false
end

function M.error403(msg)
	http.status(403, "Forbidden")
	render("error403", { message = msg or "Forbidden" })
	return false
end

local function first_child(n)
	local best, bestname
	for name, c in pairs(n.children) do
		if c.satisfied ~= false and (c.title or c.action) then
			local o = tonumber(c.order) or 1000
			if not best or o < (tonumber(best.order) or 1000) or (o == (tonumber(best.order) or 1000) and name < bestname) then
				best, bestname = c, name
			end
		end
	end
	return bestname
end

local dispatch

local function run_cbi(action, args)
	local cbi = require "luci.cbi"
	-- a model or its hooks may answer with a redirect of their own
	local ok, maps = pcall(cbi.load, action.path, unpack(args))
	if http.headers_sent() then return end
	if not ok then error(maps, 0) end
	local state = 0
	for _, m in ipairs(maps) do
		m:parse()
		local s = m.state or 0
		if s > state then state = s end
	end
	if http.headers_sent() then return end
	for _, m in ipairs(maps) do
		if m.redirect_after and m.state and m.state > 0 then http.redirect(m.redirect_after) return end
	end
	render("cbi/page", { maps = maps, state = state, pageaction = true })
end

local function run_target(action, args, n)
	if type(action) == "function" then return action(unpack(args)) end
	if type(action) ~= "table" then return M.error404() end
	local t = action.type
	if t == "arcombine" then
		return run_target(action.targets[#args > 0 and 2 or 1], args, n)
	elseif t == "view" then
		render("view", { view = action.path })
	elseif t == "template" then
		render(action.path)
	elseif t == "cbi" or t == "form" then
		return run_cbi(action, args)
	elseif t == "call" or t == "function" then
		local mod = action.module or (action.module_name and require(action.module_name))
		if type(mod) == "string" then mod = require(mod) end
		local fn = mod and mod[action.name or action["function"]]
		if not fn then return M.error404("No such function") end
		local argv = {}
		for _, v in ipairs(action.argv or {}) do argv[#argv + 1] = v end
		for _, v in ipairs(args) do argv[#argv + 1] = v end
		return fn(unpack(argv))
	elseif t == "alias" then
		local p = split_path(action.path)
		for _, a in ipairs(args) do p[#p + 1] = a end
		return dispatch(p)
	elseif t == "rewrite" then
		local p = split_path(action.path)
		for i = (action.remove or 0) + 1, #args do p[#p + 1] = args[i] end
		return dispatch(p)
	elseif t == "firstchild" then
		local name = first_child(n)
		if not name then return M.error404("No page is registered at this path") end
		local p = {}
		for _, e in ipairs(context.path) do p[#p + 1] = e end
		p[#p + 1] = name
		return dispatch(p)
	else
		return M.error404()
	end
end

local function needs_auth(chain)
	for _, n in ipairs(chain) do
		if n.sysauth or (type(n.auth) == "table" and n.auth.login) then return true end
	end
	return false
end

-- Login: a session for the posted operator, or the login form again.
-- Returns the session, its values, whether the request is answered, and
-- the session's access groups.
local function authenticate(path)
	local sid = http.getcookie("sysauth")
	if sid and sid:match("^%x+$") then
		local vals, granted = session_state(context.tree, sid)
		if vals and vals.username then return sid, vals, false, granted end
	end
	local user = http.formvalue("luci_username")
	local pass = http.formvalue("luci_password")
	if http.getenv("REQUEST_METHOD") == "POST" and user then
		local st, r = rpcc.call(nil, "session", "login", { username = user, password = pass or "" })
		if st == 0 and type(r) == "table" and r.ubus_rpc_session then
			sid = r.ubus_rpc_session
			local token = random_token()
			rpcc.call(sid, "session", "set", { values = { token = token } })
			set_cookie(sid)
			-- the rest of this POST was sent without a token: start over
			http.redirect(M.build_url(unpack(path)))
			return nil, nil, true
		end
	end
	http.status(403, "Forbidden")
	context.sysauth_failed = user ~= nil
	render("sysauth", { fuser = user, duser = "root" })
	return nil, nil, true
end

dispatch = function(path)
	local tree = context.tree
	local n, chain, i = tree, { tree }, 1
	while i <= #path do
		local c = n.children[path[i]]
		if not c then break end
		n = c
		chain[#chain + 1] = n
		i = i + 1
	end
	local args = {}
	for k = i, #path do args[#args + 1] = path[k] end
	context.path = {}
	for k = 1, i - 1 do context.path[k] = path[k] end
	context.requestargs = args
	context.dispatched = n

	if needs_auth(chain) and not context.authsession then
		local sid, vals, done, granted = authenticate(path)
		if done then return end
		context.authsession, context.authuser, context.authtoken = sid, vals.username, vals.token
		M.context.urltoken = { stok = sid }
		mark_satisfied(tree, granted)
		ucim.cursor_shared():set_savedir("/tmp/run/rpcd/uci-" .. sid)
	end

	local leaf = (n.leaf or n.wildcard or (type(n.action) == "table" and n.action.type == "arcombine"))
	if n == tree and #path > 0 then return M.error404() end
	if (#args > 0 and not leaf) or n.satisfied == false or not n.action then
		return M.error404()
	end

	-- a POST changes state: it must carry the session's token
	if context.authsession and http.getenv("REQUEST_METHOD") == "POST" then
		local tok = http.formvalue("token")
		if not context.authtoken or tok ~= context.authtoken then
			return M.error403("Invalid token")
		end
	end
	return run_target(n.action, args, n)
end

function M.logout()
	local sid = context.authsession
	if sid then rpcc.call(sid, "session", "destroy", {}) end
	set_cookie(nil)
	http.redirect(M.build_url())
end

function M.menu()
	http.prepare_content("application/json")
	http.write(jsonc.stringify(M.menu_json(context.tree)))
end

function M.httpdispatch(env, input, out)
	http.init(env, input, out)
	local path = split_path(http.getenv("PATH_INFO") or "")
	context.requestpath = path
	context.authsession, context.authuser, context.authtoken = nil, nil, nil
	template.writer = http.write
	local theme, media = pick_theme()
	local viewns = {
		controller = http.getenv("SCRIPT_NAME") or "/cgi-bin/luci",
		REQUEST_URI = http.getenv("REQUEST_URI") or "",
		resource = "/luci-static/resources",
		media = media, theme = theme,
		url = M.build_url,
		luci = { dispatcher = M, http = http, i18n = require "luci.i18n", util = util },
		include = function(name) template.render(name) end,
	}
	setmetatable(viewns, { __index = function(_, k)
		if k == "token" then return context.authtoken end
		if k == "node" then return context.dispatched end
	end })
	template.context.viewns = viewns
	local ok, err = pcall(function()
		M.createtree()
		local tree = context.tree
		mark_satisfied(tree, {})
		-- the framework's own entries, declared under the login
		local admin = tree.children.admin
		if admin then
			admin.children.logout = admin.children.logout or { children = {}, action = M.logout, title = "Logout", order = 999 }
			admin.children.menu = admin.children.menu or { children = {}, action = M.menu }
		end
		dispatch(path)
	end)
	if not ok then
		io.stderr:write("luci: ", tostring(err), "\n")
		if not http.headers_sent() then
			http.status(500, "Internal Server Error")
			http.prepare_content("text/plain")
		end
		http.write("\n" .. util.pcdata(tostring(err)))
	end
	http.close()
end

return M
