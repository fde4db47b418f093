-- The browser modules a page will load and every module they require (the
-- 'require NAME' lines that open a module file), for L.preload in luci.js:
-- a page names them all, so that the browser asks for them at once instead
-- of one level of requires after the other, or carries their sources, so
-- that it need not wait for a request per module.
local fs = require "nixio.fs"
local http = require "luci.http"
local jsonc = require "luci.jsonc"

local M = {}

-- classes of luci.js itself
M.builtin = { baseclass = true, dom = true, poll = true, request = true, view = true }

local function header_requires(src)
	local deps = {}
	for line in (src .. "\n"):gmatch("([^\n]*)\n") do
		local l = line:match("^%s*(.-)%s*$")
		if l ~= "" and not l:match("^['\"]use strict['\"];?$") and not l:match("^//") then
			local dep = l:match("^'require%s+([^%s']+)")
			if not dep then break end
			deps[#deps + 1] = dep
		end
	end
	return deps
end

local function resource_root()
	return (http.getenv("DOCUMENT_ROOT") or "/www") .. "/luci-static/resources/"
end

-- The modules in load order (a module after those it requires) with their
-- sources: {{name, source}, ...}. Names outside the module syntax and
-- missing files are left out (the browser reports them when it asks).
local function collect(names)
	local root = resource_root()
	local seen, order = {}, {}
	local function visit(name)
		if seen[name] or M.builtin[name] or not name:match("^[%w_%-][%w_%-%.]*$") then return end
		seen[name] = true
		local src = fs.readfile(root .. name:gsub("%.", "/") .. ".js")
		if not src then return end
		for _, dep in ipairs(header_requires(src)) do visit(dep) end
		order[#order + 1] = { name, src }
	end
	for _, n in ipairs(names) do visit(n) end
	return order
end

-- s with every plain occurrence of `from` replaced by `to`.
local function replace(s, from, to)
	local a = s:find(from, 1, true)
	if not a then return s end
	local parts, pos = {}, 1
	while a do
		parts[#parts + 1] = s:sub(pos, a - 1)
		parts[#parts + 1] = to
		pos = a + #from
		a = s:find(from, pos, true)
	end
	parts[#parts + 1] = s:sub(pos)
	return table.concat(parts)
end

-- JSON text that can stand inside a script element: no "</" that would
-- end it, no "<!--" that would change how the rest is read, no line
-- separator that old script engines end a line at (each only inside a
-- string of the JSON text, where the escapes mean the same characters).
local function script_safe(json)
	json = replace(json, "</", "<\\/")
	json = replace(json, "<!--", "\\u003c!--")
	json = replace(json, "\226\128\168", "\\u2028")
	return replace(json, "\226\128\169", "\\u2029")
end

function M.modules(names)
	local out = {}
	for i, m in ipairs(collect(names)) do out[i] = m[1] end
	return out
end

-- The argument of L.preload() for a script element of the page: the
-- sources of the modules and of all they require, as a JavaScript object.
function M.sources_js(names)
	local t = {}
	for _, m in ipairs(collect(names)) do t[m[1]] = m[2] end
	if next(t) == nil then return "{}" end
	return script_safe(jsonc.stringify(t))
end

return M
