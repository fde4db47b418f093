-- IPsec instance list: the status box, one row per `remote` section, adding
-- an instance with its companion sections and deleting it with them.
local dsp = require "luci.dispatcher"
local ucim = require "luci.model.uci"
local vpn = require "luci.util_vpn"

local m = Map("ipsec", translate("IPsec"))
m:chain("network")
m:chain("firewall")

local status = m:section(TypedSection, "ipsec-status")
status.template = "ipsec/ipsec_statusall"

local s = m:section(TypedSection, "remote", translate("IPsec Configuration"),
	translate("This section displays IPsec instances currently existing on the router. In order to begin editing an instance, click the button that looks like a pencil located next to it."))
s.template = "cbi/tblsection"
s.template_addremove = "ipsec/add_instance"
s.addremove = true
s.anonymous = false
s.extedit = dsp.build_url("admin", "services", "vpn", "ipsec", "%s")

-- The table shows the section name in a column of its own with its own
-- title, so it is drawn as an anonymous table.
function s.render(self, scope)
	self.anonymous = true
	TypedSection.render(self, scope)
	self.anonymous = false
end

local function companions(name)
	return name .. "_c", name .. "_ph1", name .. "_ph2"
end

-- All four names must be free: the companions are created by name, and an
-- existing section of that name would otherwise be taken over.
function s.create(self, name)
	local c, ph1, ph2 = companions(name)
	for _, n in ipairs({ name, c, ph1, ph2 }) do
		if not ucim.valid_name(n) or m:get(n) then
			self.invalid_cts = true
			return nil
		end
	end
	self.defaults = { enabled = "0" }
	local sid = TypedSection.create(self, name)
	if not sid then return nil end
	m.uci:set("ipsec", c, "connection")
	m.uci:set("ipsec", ph1, "proposal")
	m.uci:set("ipsec", ph2, "proposal")
	m:set(name, "crypto_proposal", ph1)
	m:set(c, "crypto_proposal", ph2)
	return sid
end

local function has_type(name, stype)
	local t = m:get(name)
	return t ~= nil and t[".type"] == stype
end

function s.remove(self, name)
	local c, ph1, ph2 = companions(name)
	if has_type(c, "connection") then
		local bound = m:get(c, "bind_to")
		if bound and m.uci:get("network", bound) then m.uci:delete("network", bound, "auto") end
	end
	for _, p in ipairs({ ph1, ph2 }) do
		if has_type(p, "proposal") then m:del(p) end
	end
	if has_type(c, "connection") then m:del(c) end
	return TypedSection.remove(self, name)
end

function s.parse(self, novld)
	TypedSection.parse(self, novld)
	if self.invalid_cts then
		self.created = nil
		m.message = translate("Failed to create new IPsec instance")
	end
end

local function column(option, title, help, value)
	local o = s:option(DummyValue, option, title, help)
	o.cfgvalue = function(self, section) return value(section) end
	return o
end

local function joined(list)
	if type(list) == "table" then
		if #list == 0 then return nil end
		return table.concat(list, ", ")
	end
	return list
end

column("_name", translate("Tunnel name"), translate("Name of the tunnel. Used for easier tunnels management purpose only"),
	function(section) return section end)
column("gateway", translate("Remote VPN endpoint"), translate("Domain name or IP address. Any means waiting for incomming connections"),
	function(section) return m:get(section, "gateway") or "any" end)
column("type", translate("Type"), translate("The type of the connection."),
	function(section) return m:get(section .. "_c", "type") or "-" end)
column("keyexchange", translate("Key exchange"), translate("Method of key exchange, which protocol should be used to initialize the connection"),
	function(section) return m:get(section .. "_c", "keyexchange") or "-" end)
column("local_subnet", translate("Local subnet"), translate("Private subnet behind the left participant, expressed as network/netmask"),
	function(section) return joined(m:get(section .. "_c", "local_subnet")) or "-" end)
column("remote_subnet", translate("Remote subnet"), translate("Private subnet behind the right participant, expressed as network/netmask"),
	function(section) return joined(m:get(section .. "_c", "remote_subnet")) or "-" end)

local en = s:option(Flag, "enabled", "")
en.rmempty = true

function m.on_before_apply(self)
	vpn.vpn_firewall_openings("ipsec", "IPsec", self.uci)
end

return m
