-- Configuration cursor of the web interface: reads the package files of the
-- configuration directory with the pending changes of its save directory
-- laid over them, and keeps new changes in memory until save(). Saved
-- changes go into the save directory in the configuration store's own save
-- file format, appended under the store's lock; adds, commit and revert are
-- done by the store's `uci` command, so files, modes, locks and section
-- names are the store's.

local M = {}

local confdir_default = "/etc/config"
local savedir_default = "/tmp/.uci"

local function readfile(path)
	local f = io.open(path, "r")
	if not f then return nil end
	local d = f:read("*a")
	f:close()
	return d
end

-- Reads a package or save file as the store does, into its logical lines
-- of words: bare, 'single' and "double" quoted parts glue into one word, a
-- quote may span line ends (a value may hold a line feed), a backslash
-- outside single quotes takes the next character as it is (before a line
-- end it joins two lines), and "#" before a word comments out the rest of
-- the line. nil, reason and line number for an unterminated quote.
local function read_lines(text)
	local out, words, pos, n, line = {}, {}, 1, #text, 1
	local function blank(c) return c == " " or c == "\t" or c == "\r" end
	while pos <= n do
		local c = text:sub(pos, pos)
		if c == "\n" then
			out[#out + 1] = { words = words, line = line }
			words, pos, line = {}, pos + 1, line + 1
		elseif blank(c) then
			pos = text:find("[^ \t\r]", pos) or n + 1
		elseif c == "#" then
			local e = text:find("\n", pos, true)
			pos = e or n + 1
		else
			local buf, start = {}, line
			while pos <= n do
				-- a run of ordinary characters at once: files are read at
				-- every page request
				local e = text:find("[ \t\r\n'\"\\]", pos) or n + 1
				if e > pos then
					buf[#buf + 1] = text:sub(pos, e - 1)
					pos = e
				else
					c = text:sub(pos, pos)
					if blank(c) or c == "\n" then break end
					if c == "'" then
						local q = text:find("'", pos + 1, true)
						if not q then return nil, "unterminated '", start end
						local part = text:sub(pos + 1, q - 1)
						for _ in part:gmatch("\n") do line = line + 1 end
						buf[#buf + 1] = part
						pos = q + 1
					elseif c == '"' then
						pos = pos + 1
						while true do
							local q = text:find('["\\\n]', pos)
							if not q then return nil, 'unterminated "', start end
							if q > pos then buf[#buf + 1] = text:sub(pos, q - 1) end
							c = text:sub(q, q)
							pos = q + 1
							if c == '"' then break end
							if c == "\\" and pos <= n then
								c = text:sub(pos, pos)
								pos = pos + 1
								if c == "\n" then line = line + 1; c = "" end
							elseif c == "\n" then
								line = line + 1
							end
							buf[#buf + 1] = c
						end
					else -- a backslash
						c = text:sub(pos + 1, pos + 1)
						pos = pos + 2
						if c == "\n" then line = line + 1 else buf[#buf + 1] = c end
					end
				end
			end
			words[#words + 1] = table.concat(buf)
		end
	end
	if #words > 0 then out[#out + 1] = { words = words, line = line } end
	return out
end

local function hash16(s)
	local h = 5381
	for k = 1, #s do h = (h * 33 + s:byte(k)) % 65536 end
	return h
end

local function anon_name(index, stype)
	return string.format("cfg%02x%04x", index % 256, hash16(stype))
end

local function valid_name(s)
	return type(s) == "string" and s:match("^[%w_]+$") ~= nil
end
M.valid_name = valid_name

-- Package model: sections in file order, each {name, type, anon, opts, olist}
-- n_section counts every section created in the package so far, as the
-- store does: the position part of the next anonymous name.
local function new_pkg()
	return { sections = {}, byname = {}, n_section = 0 }
end

local function find(pkg, name) return pkg.byname[name] end

local function add_section(pkg, stype, name)
	local s = find(pkg, name)
	if s then s.type = stype; return s end
	s = { name = name, type = stype, anon = false, opts = {}, olist = {} }
	pkg.n_section = pkg.n_section + 1
	pkg.sections[#pkg.sections + 1] = s
	pkg.byname[name] = s
	return s
end

local function set_opt(s, opt, val)
	if s.opts[opt] == nil then s.olist[#s.olist + 1] = opt end
	s.opts[opt] = val
end

local function del_opt(s, opt)
	if s.opts[opt] == nil then return end
	s.opts[opt] = nil
	for i, o in ipairs(s.olist) do
		if o == opt then table.remove(s.olist, i) break end
	end
end

local function del_section(pkg, name)
	local s = pkg.byname[name]
	if not s then return end
	pkg.byname[name] = nil
	for i, x in ipairs(pkg.sections) do
		if x == s then table.remove(pkg.sections, i) break end
	end
end

local function parse(text)
	local pkg, cur = new_pkg(), nil
	local lines, why, at = read_lines(text)
	if not lines then return nil, why .. " at line " .. at end
	for _, l in ipairs(lines) do
		local w, line_no = l.words, l.line
		local kw = w[1]
		if kw == "package" then
			-- the package name comes from the file name
		elseif kw == "config" then
			if not w[2] then return nil, "section without type at line " .. line_no end
			local name = w[3]
			if name and not valid_name(name) then return nil, "invalid section name at line " .. line_no end
			cur = add_section(pkg, w[2], name or anon_name(pkg.n_section + 1, w[2]))
			cur.anon = (name == nil)
		elseif kw == "option" then
			if not cur or not w[2] then return nil, "option outside a section at line " .. line_no end
			set_opt(cur, w[2], w[3] or "")
		elseif kw == "list" then
			if not cur or not w[2] then return nil, "list outside a section at line " .. line_no end
			local v = cur.opts[w[2]]
			if type(v) ~= "table" then v = {}; set_opt(cur, w[2], v) end
			v[#v + 1] = w[3] or ""
		elseif kw ~= nil then
			return nil, "unknown keyword at line " .. line_no
		end
	end
	return pkg
end
M.parse = parse


-- Changes of a save file, one per logical line, as the store writes them
-- (values quoted, a value may span lines):
--   +pkg.sec='type'   new anonymous section   pkg.sec='type'    named section
--   pkg.sec.opt='v'   set option              |pkg.sec.opt='v'  append list item
--   ~pkg.sec.opt='v'  drop list items equal   -pkg.sec[.opt]    delete
-- Each as {op, section, option or "", value or nil}, for package config.
local function read_delta(text, config)
	local out = {}
	for _, l in ipairs(read_lines(text or "") or {}) do
		local w = l.words
		if #w == 1 then
			local op, rest = w[1]:match("^([%+%-|~@%^]?)(.*)$")
			local path, val = rest:match("^([^=]*)=(.*)$")
			if not path then path = rest end
			local c, sec, opt = path:match("^([^.]+)%.([^.]+)%.?(.*)$")
			if c == config and valid_name(sec) and (opt == "" or valid_name(opt)) then
				out[#out + 1] = { op, sec, opt, val }
			end
		end
	end
	return out
end

-- Replays the changes over the package, as the store does: an added section
-- whose name another operator's commit took meanwhile gets the next free
-- name, and the later changes of the same file follow it there.
local function replay(pkg, changes)
	local moved = {}
	for _, d in ipairs(changes) do
		local op, sec, opt, val = d[1], moved[d[2]] or d[2], d[3], d[4]
		local s = find(pkg, sec)
		if op == "+" and val then
			if s then
				local n = pkg.n_section
				repeat n = n + 1 until not find(pkg, anon_name(n, val))
				moved[sec], sec = anon_name(n, val), anon_name(n, val)
				pkg.n_section = n - 1
			end
			s = add_section(pkg, val, sec)
			s.anon = true
		elseif op == "-" then
			if opt == "" then del_section(pkg, sec) elseif s then del_opt(s, opt) end
		elseif op == "|" and s and opt ~= "" and val then
			local v = s.opts[opt]
			-- a plain option becomes the list's first entry
			if type(v) ~= "table" then v = { v }; del_opt(s, opt); set_opt(s, opt, v) end
			v[#v + 1] = val
		elseif op == "~" and s and opt ~= "" and val and type(s.opts[opt]) == "table" then
			local keep = {}
			for _, e in ipairs(s.opts[opt]) do if e ~= val then keep[#keep + 1] = e end end
			s.opts[opt] = keep
		elseif op == "" and val then
			if opt == "" then
				add_section(pkg, val, sec)
			elseif s then
				del_opt(s, opt); set_opt(s, opt, val)
			end
		end
	end
end

local function run(argv, input)
	return require("luci.util").execv(argv, input)
end

-- The save directory of a session lies below a folder that may not exist yet.
local function make_savedir(self)
	run({ "mkdir", "-p", self.savedir })
end

-- The store's command on this cursor's directories: exit code and output.
local function uci_cmd(self, ...)
	local argv = { os.getenv("UCI_COMMAND") or "uci", "-q", "-c", self.confdir, "-P", self.savedir }
	for _, a in ipairs({ ... }) do argv[#argv + 1] = a end
	return run(argv)
end

local Cursor = {}
Cursor.__index = Cursor

function M.cursor(confdir, savedir)
	return setmetatable({ confdir = confdir or os.getenv("UCI_CONFDIR") or confdir_default,
	                      savedir = savedir or savedir_default, pkgs = {} }, Cursor)
end

-- The cursor of the running request; the dispatcher points its save
-- directory at the operator's session before any page code runs.
local shared
function M.cursor_shared()
	shared = shared or M.cursor()
	return shared
end

function Cursor:set_confdir(d) self.confdir = d; self.pkgs, self.unsaved, self.added = {}, nil, nil return true end
function Cursor:set_savedir(d) self.savedir = d; self.pkgs, self.unsaved, self.added = {}, nil, nil return true end
function Cursor:get_confdir() return self.confdir end
function Cursor:get_savedir() return self.savedir end

local function delta_path(self, config) return self.savedir .. "/" .. config end

-- A copy of t and of the tables in it, shared ones shared in the copy too.
local function deep_copy(t, seen)
	if type(t) ~= "table" then return t end
	seen = seen or {}
	if seen[t] then return seen[t] end
	local c = {}
	seen[t] = c
	for k, v in pairs(t) do c[deep_copy(k, seen)] = deep_copy(v, seen) end
	return c
end

-- The package that a file's text holds: a text read before (one page reads
-- some packages with several cursors) is not parsed again; every cursor
-- gets its own copy to change.
local parsed_texts, n_parsed = {}, 0
local function parsed(text)
	local pkg = parsed_texts[text]
	if not pkg then
		pkg = parse(text)
		if not pkg then return nil end
		if n_parsed >= 32 then parsed_texts, n_parsed = {}, 0 end
		parsed_texts[text], n_parsed = pkg, n_parsed + 1
	end
	return deep_copy(pkg)
end

function Cursor:load(config)
	if not valid_name(config:gsub("-", "_")) then return nil end
	local p = self.pkgs[config]
	if p then return p end
	local text = readfile(self.confdir .. "/" .. config)
	if not text then return nil end
	local pkg = parsed(text)
	if not pkg then return nil end
	replay(pkg, read_delta(readfile(delta_path(self, config)), config))
	-- changes recorded but not saved yet stay in the view
	if self.unsaved and self.unsaved[config] then
		replay(pkg, read_delta(table.concat(self.unsaved[config], "\n"), config))
	end
	self.pkgs[config] = pkg
	return pkg
end

function Cursor:unload(config)
	self.pkgs[config] = nil
	if self.unsaved then self.unsaved[config] = nil end
	for _, name in ipairs(self.added and self.added[config] or {}) do
		uci_cmd(self, "revert", config .. "." .. name)
	end
	if self.added then self.added[config] = nil end
end

local function copy(v)
	if type(v) ~= "table" then return v end
	local t = {}
	for i, e in ipairs(v) do t[i] = e end
	return t
end

function Cursor:get(config, section, option)
	local pkg = self:load(config)
	local s = pkg and find(pkg, section)
	if not s then return nil end
	if option == nil then return s.type end
	return copy(s.opts[option])
end

local function section_table(s, index)
	local t = { [".name"] = s.name, [".type"] = s.type, [".anonymous"] = s.anon, [".index"] = index }
	for k, v in pairs(s.opts) do t[k] = copy(v) end
	return t
end

function Cursor:get_all(config, section)
	local pkg = self:load(config)
	if not pkg then return nil end
	if section then
		for i, s in ipairs(pkg.sections) do
			if s.name == section then return section_table(s, i - 1) end
		end
		return nil
	end
	local all = {}
	for i, s in ipairs(pkg.sections) do all[s.name] = section_table(s, i - 1) end
	return all
end

function Cursor:get_list(config, section, option)
	local v = self:get(config, section, option)
	if v == nil then return {} end
	if type(v) == "table" then return v end
	return { v }
end

function Cursor:get_bool(config, section, option)
	local v = self:get(config, section, option)
	return v == "1" or v == "true" or v == "yes" or v == "on" or v == "enabled"
end

function Cursor:get_first(config, stype, option, default)
	local pkg = self:load(config)
	if pkg then
		for _, s in ipairs(pkg.sections) do
			if s.type == stype then
				if option == nil then return s.name end
				local v = s.opts[option]
				if v ~= nil then return copy(v) end
				return default
			end
		end
	end
	return default
end

function Cursor:foreach(config, stype, fn)
	local pkg = self:load(config)
	if not pkg then return false end
	local list = {}
	for i, s in ipairs(pkg.sections) do
		if stype == nil or s.type == stype then list[#list + 1] = section_table(s, i - 1) end
	end
	local any = false
	for _, t in ipairs(list) do
		any = true
		if fn(t) == false then break end
	end
	return any
end

-- Changes wait in memory until save(), so a form that turns out invalid
-- leaves the pending changes as they were.
local function record(self, config, line)
	self.unsaved = self.unsaved or {}
	local l = self.unsaved[config]
	if not l then l = {}; self.unsaved[config] = l end
	l[#l + 1] = line
	return true
end

local function vq(v) return "'" .. tostring(v):gsub("'", "'\\''") .. "'" end

-- set(config, section, type) creates a named section;
-- set(config, section, option, value) sets a value or a list.
function Cursor:set(config, section, option, value)
	local pkg = self:load(config)
	if not pkg or not valid_name(section) or type(option) ~= "string" then return false end
	if value == nil then
		if not valid_name(option) then return false end
		add_section(pkg, option, section)
		return record(self, config, config .. "." .. section .. "=" .. vq(option))
	end
	local s = find(pkg, section)
	if not s or not valid_name(option) then return false end
	if type(value) == "table" then
		del_opt(s, option)
		record(self, config, "-" .. config .. "." .. section .. "." .. option)
		local l = {}
		set_opt(s, option, l)
		for _, e in ipairs(value) do
			l[#l + 1] = tostring(e)
			record(self, config, "|" .. config .. "." .. section .. "." .. option .. "=" .. vq(e))
		end
		if #l == 0 then del_opt(s, option) end
		return true
	end
	value = tostring(value)
	del_opt(s, option); set_opt(s, option, value)
	return record(self, config, config .. "." .. section .. "." .. option .. "=" .. vq(value))
end

function Cursor:delete(config, section, option)
	local pkg = self:load(config)
	local s = pkg and find(pkg, section)
	if not s then return false end
	if option == nil then
		del_section(pkg, section)
		return record(self, config, "-" .. config .. "." .. section)
	end
	if s.opts[option] == nil then return true end
	del_opt(s, option)
	return record(self, config, "-" .. config .. "." .. section .. "." .. option)
end

-- A new anonymous section is added by the store's own command, which
-- names it under the store's lock, so that operators adding at the same
-- moment each get a section of their own. The add is pending at once;
-- unload() takes it back with the changes it drops, unless save() kept it.
function Cursor:add(config, stype)
	if not self:load(config) or not valid_name(stype) then return nil end
	make_savedir(self)
	local code, out = uci_cmd(self, "add", config, stype)
	local name = code == 0 and out:match("^(cfg%x+)\n?$")
	if not name then return nil end
	self.added = self.added or {}
	self.added[config] = self.added[config] or {}
	table.insert(self.added[config], name)
	-- the package as the store holds it now, this cursor's unsaved changes on top
	self.pkgs[config] = nil
	if not self:load(config) then return nil end
	return name
end

function Cursor:section(config, stype, name, values)
	local sid = name
	if sid then
		if not self:set(config, sid, stype) then return nil end
	else
		sid = self:add(config, stype)
		if not sid then return nil end
	end
	for k, v in pairs(values or {}) do
		if type(k) == "string" and k:sub(1, 1) ~= "." then self:set(config, sid, k, v) end
	end
	return sid
end

function Cursor:tset(config, section, values)
	for k, v in pairs(values) do
		if k:sub(1, 1) ~= "." then self:set(config, section, k, v) end
	end
	return true
end

function Cursor:save(config)
	-- saved, the adds are kept like the other changes
	if self.added then self.added[config] = nil end
	local list = self.unsaved and self.unsaved[config]
	if not list or #list == 0 then return true end
	if not valid_name((config:gsub("-", "_"))) then return false end
	make_savedir(self)
	-- the store appends to and clears save files under flock(2) on them
	local code = run({ "flock", "-x", delta_path(self, config), "sh", "-c", 'cat >> "$0"', delta_path(self, config) },
	                 table.concat(list, "\n") .. "\n")
	if code ~= 0 then return false end
	self.unsaved[config] = nil
	return true
end

-- Packages changed through this cursor since they were loaded: unsaved
-- changes and adds.
function Cursor:touched()
	local set = {}
	for c in pairs(self.unsaved or {}) do set[c] = true end
	for c in pairs(self.added or {}) do set[c] = true end
	return require("luci.util").keys(set)
end

function Cursor:save_all()
	for c in pairs(self.unsaved or {}) do self:save(c) end
	return true
end

-- Pending changes as {config = {{op, section, option, value}...}}.
local KINDS = { ["+"] = "add", ["-"] = "remove", ["|"] = "list-add", ["~"] = "list-del",
                ["@"] = "rename", ["^"] = "order", [""] = "set" }
function Cursor:changes(config)
	local out = {}
	local function scan(c)
		local list = {}
		for _, d in ipairs(read_delta(readfile(delta_path(self, c)), c)) do
			list[#list + 1] = { KINDS[d[1]], d[2], d[3] ~= "" and d[3] or nil, d[4] }
		end
		if #list > 0 then out[c] = list end
	end
	if config then scan(config) else
		for c in require("nixio.fs").dir(self.savedir) or function() end do
			if valid_name((c:gsub("-", "_"))) then scan(c) end
		end
	end
	return out
end

function Cursor:revert(config)
	if self.unsaved then self.unsaved[config] = nil end
	self.pkgs[config] = nil
	if not valid_name((config:gsub("-", "_"))) then return false end
	if not require("nixio.fs").access(delta_path(self, config)) then return true end
	return uci_cmd(self, "revert", config) == 0
end

-- The store writes the package (atomically, keeping its mode) and clears
-- this save directory's changes of it.
function Cursor:commit(config)
	if not self:save(config) then return false end
	self.pkgs[config] = nil
	if not self:load(config) then return false end
	self.pkgs[config] = nil
	return uci_cmd(self, "commit", config) == 0
end

function Cursor:apply(configs)
	for _, c in ipairs(configs or {}) do self:commit(c) end
	return true
end

return M
