-- Template engine: view files under the view directory, compiled to Lua.
-- Tags:
--   <% code %>   <%= expr %> (raw)   <%: text %> (translated, escaped)
--   <%_ text %> (translated, raw)   <%+ name %> (include)   <%# comment %>
-- "<%-" drops the blanks before the tag, "-%>" those after it.
local util = require "luci.util"
local i18n = require "luci.i18n"

local M = {}
M.viewdir = os.getenv("LUCI_VIEWDIR") or "/usr/lib/lua/luci/view"
M.context = { viewns = {} }
M.cache = {}

-- Output goes to the writer the dispatcher sets (the HTTP reply).
M.writer = io.write

function M.compile(src)
	local code, pos, trim_next = { "local __w = write\n" }, 1, false
	local function text(s)
		if trim_next then s = s:gsub("^%s+", "") end
		if #s > 0 then code[#code + 1] = "__w(" .. string.format("%q", s) .. ")\n" end
	end
	while true do
		local a = src:find("<%", pos, true)
		if not a then text(src:sub(pos)) break end
		local b, e = src:find("%>", a + 2, true)
		if not b then return nil, "unterminated tag" end
		local pre = src:sub(pos, a - 1)
		local tag = src:sub(a + 2, b - 1)
		if tag:sub(1, 1) == "-" then pre = pre:gsub("%s+$", ""); tag = tag:sub(2) end
		text(pre)
		trim_next = false
		if tag:sub(-1) == "-" then tag = tag:sub(1, -2); trim_next = true end
		local kind, body = tag:sub(1, 1), tag:sub(2)
		if kind == "=" then
			code[#code + 1] = "__w(tostring(" .. body .. " or \"\"))\n"
		elseif kind == ":" then
			code[#code + 1] = "__w(pcdata(translate(" .. string.format("%q", util.trim(body)) .. ")))\n"
		elseif kind == "_" then
			code[#code + 1] = "__w(translate(" .. string.format("%q", util.trim(body)) .. "))\n"
		elseif kind == "+" then
			code[#code + 1] = "include(" .. string.format("%q", util.trim(body)) .. ")\n"
		elseif kind == "#" then
			-- comment
		else
			code[#code + 1] = tag .. "\n"
		end
		pos = e + 1
	end
	return table.concat(code)
end

-- The compiled template: a function that makes a new instance of it (its
-- own environment, the compiled code shared). Compiled once for each text
-- of the file: the file is read each time, so a changed one counts at once.
local function load_template(name)
	local path = M.viewdir .. "/" .. name .. ".htm"
	local f = io.open(path, "r")
	if not f then return nil, "template not found: " .. name end
	local src = f:read("*a")
	f:close()
	local t = M.cache[name]
	if t and t.src == src then return t.fn end
	local lua, err = M.compile(src)
	if not lua then return nil, name .. ": " .. err end
	local fn, lerr = loadstring("return function() " .. lua .. " end", "=" .. name .. ".htm")
	if not fn then return nil, lerr end
	M.cache[name] = { src = src, fn = fn }
	return fn
end

-- Compiles every template of the view directory, for a process whose
-- copies answer the requests: they find them compiled.
function M.compile_all()
	local fs = require "nixio.fs"
	local function walk(dir, prefix)
		for e in fs.dir(dir) or function() end do
			local full = dir .. "/" .. e
			if fs.stat(full, "type") == "dir" then
				walk(full, prefix .. e .. "/")
			elseif e:match("%.htm$") then
				load_template(prefix .. e:gsub("%.htm$", ""))
			end
		end
	end
	walk(M.viewdir, "")
end

local function attr(key, val)
	if val == nil then return "" end
	if type(val) == "table" then val = require("luci.jsonc").stringify(val) end
	return string.format(' %s="%s"', key, util.pcdata(tostring(val)))
end

-- Names every template sees, beneath the scope passed in and the view
-- namespace the dispatcher fills (url, resource, media, token...).
local base = {
	translate = i18n.translate, _ = i18n.translate, translatef = i18n.translatef,
	pcdata = util.pcdata, striptags = util.striptags, attr = attr,
	ifattr = function(cond, key, val) if cond then return attr(key, val) end return "" end,
}

local function run(name, env)
	local fn, err = load_template(name)
	if not fn then error(err, 0) end
	-- a compiled template is shared, its environment is not
	local inst = setfenv(fn(), env)
	inst()
end

-- Included templates share the including one's names, so values set in
-- one (cbid in the field headers, for instance) are seen by the other.
function M.render(name, scope)
	scope = scope or {}
	local env = {}
	setmetatable(env, { __index = function(_, k)
		local v = scope[k]
		if v ~= nil then return v end
		v = M.context.viewns[k]
		if v ~= nil then return v end
		v = base[k]
		if v ~= nil then return v end
		return _G[k]
	end })
	env.write = function(s) M.writer(s) end
	env.include = function(n) run(n, env) end
	run(name, env)
end

-- Renders into a string, for tests and for templates inside replies.
function M.render_string(name, scope)
	local out, old = {}, M.writer
	M.writer = function(s) out[#out + 1] = s end
	local ok, err = pcall(M.render, name, scope)
	M.writer = old
	if not ok then error(err, 0) end
	return table.concat(out)
end

function M.Template(name)
	return { render = function(_, scope) M.render(name, scope) end }
end

return M
