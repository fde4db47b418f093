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

-- JSON text with every "<" (and the two line separators that old script
-- engines end lines at) escaped; split at them instead of gsub(), which is
-- slow on texts this long.
local function script_safe(json)
	local parts, pos = {}, 1
	while true do
		local a, b = json:find("[<\226]", pos)
		if not a then break end
		local esc
		if json:byte(a) == 60 then esc, b = "\\u003c", a
		elseif json:sub(a, a + 2) == "\226\128\168" then esc, b = "\\u2028", a + 2
		elseif json:sub(a, a + 2) == "\226\128\169" then esc, b = "\\u2029", a + 2
		end
		if esc then
			parts[#parts + 1] = json:sub(pos, a - 1)
			parts[#parts + 1] = esc
		else
			parts[#parts + 1] = json:sub(pos, a)
		end
		pos = b + 1
	end
	parts[#parts + 1] = json:sub(pos)
	return table.concat(parts)
end

function M.modules(names)
	local out = {}
	for i, m in ipairs(collect(names)) do out[i] = m[1] end
	return out
end

-- The argument of L.preload() for a script element of the page: the
-- sources of the modules and of all they require, as a JavaScript object.
-- Every "<" is escaped, so that no text of a source ends the script
-- element or opens a comment in it.
function M.sources_js(names)
	local t = {}
	for _, m in ipairs(collect(names)) do t[m[1]] = m[2] end
	if next(t) == nil then return "{}" end
	return script_safe(jsonc.stringify(t))
end

return M
