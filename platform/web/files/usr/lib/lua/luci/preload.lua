-- The browser modules a page will load and every module they require (the
-- 'require NAME' lines that open a module file), named in the page so that
-- the browser asks for all of them at once (L.preload in luci.js) instead
-- of one level of requires after the other.
local fs = require "nixio.fs"
local http = require "luci.http"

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

function M.modules(names)
	local root = (http.getenv("DOCUMENT_ROOT") or "/www") .. "/luci-static/resources/"
	local seen, order = {}, {}
	local function visit(name)
		if seen[name] or M.builtin[name] or not name:match("^[%w_%-][%w_%-%.]*$") then return end
		seen[name] = true
		local src = fs.readfile(root .. name:gsub("%.", "/") .. ".js")
		if not src then return end
		order[#order + 1] = name
		for _, dep in ipairs(header_requires(src)) do visit(dep) end
	end
	for _, n in ipairs(names) do visit(n) end
	return order
end

return M
