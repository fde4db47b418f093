-- Shared by the Auto Reboot pages: action names, the modem choices, the
-- list columns that show a stored text or "-".
local cbi = require "luci.cbi"
local i18n = require "luci.i18n"
local translate = i18n.translate

local M = {}

M.LIST_ACTIONS = { ["1"] = "Reboot", ["2"] = "Modem reboot", ["3"] = "None" }

function M.action_name(v)
	return translate(M.LIST_ACTIONS[v or ""] or "None")
end

function M.modem_choices(field)
	field:value("1", translate("Cellular 1"))
	field:value("2", translate("Cellular 2"))
end

local function unset(v) return v == nil or v == "" end
M.unset = unset

-- a list column: show(value, section) gives the cell's text
function M.column(s, option, title, help, show)
	local o = s:option(cbi.DummyValue, option, title, help)
	o.cfgvalue = function(self, section)
		local v = self.map:get(section, option)
		if show then return show(v, section) end
		if unset(v) then return "-" end
		return v
	end
	return o
end

-- the table of a list page: anonymous rows with edit and delete buttons
function M.table(m, stype, title, description, editpath)
	local s = m:section(cbi.TypedSection, stype, title, description)
	s.template = "cbi/tblsection"
	s.anonymous = true
	s.addremove = true
	s.extedit = require("luci.dispatcher").build_url(editpath) .. "/%s"
	return s
end

-- An edit page's form over one section of type stype named by the page's
-- argument; without one, or for a section of another type, the browser is
-- sent to the list and no section is returned.
function M.edit_map(pkg, stype, title, listpath, sid)
	local http = require "luci.http"
	local list = require("luci.dispatcher").build_url(listpath)
	local m = cbi.Map(pkg, title)
	m.redirect = list
	if not sid or m.uci:get(pkg, sid) ~= stype then
		http.redirect(list)
		return m
	end
	local s = m:section(cbi.NamedSection, sid, stype)
	s.anonymous = true
	return m, s
end

function M.enable_column(s, title, help)
	local o = s:option(cbi.Flag, "enable", title, help)
	o.rmempty = false
	return o
end

return M
