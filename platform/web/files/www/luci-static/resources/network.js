'use strict';
'require baseclass';
'require uci';
'require rpc';

/*
 * Logical interfaces: the `interface` sections of `network` with their
 * run-time state (`network.interface dump`), and the protocol handlers.
 * A protocol module (protocol/NAME.js) registers itself with
 * registerProtocol(NAME, methods); its renderFormOptions(section) adds the
 * protocol's fields to an interface's settings form.
 */
var callDump = rpc.declare({ object: 'network.interface', method: 'dump', expect: { 'interface': [] } });
var protocols = {};

var Protocol = baseclass.extend({
	__init__: function(name) { this.sid = name; },
	getName: function() { return this.sid; },
	getProtocol: function() { return this.proto || null; },
	getI18n: function() { return this.proto || _('Unknown'); },
	get: function(opt) { return uci.get('network', this.sid, opt); },
	set: function(opt, val) { return uci.set('network', this.sid, opt, val); },
	isDynamic: function() { return !!(this.status && this.status.dynamic); },
	isUp: function() { return !!(this.status && this.status.up); },
	isVirtual: function() { return false; },
	isInstalled: function() { return true; },
	getIPAddrs: function() {
		return ((this.status && this.status['ipv4-address']) || []).map(function(a) { return a.address + '/' + a.mask; });
	},
	renderFormOptions: function(section) {}
});

function loadProtocol(name) {
	if (!name || !/^[a-zA-Z0-9_-]+$/.test(name) || protocols[name]) return Promise.resolve();
	return L.resolveDefault(L.require('protocol.' + name), null);
}

return baseclass.extend({
	Protocol: Protocol,

	registerProtocol: function(name, methods) {
		var cls = Protocol.extend(Object.assign({ proto: name }, methods || {}));
		protocols[name] = cls;
		return cls;
	},

	getProtocol: function(name, netname) {
		var cls = protocols[name] || Protocol.extend({ proto: name });
		return new cls(netname);
	},

	getProtocols: function() {
		return Object.keys(protocols).map(function(n) { return new protocols[n](null); });
	},

	getNetworks: function() {
		var self = this;
		return Promise.all([uci.load('network'), L.resolveDefault(callDump(), [])]).then(function(r) {
			var dump = Array.isArray(r[1]) ? r[1] : [], list = uci.sections('network', 'interface');
			return Promise.all(list.map(function(s) { return loadProtocol(s.proto); })).then(function() {
				return list.map(function(s) {
					var net = self.getProtocol(s.proto, s['.name']);
					net.status = dump.filter(function(d) { return d['interface'] == s['.name']; })[0] || null;
					return net;
				});
			});
		});
	},

	getNetwork: function(name) {
		return this.getNetworks().then(function(nets) {
			return nets.filter(function(n) { return n.getName() == name; })[0] || null;
		});
	}
});
