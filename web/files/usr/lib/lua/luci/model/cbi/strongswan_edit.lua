-- One IPsec instance N: its `remote` section, its connection N_c and its
-- IKE proposal N_ph1 (the ESP proposal N_ph2 is edited on the same tab set).
local dsp = require "luci.dispatcher"
local http = require "luci.http"
local ucim = require "luci.model.uci"
local vpn = require "luci.util_vpn"

local name = arg[1]
local list_url = dsp.build_url("admin", "services", "vpn", "ipsec")

-- Only a `remote` section is an instance: a connection or proposal opened
-- here would be rewritten as one.
local uci = ucim.cursor_shared()
if not name or not ucim.valid_name(name) or uci:get("ipsec", name) ~= "remote" then
	http.redirect(list_url)
	return
end

local conn, ph1, ph2 = name .. "_c", name .. "_ph1", name .. "_ph2"

local m = Map("ipsec", translate("IPsec"))
m.redirect = list_url
m:chain("network")
m:chain("firewall")

-- A field shown in one form section whose value lives in another section.
local function stored_in(o, sid, option)
	o.cfgvalue = function(self) return m:get(sid, option) end
	o.write = function(self, _, value) return m:set(sid, option, value) end
	o.remove = function(self) return m:del(sid, option) end
end

local ENCRYPTION = {
	{ "3des", "3DES" }, { "aes128", "AES 128" }, { "aes192", "AES 192" }, { "aes256", "AES 256" },
	{ "aes128gcm8", "AES128 GCM8" }, { "aes192gcm8", "AES192 GCM8" }, { "aes256gcm8", "AES256 GCM8" },
	{ "aes128gcm12", "AES128 GCM12" }, { "aes192gcm12", "AES192 GCM12" }, { "aes256gcm12", "AES256 GCM12" },
	{ "aes128gcm16", "AES128 GCM16" }, { "aes192gcm16", "AES192 GCM16" }, { "aes256gcm16", "AES256 GCM16" },
}
local HASH = { { "md5", "MD5" }, { "sha1", "SHA1" }, { "sha256", "SHA256" }, { "sha384", "SHA384" }, { "sha512", "SHA512" } }
local GROUPS = {
	{ "modp768", "MODP768" }, { "modp1024", "MODP1024" }, { "modp1536", "MODP1536" }, { "modp2048", "MODP2048" },
	{ "modp3072", "MODP3072" }, { "modp4096", "MODP4096" }, { "ecp192", "ECP192" }, { "ecp224", "ECP224" },
	{ "ecp256", "ECP256" }, { "ecp384", "ECP384" }, { "ecp521", "ECP521" },
}

local function choices(o, list)
	for _, c in ipairs(list) do o:value(c[1], translate(c[2])) end
	return o
end

-- The fields' checks take what the configuration generator writes, so a
-- saved value never costs its instance there.
local LIFETIME = "lengthvalidation(0,7,'^[0-9]+[smhd]?$',0)"
local SOURCEIP = "or(ipaddr,fieldvalidation('^%%config$',0))"
-- a protocol, optionally "/" and a port
local SELECTOR = "fieldvalidation('^[a-zA-Z0-9%%]+/?[a-zA-Z0-9%%]*$',0)"
-- host names and addresses as they stand: no web address, no prefix length
local NO_SLASH = "fieldvalidation('^[^/]+$',0)"
local LIFETIME_UNITS = " The time is specified in seconds. The s, m, h and d suffixes explicitly define the units for seconds, minutes, hours and days, respectively"

-- ------------------------------------------------------------- instance

local s = m:section(NamedSection, name, "remote", translatef("IPsec instance: %s", name),
	translate("This section is used to configure the settings of the IPsec instance. Scroll your mouse pointer over field names in order to see helpful hints."))
s:tab("general", translate("General Settings"))
s:tab("advanced", translate("Advanced Settings"))

local o = s:taboption("general", Flag, "enabled", translate("Enable"), translate("Turns the IPsec instance on or off."))
o.rmempty = false

o = s:taboption("general", Value, "gateway", translate("Remote endpoint"), translate("Domain name or IP address. Leave empty to only accept connections"))
o.datatype = "and(host," .. NO_SLASH .. ")"

o = s:taboption("general", ListValue, "authentication_method", translate("Authentication method"),
	translate("Choose the authentication. Pre-sahred key or x.509 standart certificates"))
o:value("psk", translate("Pre-shared key"))
o:value("x509", translate("X.509"))
o.rmempty = false

o = s:taboption("general", Value, "pre_shared_key", translate("Pre shared key"),
	translate("A shared password used for authentication between IPsec peers. Allowed characters (a-zA-Z0-9!@#$%&*+-/=?^_`{|}~. )"))
o.password = true
o.datatype = "fieldvalidation('^[a-zA-Z0-9!@#$%%&*+/=?^_`{|}~.-]+$',0)"
o:depends("authentication_method", "psk")

for _, f in ipairs({
	{ "general", "key", "Key", "Upload private key file" },
	{ "general", "leftcert", "Local certificate", "Upload this device certificate file" },
	{ "advanced", "rightcert", "Remote certificate", "Upload remote device certificate file" },
	{ "general", "cacert", "CA Certificate", "Upload CA certificate file" },
}) do
	o = s:taboption(f[1], FileUpload, f[2], translate(f[3]), translate(f[4]))
	o:depends("authentication_method", "x509")
end

o = s:taboption("general", Value, "local_identifier", translate("Local identifier"), translate("How the left participant should be identified for authentication"))
o.placeholder = "IP, FQDN"
o.datatype = "ipsecidentity"
o = s:taboption("general", Value, "remote_identifier", translate("Remote identifier"), translate("How the right participant should be identified for authentication"))
o.placeholder = "IP, FQDN"
o.datatype = "ipsecidentity"

-- ----------------------------------------------------------- connection

local c = m:section(NamedSection, conn, "connection", translate("Connection settings"))
c:tab("general", translate("General Settings"))
c:tab("advanced", translate("Advanced Settings"))

o = c:taboption("general", ListValue, "mode", translate("Mode"), translate("What operation should be done automatically at IPsec startup"))
choices(o, { { "start", "Start" }, { "add", "Add" }, { "route", "Route" } })

o = c:taboption("general", ListValue, "type", translate("Type"),
	translate("Type of connection.") .. "<br />" ..
	translate("Tunnel - protects internal routing information by encapsulating the entire IP packet (IP header and payload); is commonly used in site-to-site VPN connections; supports NAT traversal.") .. "<br />" ..
	translate("Transport - only encapsulates IP payload data; is used in client-to-site VPN connections; does not support NAT traversal; usually implemented with other tunneling protocols (for example, L2TP)."))
choices(o, { { "tunnel", "Tunnel" }, { "transport", "Transport" } })
-- the instance names its connection in the list of the chosen type
function o.write(self, section, value)
	m:del(name, "transport")
	m:del(name, "tunnel")
	m:set(name, value, { conn })
	return m:set(section, "type", value)
end

local TUNNEL_OWN_ROUTES = { type = "tunnel", defaultroute = "0" }

o = c:taboption("general", DynamicList, "local_subnet", translate("Local subnet"),
	translate("Private subnet behind the left (local) participant, expressed as network/netmask. IKEv2 supports multiple subnets, IKEv1 only interprets the first subnet"))
o.placeholder = "192.168.1.0/24"
o.datatype = "list(netmask)"
o:depends(TUNNEL_OWN_ROUTES)

o = c:taboption("general", DynamicList, "remote_subnet", translate("Remote subnet"),
	translate("Private subnet behind the right (remote) participant, expressed as network/netmask. IKEv2 supports multiple subnets, IKEv1 only interprets the first subnet"))
o.placeholder = "192.168.2.0/24"
o.datatype = "list(netmask)"
o:depends(TUNNEL_OWN_ROUTES)

o = c:taboption("general", ListValue, "bind_to", translate("Bind to"), translate("Bind to GRE interface to create GRE over IPsec"))
o:value("-", translate("None"))
m.uci:foreach("network", "interface", function(i)
	if i.proto == "gre" then o:value(i[".name"], i[".name"] .. " (GRE)") end
end)
o:depends("type", "transport")
-- a bound GRE interface is not brought up by the network service itself;
-- the binding it leaves gets its own start back
function o.write(self, section, value)
	local old = m:get(section, "bind_to")
	if old and old ~= value and m.uci:get("network", old) then m.uci:delete("network", old, "auto") end
	if value ~= "-" then m.uci:set("network", value, "auto", "0") end
	return m:set(section, "bind_to", value)
end

o = c:taboption("general", ListValue, "keyexchange", translate("Key exchange"),
	translate("Internet Key Exchange (IKE) version used for exchanging keys.") .. "</br>" ..
	translate("IKEv1 - more commonly used but contains known issues, for example, dealing with NAT.") .. "</br>" ..
	translate("IKEv2 - updated version with increased and improved capabilities, such as integrated NAT support, supported multihosting, deprecated exchange modes (does not use main or aggressive mode; only 4 messages required to establish a connection)."))
choices(o, { { "ikev1", "IKEv1" }, { "ikev2", "IKEv2" } })

o = c:taboption("general", Flag, "defaultroute", translate("Default route"), translate("Route all traffic through the IPSec tunnel"))
o.rmempty = false
o:depends("type", "tunnel")

o = c:taboption("advanced", Flag, "aggressive", translate("Aggressive"), translate("Aggressive can be used only on outgoing connections"))
o.enabled = "yes"
o.rmempty = true
o:depends("keyexchange", "ikev1")

local function yesno(option, title, help, default)
	local f = c:taboption("advanced", Flag, option, title, help)
	f.enabled, f.disabled, f.default = "yes", "no", default
	f.rmempty = false
	return f
end
yesno("forceencaps", translate("Force encapsulation"),
	translate("Force UDP encapsulation for ESP packets even if no NAT situation is detected. This may help to surmount restrictive firewalls"), "no")
yesno("local_firewall", translate("Local firewall"),
	translate("Whether the left (local) participant is doing forwarding-firewalling (including masquerading) using iptables for traffic from the right (remote) subnet"), "yes")
yesno("remote_firewall", translate("Remote firewall"),
	translate("Whether the right (remote) participant is doing forwarding-firewalling (including masquerading) using iptables for traffic from the left (local) subnet"), "no")

o = c:taboption("advanced", Value, "inactivity", translate("Inactivity"),
	translate("Defines the timeout interval, after which a CHILD_SA is closed if it did not send or receive any traffic"))
o.placeholder = "none"
o.datatype = "uinteger"

o = c:taboption("advanced", Flag, "_dpd", translate("Dead peer detection"),
	translate("Controls the use of the Dead Peer Detection protocol where notification messages are periodically sent in order to check the liveliness of the IPsec peer"))
o.rmempty = true

o = c:taboption("advanced", ListValue, "dpdaction", translate("DPD action"),
	translate("controls the use of the Dead Peer Detection protocol where notification messages\n are periodically sent in order to check the liveliness of the IPsec peer"))
choices(o, { { "restart", "Restart" }, { "hold", "Hold" }, { "clear", "Clear" }, { "none", "None" } })
o:depends("_dpd", "1")

o = c:taboption("advanced", Value, "dpddelay", translate("DPD delay"),
	translate("defines the period time interval with which R_U_THERE messages/INFORMATIONAL exchanges are sent to the peer"))
o.placeholder = "30s"
o.datatype = "fieldvalidation('^[0-9]+[smhd]?$',0)"
o:depends("_dpd", "1")

o = c:taboption("advanced", Value, "remote_sourceip", translate("Remote source IP"), translate("The internal source IP to use in a tunnel for the remote (right) peer"))
o.placeholder = "10.0.2.0/24"
o.datatype = SOURCEIP
o:depends("type", "tunnel")

o = c:taboption("advanced", Value, "local_sourceip", translate("Local source IP"), translate("The internal (left) source IP to use in a tunnel, also known as virtual IP"))
o.placeholder = "10.0.1.0/24"
o.datatype = SOURCEIP
o:depends("type", "tunnel")

o = c:taboption("advanced", DynamicList, "rightdns", translate("Remote DNS"),
	translate("Comma separated list of DNS server addresses to exchange as configuration attributes. On the responder, only fixed IPv4/IPv6 addresses are allowed and define DNS servers assigned to the client"))
o.placeholder = "8.8.8.8"
o.datatype = "and(ipaddr," .. NO_SLASH .. ")"
o:depends("type", "tunnel")

o = c:taboption("advanced", Value, "leftprotoport", translate("Locally allowed protocols"),
	translate("Allowed protocols and ports over connection, also called Port Selectors. Defines in form of 'protocol/port' eg:'17/1701' or '17/%any' or 'udp/l2f'"))
o.placeholder = "tcp/smtp"
o.datatype = SELECTOR

o = c:taboption("advanced", Value, "rightprotoport", translate("Remotely allowed protocols"),
	translate("Allowed protocols and ports over connection, also called Port Selectors"))
o.placeholder = "tcp/smtp"
o.datatype = SELECTOR

o = c:taboption("advanced", DynamicList, "custom", translate("Custom option"), translate("Syntax opton=value"))
o.placeholder = "reqid=1"
-- an option name, "=" and a value
o.datatype = "fieldvalidation('^[a-zA-Z0-9]+=[a-zA-Z0-9=]+$',0)"

o = c:taboption("advanced", MultiValue, "passthrough", translate("Passthrough"), translate("Select passthrough interfaces"))
o.widget = "checkbox"
o.delimiter = " "
m.uci:foreach("network", "interface", function(i)
	if i[".name"] ~= "loopback" then o:value(i[".name"]) end
end)
o:depends(TUNNEL_OWN_ROUTES)

-- ------------------------------------------------------------ proposals

local p = m:section(NamedSection, ph1, "proposal", translate("Proposal settings"),
	translate("This section is used to configure IKE (Internet Key Exchange) phase 1 & 2 settings. IKE is a protocol used to set up security associations (SAs) for the IPsec connection. This process is required before any IPsec tunnel can be established."))
p:tab("phase1", translate("Phase 1"))
p:tab("phase2", translate("Phase 2"))

local FORCE_HELP = translate("Only chosen proposals will be used")

o = choices(p:taboption("phase1", ListValue, "encryption_algorithm", translate("Encryption algorithm"), translate("Algorithm used for data encryption.")), ENCRYPTION)
o.default = "aes128"
o = choices(p:taboption("phase1", ListValue, "hash_algorithm", translate("Authentication"), translate("Algorithm used for exchanging authentication information.")), HASH)
o.default = "sha1"
o = choices(p:taboption("phase1", ListValue, "dh_group", translate("DH group"),
	translate("The DH (Diffie-Hellman) group must match with another incoming connection to establish IPSec")), GROUPS)
o.default = "modp1536"
o = p:taboption("phase1", Flag, "force_crypto_proposal", translate("Force crypto proposal"), FORCE_HELP)
o.rmempty = false
stored_in(o, name, "force_crypto_proposal")
o = p:taboption("phase1", Value, "ikelifetime", translate("IKE lifetime"),
	translate("How long the keying channel of a connection (ISAKMP or IKE SA) should last before being renegotiated.") .. translate(LIFETIME_UNITS))
o.placeholder = "3h"
o.datatype = LIFETIME
stored_in(o, conn, "ikelifetime")

o = choices(p:taboption("phase2", ListValue, "encryption_algorithm2", translate("Encryption algorithm"), translate("Algorithm used for data encryption.")), ENCRYPTION)
o.default = "aes128"
stored_in(o, ph2, "encryption_algorithm")
o = choices(p:taboption("phase2", ListValue, "hash_algorithm2", translate("Hash algorithm"), translate("Algorithm used for exchanging hash information.")), HASH)
o.default = "sha1"
stored_in(o, ph2, "hash_algorithm")
o = choices(p:taboption("phase2", ListValue, "dh_group2", translate("PFS group"),
	translate("The PFS (Perfect Forward Secrecy) group must match with another incoming connection to establish IPSec")), GROUPS)
o:value("no_pfs", translate("No PFS"))
o.default = "modp1536"
stored_in(o, ph2, "dh_group")
o = p:taboption("phase2", Flag, "force_crypto_proposal2", translate("Force crypto proposal"), FORCE_HELP)
o.rmempty = false
stored_in(o, conn, "force_crypto_proposal")
o = p:taboption("phase2", Value, "lifetime", translate("Lifetime"),
	translate("How long a particular instance of a connection (a set of encryption/authentication keys for user packets) should last, from successful negotiation to expiry.") .. translate(LIFETIME_UNITS))
o.placeholder = "1h"
o.datatype = LIFETIME
stored_in(o, conn, "lifetime")

function m.on_before_apply(self)
	vpn.vpn_firewall_openings("ipsec", "IPsec", self.uci)
end

return m
