'use strict';
'require view';
'require dom';
'require rpc';
'require uci';
'require ui';
'require form';
'require network';

/* Interfaces: the logical interfaces with their state; Edit opens the
 * interface's settings, with the fields of its protocol handler. */
function ifaceCall(name, method) {
	return rpc.declare({ object: 'network.interface.' + name, method: method })();
}

return view.extend({
	load: function() {
		return network.getNetworks();
	},

	handleEdit: function(net) {
		var name = net.getName(), proto = net.getProtocol();
		var m = new form.Map('network'), s = m.section(form.NamedSection, name, 'interface');
		s.tab('general', _('General Settings'));
		var o = s.taboption('general', form.ListValue, 'proto', _('Protocol'));
		['static', 'dhcp', 'none'].concat(proto && ['static', 'dhcp', 'none'].indexOf(proto) < 0 ? [proto] : []).forEach(function(p) { o.value(p); });
		o = s.taboption('general', form.Value, 'ipaddr', _('IPv4 address'));
		o.datatype = 'ip4addr';
		o.depends('proto', 'static');
		o = s.taboption('general', form.Value, 'netmask', _('IPv4 netmask'));
		o.datatype = 'ip4addr';
		o.depends('proto', 'static');
		net.renderFormOptions(s);
		return m.render().then(function(node) {
			ui.showModal(_('Interfaces') + ' » ' + name, [
				node,
				E('div', { 'class': 'right' }, [
					E('button', { 'class': 'btn', 'click': ui.hideModal }, _('Dismiss')), ' ',
					E('button', { 'class': 'btn cbi-button-positive', 'id': 'edit-save', 'click': function() {
						return m.save().then(function() { ui.hideModal(); location.reload(); }).catch(function() {});
					} }, _('Save'))
				])
			], 'cbi-modal');
		});
	},

	render: function(nets) {
		var self = this;
		var table = E('table', { 'class': 'table', 'id': 'iface-list' }, E('tr', { 'class': 'tr' }, [
			E('th', { 'class': 'th' }, _('Network')), E('th', { 'class': 'th' }, _('Status')), E('th', { 'class': 'th' }, '')
		]));
		nets.forEach(function(net) {
			var name = net.getName();
			if (name == 'loopback') return;
			var addrs = net.getIPAddrs().join(', ');
			table.appendChild(E('tr', { 'class': 'tr', 'data-name': name }, [
				E('td', { 'class': 'td' }, [E('strong', {}, name), E('br'), net.getI18n()]),
				E('td', { 'class': 'td' }, [net.status ? (net.isUp() ? _('Connected') : _('Not connected')) : _('Unknown'), addrs ? E('br') : '', addrs]),
				E('td', { 'class': 'td right' }, [
					E('button', { 'class': 'btn cbi-button-action', 'click': function() { return ifaceCall(name, 'up').catch(L.error); } }, _('Restart')), ' ',
					E('button', { 'class': 'btn cbi-button-reset', 'click': function() { return ifaceCall(name, 'down').catch(L.error); } }, _('Stop')), ' ',
					E('button', { 'class': 'btn cbi-button-edit', 'click': function() { return self.handleEdit(net); } }, _('Edit'))
				])
			]));
		});
		return E('div', { 'class': 'cbi-map' }, [E('h2', {}, _('Interfaces')), E('div', { 'class': 'cbi-section' }, table)]);
	},

	// the settings dialog saves into the pending changes; this applies them
	handleSaveApply: function() {
		return uci.apply().then(function() { location.reload(); });
	},
	handleSave: null,
	handleReset: null
});
