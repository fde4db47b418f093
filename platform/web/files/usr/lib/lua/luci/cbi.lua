-- Form engine: maps over one configuration package, their sections and
-- fields, the submission protocol of the form pages (cbid.*, cbi.cbe.*,
-- cbi.cts.*, cbi.rts.*), validation through the datatypes module, and
-- Save / Save & Apply into the operator's pending changes.
local util = require "luci.util"
local http = require "luci.http"
local fs = require "nixio.fs"
local template = require "luci.template"
local ucim = require "luci.model.uci"
local i18n = require "luci.i18n"

local M = {}
local class = util.class

M.FORM_NODATA, M.FORM_PROCEED, M.FORM_VALID, M.FORM_DONE = 0, 0, 1, 1
M.FORM_INVALID, M.FORM_CHANGED, M.FORM_SKIP = -1, 2, 4
M.AUTO = true
M.CREATE_PREFIX = "cbi.cts."
M.REMOVE_PREFIX = "cbi.rts."
M.RESORT_PREFIX = "cbi.sts."
M.FEXIST_PREFIX = "cbi.cbe."
M.UPLOAD_DIR = "/etc/luci-uploads"

-- ------------------------------------------------------------ datatypes

-- A datatype expression: name, or name(arg, ...) with numbers, quoted
-- strings and nested expressions; "\" keeps the next character literal.
local function split_args(s)
	local out, cur, depth, i = {}, {}, 0, 1
	while i <= #s do
		local c = s:sub(i, i)
		if c == "\\" and i < #s then
			cur[#cur + 1] = s:sub(i + 1, i + 1); i = i + 2
		else
			if c == "(" then depth = depth + 1
			elseif c == ")" then depth = depth - 1 end
			if c == "," and depth == 0 then
				out[#out + 1] = table.concat(cur); cur = {}
			else
				cur[#cur + 1] = c
			end
			i = i + 1
		end
	end
	if #cur > 0 or #out > 0 then out[#out + 1] = table.concat(cur) end
	return out
end

function M.compile_datatype(expr)
	local dt = require "luci.cbi.datatypes"
	expr = util.trim(expr)
	local name, argstr = expr:match("^([%w_]+)%s*%((.*)%)$")
	if not name then name = expr:match("^([%w_]+)$") end
	if not name or type(dt[name]) ~= "function" then return nil end
	local args = {}
	for _, a in ipairs(argstr and split_args(argstr) or {}) do
		a = util.trim(a)
		local num = tonumber(a)
		local q = a:match("^'(.*)'$") or a:match('^"(.*)"$')
		if num then args[#args + 1] = num
		elseif q then args[#args + 1] = q
		else
			local sub = M.compile_datatype(a)
			if not sub then return nil end
			-- nested types go in as the function followed by its arguments
			args[#args + 1] = sub[1]
			args[#args + 1] = sub[2]
		end
	end
	return { dt[name], args }
end

function M.check_datatype(expr, value)
	local c = M.compile_datatype(expr)
	if not c then return false end
	return c[1](value, unpack(c[2])) and true or false
end

-- ----------------------------------------------------------------- nodes

local Node = class()
M.Node = Node

function Node:__init__(title, description)
	self.children = {}
	self.title = title or ""
	self.description = description or ""
	self.template = "cbi/node"
end

function Node:append(obj) self.children[#self.children + 1] = obj end

function Node:render(scope)
	scope = scope or {}
	scope.self = self
	template.render(self.template, scope)
end

function Node:render_children(...)
	for _, c in ipairs(self.children) do c:render(...) end
end

-- ------------------------------------------------------------------- Map

local Map = class(Node)
M.Map = Map

function Map:__init__(config, title, description)
	Node.__init__(self, title, description)
	self.config = config
	self.template = "cbi/map"
	self.uci = ucim.cursor_shared()
	self.parsechain = { config }
	self.state = nil
	self.apply_on_parse = nil
	if not self.uci:load(config) then
		error("Unable to read configuration package '" .. tostring(config) .. "'", 0)
	end
end

function Map:section(cls, ...)
	local obj = cls(self, ...)
	self:append(obj)
	return obj
end

function Map:chain(config)
	self.uci:load(config)
	self.parsechain[#self.parsechain + 1] = config
end

function Map:formvalue(key) return http.formvalue(key) end
function Map:formvaluetable(key) return http.formvaluetable(key) end

-- The login of the request, as the dispatcher found it.
local function login()
	local ctx = require("luci.dispatcher").context
	return ctx.authsession, ctx.authtoken
end

-- A form is submitted only by a POST that carries the session's token: the
-- same fields in a link (a GET) render the page unchanged.
function Map:submitstate()
	local sid, token = login()
	if not sid or not token or http.getenv("REQUEST_METHOD") ~= "POST" or http.formvalue("token") ~= token then
		return nil
	end
	return http.formvalue("cbi.submit")
end

-- Packages of the list that the login may not change, asked of the web back
-- end once per package and form.
function Map:denied(configs)
	local sid = login()
	local out = {}
	self.granted = self.granted or {}
	for _, cfg in ipairs(configs) do
		local ok = self.granted[cfg]
		if ok == nil then
			ok = false
			if sid then
				local st, r = require("luci.rpcc").call(sid, "session", "access",
					{ scope = "uci", object = cfg, ["function"] = "write" })
				ok = st == 0 and type(r) == "table" and r.access == true
			end
			self.granted[cfg] = ok
		end
		if not ok then out[#out + 1] = cfg end
	end
	return out
end

function Map:get(section, option)
	if section == nil then return self.uci:get_all(self.config) end
	if option == nil then return self.uci:get_all(self.config, section) end
	return self.uci:get(self.config, section, option)
end
function Map:set(section, option, value)
	if type(value) == "table" and #value == 0 then return self.uci:delete(self.config, section, option) end
	if option == nil then return self.uci:set(self.config, section, value) end
	return self.uci:set(self.config, section, option, value)
end
function Map:del(section, option) return self.uci:delete(self.config, section, option) end
function Map:add(stype) return self.uci:add(self.config, stype) end

local function hook(self, name, ...)
	local fn = self[name]
	if type(fn) == "function" then return fn(self, ...) end
end

-- Drops what this submission changed, adds included.
function Map:drop_changes(configs)
	for _, cfg in ipairs(configs) do self.uci:unload(cfg) end
end

function Map:parse()
	hook(self, "on_parse")
	if not self:submitstate() then
		self.state = M.FORM_NODATA
		return self.state
	end
	-- a login without the write grant changes nothing of this form
	self.denied_packages = self:denied(self.parsechain)
	if #self.denied_packages > 0 then
		self.state = M.FORM_INVALID
		return self.state
	end
	self.save = true
	for _, c in ipairs(self.children) do c:parse() end
	if self.save and self.state ~= M.FORM_INVALID then
		hook(self, "on_save")
		hook(self, "on_before_save")
		for _, cfg in ipairs(self.parsechain) do self.uci:save(cfg) end
		hook(self, "on_after_save")
		if http.formvalue("cbi.apply") then
			-- the hook may add changes of further packages before all
			-- pending changes are applied
			hook(self, "on_before_commit")
			hook(self, "on_before_apply")
			self.denied_packages = self:denied(self.uci:touched())
			if #self.denied_packages > 0 then
				-- what was saved above stands; the hooks' changes go
				self:drop_changes(self.denied_packages)
				self.state = M.FORM_INVALID
				return self.state
			end
			self.uci:save_all()
			self:apply_pending()
			hook(self, "on_commit")
			hook(self, "on_after_commit")
			hook(self, "on_apply")
			hook(self, "on_after_apply")
			self.applied = true
		end
		if self.state == nil then self.state = M.FORM_CHANGED end
	else
		-- an invalid form keeps none of this submission's changes
		self:drop_changes(self.parsechain)
		self.state = M.FORM_INVALID
	end
	return self.state
end

-- Commits every package that holds pending changes of this session and
-- announces each one to the service manager; nothing when the login may not
-- change one of them.
function Map:apply_pending()
	local pending = util.keys(self.uci:changes())
	self.applied_packages = {}
	self.failed_packages = self:denied(pending)
	if #self.failed_packages > 0 then return end
	for _, cfg in ipairs(pending) do
		if self.uci:commit(cfg) then
			util.announce_change(cfg)
			self.applied_packages[#self.applied_packages + 1] = cfg
		else
			self.failed_packages[#self.failed_packages + 1] = cfg
		end
	end
end

function Map:render(scope)
	Node.render(self, scope)
end

-- ------------------------------------------------------------- sections

local AbstractSection = class(Node)
M.AbstractSection = AbstractSection

function AbstractSection:__init__(map, sectiontype, title, description)
	Node.__init__(self, title, description)
	self.map = map
	self.config = map.config
	self.sectiontype = sectiontype
	self.fields = {}
	self.tabs = nil
	self.tab_names = nil
	self.addremove = false
	self.dynamic = false
	self.optional = true
	self.defaults = {}
	self.error = nil
end

function AbstractSection:tab(name, title, description)
	self.tabs = self.tabs or {}
	self.tab_names = self.tab_names or {}
	if not self.tabs[name] then
		self.tab_names[#self.tab_names + 1] = name
		self.tabs[name] = { title = title, description = description, childs = {} }
	end
end

function AbstractSection:option(cls, option, ...)
	local obj = cls(self.map, self, option, ...)
	self:append(obj)
	self.fields[option] = obj
	return obj
end

function AbstractSection:taboption(tab, ...)
	assert(self.tabs and self.tabs[tab], "cannot assign option to unknown tab " .. tostring(tab))
	local obj = self:option(...)
	obj.tab = tab
	table.insert(self.tabs[tab].childs, obj)
	return obj
end

function AbstractSection:cfgvalue(section) return self.map:get(section) end

function AbstractSection:create(section)
	local sid
	if section then
		if not self.map:set(section, nil, self.sectiontype) then return nil end
		sid = section
	else
		sid = self.map:add(self.sectiontype)
	end
	if sid then
		for k, v in pairs(self.defaults or {}) do self.map:set(sid, k, v) end
	end
	self.map.proceed = true
	return sid
end

function AbstractSection:remove(section)
	self.map.proceed = true
	return self.map:del(section)
end

-- Whether every field condition of a field holds for this section's
-- submitted values: several depends() calls are alternatives, the keys of
-- one call must all match.
function M.deps_met(field, section)
	if #field.deps == 0 then return true end
	for _, dep in ipairs(field.deps) do
		local ok = true
		for opt, want in pairs(dep) do
			local other = field.section.fields[opt]
			local val
			if other then
				if not M.deps_met(other, section) then
					val = nil
				else
					val = other:formvalue(section)
					if val == nil and not http.formvalue("cbi.submit") then val = other:cfgvalue(section) end
				end
			else
				val = field.map:get(section, opt)
			end
			if type(val) == "table" then val = table.concat(val, " ") end
			if want == true then
				if val == nil or val == "" then ok = false end
			elseif tostring(val or "") ~= tostring(want) then
				ok = false
			end
			if not ok then break end
		end
		if ok then return true end
	end
	return false
end

function AbstractSection:parse_fields(section, novld)
	for _, f in ipairs(self.children) do
		if f.parse then
			if M.deps_met(f, section) then
				f:parse(section, novld)
			elseif f.option and f.cfgvalue and f.remove then
				-- hidden fields lose their option
				if f:cfgvalue(section) ~= nil then f:remove(section) end
			end
		end
	end
end

function AbstractSection:has_tabs() return self.tab_names ~= nil and #self.tab_names > 0 end

-- Sections as listed by this form, in file order.
function AbstractSection:cfgsections()
	local list = {}
	local uci = self.map.uci
	uci:foreach(self.config, self.sectiontype, function(s)
		if self:checkscope(s[".name"]) then list[#list + 1] = s[".name"] end
	end)
	return list
end

function AbstractSection:checkscope(section)
	if self.filter and not self:filter(section) then return false end
	return true
end

-- ----------------------------------------------------------- NamedSection

local NamedSection = class(AbstractSection)
M.NamedSection = NamedSection

function NamedSection:__init__(map, section, stype, ...)
	AbstractSection.__init__(self, map, stype, ...)
	self.section = section
	self.template = "cbi/nsection"
	self.addremove = false
end

function NamedSection:cfgsections()
	local t = self.map:get(self.section)
	if t and (self.sectiontype == nil or t[".type"] == self.sectiontype) then return { self.section } end
	return {}
end

function NamedSection:parse(novld)
	local s = self.section
	if self.addremove then
		if http.formvalue(M.REMOVE_PREFIX .. self.config .. "." .. s) then
			self:remove(s)
			return
		end
		if #self:cfgsections() == 0 and http.formvalue(M.CREATE_PREFIX .. self.config .. "." .. self.sectiontype .. "." .. s) then
			self:create(s)
		end
	end
	if #self:cfgsections() > 0 then self:parse_fields(s, novld) end
end

-- ----------------------------------------------------------- TypedSection

local TypedSection = class(AbstractSection)
M.TypedSection = TypedSection

function TypedSection:__init__(map, stype, ...)
	AbstractSection.__init__(self, map, stype, ...)
	self.template = "cbi/tsection"
	self.anonymous = false
end

function TypedSection:parse(novld)
	if self.addremove then
		for _, s in ipairs(self:cfgsections()) do
			if http.formvalue(M.REMOVE_PREFIX .. self.config .. "." .. s) then
				self:remove(s)
				self.removed = self.removed or {}
				self.removed[s] = true
			end
		end
	end
	for _, s in ipairs(self:cfgsections()) do
		self:parse_fields(s, novld)
	end
	if self.addremove then
		local prefix = M.CREATE_PREFIX .. self.config .. "." .. self.sectiontype
		local crval = http.formvaluetable(prefix)
		local created
		for suffix, name in pairs(crval) do
			if self.anonymous then
				created = self:create(nil)
			else
				-- the name field comes with every submission of the form:
				-- only a name given asks for a section
				name = util.trim(name or "")
				if name ~= "" then
					if ucim.valid_name(name) and not self.map:get(name) then
						created = self:create(name)
					else
						self.invalid_cts = true
					end
				end
			end
			break
		end
		self.created = created
	end
end

-- ---------------------------------------------------------------- fields

local AbstractValue = class(Node)
M.AbstractValue = AbstractValue

function AbstractValue:__init__(map, section, option, ...)
	Node.__init__(self, ...)
	self.map = map
	self.section = section
	self.option = option
	self.config = map.config
	self.deps = {}
	self.rmempty = true
	self.optional = false
	self.default = nil
	self.size = nil
	self.tag_error = {}
	self.tag_invalid = {}
	self.tag_missing = {}
	self.template = "cbi/value"
end

function AbstractValue:depends(field, value)
	local dep
	if type(field) == "table" then dep = field else dep = { [field] = value } end
	self.deps[#self.deps + 1] = dep
end

function AbstractValue:cbid(section) return "cbid." .. self.config .. "." .. section .. "." .. self.option end

function AbstractValue:cfgvalue(section)
	local v = self.map:get(section, self.option)
	if type(v) == "table" and not self.cast_list then return table.concat(v, " ") end
	return v
end

-- Control characters that a value can hold in the store (a line feed that
-- `uci set` took) cannot stand in a text field: they are shown escaped
-- ("\n", "\t", "\x1b"), so the operator sees them and can mend the value.
local CONTROL_ESC = { ["\n"] = "\\n", ["\r"] = "\\r", ["\t"] = "\\t" }
function M.shown(v)
	if type(v) ~= "string" or not v:find("%c") then return v end
	return (v:gsub("%c", function(c) return CONTROL_ESC[c] or string.format("\\x%02x", c:byte()) end))
end

-- What the form shows: the stored value, else the default.
function AbstractValue:displayvalue(section)
	local v = self:cfgvalue(section)
	if v == nil then v = self.default end
	return M.shown(v)
end

function AbstractValue:formvalue(section) return http.formvalue(self:cbid(section)) end

function AbstractValue:formcreated(section)
	return http.formvalue("cbi.opt." .. self.config .. "." .. section) == self.option
end

function AbstractValue:validate(value, section)
	if self.datatype and value then
		if type(value) == "table" then
			for _, v in ipairs(value) do
				if v ~= "" and not M.check_datatype(self.datatype, v) then return nil end
			end
		elseif not M.check_datatype(self.datatype, value) then
			return nil
		end
	end
	return value
end

function AbstractValue:transform(value) return value end

function AbstractValue:write(section, value) return self.map:set(section, self.option, value) end
function AbstractValue:remove(section) return self.map:del(section, self.option) end

function AbstractValue:add_error(section, kind, msg)
	self.error = self.error or {}
	self.error[section] = msg or kind
	self.section.error = self.section.error or {}
	self.section.error[section] = self.section.error[section] or {}
	table.insert(self.section.error[section], msg or kind)
	if kind == "invalid" then self.tag_invalid[section] = true
	elseif kind == "missing" then self.tag_missing[section] = true end
	self.tag_error[section] = true
	self.map.save = false
	self.map.state = M.FORM_INVALID
end

local function equal(a, b)
	if type(a) == "table" and type(b) == "table" then
		if #a ~= #b then return false end
		for i = 1, #a do if a[i] ~= b[i] then return false end end
		return true
	end
	if type(a) == "table" then a = table.concat(a, " ") end
	if type(b) == "table" then b = table.concat(b, " ") end
	return a == b
end

local function empty(v)
	if v == nil then return true end
	if type(v) == "table" then
		for _, e in ipairs(v) do if e ~= "" then return false end end
		return true
	end
	return v == ""
end

function AbstractValue:parse(section, novld)
	local fvalue = self:formvalue(section)
	local cvalue = self:cfgvalue(section)
	if not empty(fvalue) then
		local vvalue, err = self:validate(fvalue, section)
		fvalue = self:transform(vvalue)
		if fvalue == nil then
			if not novld then
				self:add_error(section, "invalid", err or (i18n.translate("Invalid value") .. ": " .. tostring(self.title)))
			end
		elseif self.forcewrite or not (equal(fvalue, cvalue) or fvalue == M.shown(cvalue)) then
			-- (a value shown escaped and sent back as shown is unchanged)
			self:write(section, fvalue)
		end
	else
		if self.rmempty or self.optional then
			if cvalue ~= nil then self:remove(section) end
		elseif not novld then
			-- only a field that was on the form can be missing
			if fvalue ~= nil or self:formpresent(section) then
				self:add_error(section, "missing", i18n.translate("Missing value") .. ": " .. tostring(self.title))
			end
		end
	end
end

function AbstractValue:formpresent(section)
	return http.formvalue(self:cbid(section)) ~= nil
end

local Value = class(AbstractValue)
M.Value = Value

function Value:__init__(...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/value"
	self.keylist = {}
	self.vallist = {}
end

function Value:value(key, val)
	self.keylist[#self.keylist + 1] = tostring(key)
	self.vallist[#self.vallist + 1] = tostring(val or key)
end

local DummyValue = class(AbstractValue)
M.DummyValue = DummyValue

function DummyValue:__init__(...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/dvalue"
	self.value = nil
end

function DummyValue:cfgvalue(section)
	if self.value ~= nil then
		if type(self.value) == "function" then return self:value(section) end
		return self.value
	end
	return AbstractValue.cfgvalue(self, section)
end

function DummyValue:parse() end

local Flag = class(AbstractValue)
M.Flag = Flag

function Flag:__init__(...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/fvalue"
	self.enabled = "1"
	self.disabled = "0"
	self.default = self.disabled
end

function Flag:formvalue(section)
	local v = http.formvalue(self:cbid(section))
	if v ~= nil and v ~= "" and v ~= self.disabled then return self.enabled end
	if http.formvalue(M.FEXIST_PREFIX .. self.config .. "." .. section .. "." .. self.option) then
		return self.disabled
	end
	return nil
end

function Flag:formpresent(section)
	return http.formvalue(M.FEXIST_PREFIX .. self.config .. "." .. section .. "." .. self.option) ~= nil
end

-- A checkbox on the form is written at every save; unchecked deletes the
-- option when rmempty is set.
function Flag:parse(section, novld)
	local fvalue = self:formvalue(section)
	if fvalue == nil then return end
	if fvalue == self.enabled then
		self:write(section, self.enabled)
	elseif self.rmempty then
		if self:cfgvalue(section) ~= nil then self:remove(section) end
	else
		self:write(section, self.disabled)
	end
end

function Flag:checked(section)
	local v = self:cfgvalue(section)
	if v == nil then v = self.default end
	return v == self.enabled
end

local ListValue = class(AbstractValue)
M.ListValue = ListValue

function ListValue:__init__(...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/lvalue"
	self.keylist = {}
	self.vallist = {}
	self.size = 1
	self.widget = "select"
end

function ListValue:value(key, val, ...)
	key = tostring(key)
	if util.contains(self.keylist, key) then return end
	self.keylist[#self.keylist + 1] = key
	self.vallist[#self.vallist + 1] = tostring(val or key)
	for _, dep in ipairs({ ... }) do
		self.subdeps = self.subdeps or {}
		table.insert(self.subdeps, { add = key, deps = dep })
	end
end

function ListValue:reset_values() self.keylist, self.vallist = {}, {} end

-- A select shows the stored value, else the default, else its first choice.
function ListValue:displayvalue(section)
	local v = self:cfgvalue(section)
	if v == nil then v = self.default end
	if v == nil then v = self.keylist[1] end
	return v
end

function ListValue:validate(value, section)
	if not util.contains(self.keylist, value) then return nil end
	return AbstractValue.validate(self, value, section)
end

local MultiValue = class(AbstractValue)
M.MultiValue = MultiValue

function MultiValue:__init__(...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/mvalue"
	self.keylist = {}
	self.vallist = {}
	self.widget = "checkbox"
	self.delimiter = " "
	self.size = 5
end

function MultiValue:value(key, val)
	key = tostring(key)
	if util.contains(self.keylist, key) then return end
	self.keylist[#self.keylist + 1] = key
	self.vallist[#self.vallist + 1] = tostring(val or key)
end

function MultiValue:valuelist(section)
	local v = self:cfgvalue(section)
	if v == nil then v = self.default end
	if type(v) == "table" then return v end
	local out = {}
	for e in tostring(v or ""):gmatch("[^" .. self.delimiter:gsub("%p", "%%%0") .. "]+") do out[#out + 1] = util.trim(e) end
	return out
end

function MultiValue:formvalue(section)
	local list = http.formvaluelist(self:cbid(section))
	if #list == 0 then
		if http.formvalue(M.FEXIST_PREFIX .. self.config .. "." .. section .. "." .. self.option) then return "" end
		return nil
	end
	return table.concat(list, self.delimiter)
end

function MultiValue:formpresent(section)
	return http.formvalue(M.FEXIST_PREFIX .. self.config .. "." .. section .. "." .. self.option) ~= nil
end

function MultiValue:validate(value, section)
	local out = {}
	for e in tostring(value):gmatch("[^" .. self.delimiter:gsub("%p", "%%%0") .. "]+") do
		if not util.contains(self.keylist, e) then return nil end
		out[#out + 1] = e
	end
	return AbstractValue.validate(self, table.concat(out, self.delimiter), section)
end

local DynamicList = class(AbstractValue)
M.DynamicList = DynamicList

function DynamicList:__init__(...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/dynlist"
	self.cast_list = true
	self.keylist = {}
	self.vallist = {}
end

function DynamicList:value(key, val)
	self.keylist[#self.keylist + 1] = tostring(key)
	self.vallist[#self.vallist + 1] = tostring(val or key)
end

function DynamicList:cfgvalue(section)
	local v = self.map:get(section, self.option)
	if v == nil then return nil end
	if type(v) ~= "table" then
		local out = {}
		for e in v:gmatch("%S+") do out[#out + 1] = e end
		return out
	end
	return v
end

function DynamicList:formvalue(section)
	local list = http.formvaluelist(self:cbid(section))
	local out = {}
	for _, v in ipairs(list) do if v ~= "" then out[#out + 1] = v end end
	if #out == 0 and #list == 0 then return nil end
	return out
end

function DynamicList:formpresent(section) return #http.formvaluelist(self:cbid(section)) > 0 end

function DynamicList:validate(value, section)
	return AbstractValue.validate(self, value, section)
end

local TextValue = class(AbstractValue)
M.TextValue = TextValue
function TextValue:__init__(...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/tvalue"
end

local Button = class(AbstractValue)
M.Button = Button
function Button:__init__(...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/button"
	self.inputstyle = nil
	self.rmempty = true
	self.unsafeupload = false
end
function Button:parse(section)
	if http.formvalue(self:cbid(section)) and self.write then self:write(section, http.formvalue(self:cbid(section))) end
end
function Button:write() end

-- Uploads are kept in the upload store under the field's form name; the
-- option holds the stored file's path, empty when that file is gone.
local FileUpload = class(AbstractValue)
M.FileUpload = FileUpload

function FileUpload:__init__(...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/upload"
end

function FileUpload:cfgvalue(section)
	local v = AbstractValue.cfgvalue(self, section)
	if v and fs.access(v) then return v end
	return ""
end

function FileUpload:formvalue(section)
	local cbid = self:cbid(section)
	if http.formvalue("cbi.rlf." .. self.config .. "." .. section .. "." .. self.option) then
		local v = AbstractValue.cfgvalue(self, section)
		if v and v:sub(1, #M.UPLOAD_DIR + 1) == M.UPLOAD_DIR .. "/" then os.remove(v) end
		return ""
	end
	local up = http.context.request.files[cbid]
	if up and up.file and up.file ~= "" then
		fs.mkdir(M.UPLOAD_DIR, 448)
		local path = M.UPLOAD_DIR .. "/" .. cbid
		if fs.writefile(path, up.data) then return path end
		return nil
	end
	local v = AbstractValue.cfgvalue(self, section)
	if http.formvalue(cbid) ~= nil or http.formvalue(M.FEXIST_PREFIX .. self.config .. "." .. section .. "." .. self.option) then
		if v and fs.access(v) then return v end
		return ""
	end
	return nil
end

local SectionValue = class(AbstractValue)
M.SectionValue = SectionValue
function SectionValue:__init__(map, section, option, cls, ...)
	AbstractValue.__init__(self, map, section, option)
	self.subsection = cls(map, ...)
	self.template = "cbi/nullsection"
end
function SectionValue:parse(section, novld) self.subsection:parse(novld) end
function SectionValue:cfgvalue() return nil end
function SectionValue:render(scope)
	self.subsection:render(scope)
end

-- --------------------------------------------------------------- loading

-- Runs a form model file and returns its maps. The model sees the engine's
-- classes and the request arguments as `arg`.
function M.load(path, ...)
	local file = (os.getenv("LUCI_CBIDIR") or "/usr/lib/lua/luci/model/cbi") .. "/" .. path .. ".lua"
	local fn, err = loadfile(file)
	if not fn then error("Failed to load form " .. path .. ": " .. tostring(err), 0) end
	local env = {
		translate = i18n.translate, _ = i18n.translate, translatef = i18n.translatef,
		arg = { ... },
	}
	for k, v in pairs(M) do env[k] = v end
	setmetatable(env, { __index = _G })
	setfenv(fn, env)
	local maps = { fn() }
	for i, m in ipairs(maps) do
		if type(m) ~= "table" then error("Form " .. path .. " returned no map", 0) end
		maps[i] = m
	end
	return maps
end

return M
