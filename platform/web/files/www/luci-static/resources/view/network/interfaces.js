'use strict';
'require view';
'require dom';
'require poll';
'require rpc';
'require uci';
'require ui';

/* Interfaces: the `interface` sections of `network` with their run-time state. */
var callDump = rpc.declare({ object: 'network.interface', method: 'dump', expect: { 'interface': [] } });

function ifaceCall(name, method) {
	return rpc.declare({ object: 'network.interface.' + name, method: method })();
}

return view.extend({
	load: function() {
		return Promise.all([uci.load('network'), L.resolveDefault(callDump(), [])]);
	},

	statusOf: function(dump, name) {
		for (var i = 0; i < dump.length; i++)
			if (dump[i]['interface'] == name) return dump[i];
		return null;
	},

	handleEdit: function(name) {
		var proto = E('select', { 'id': 'edit-proto' }, ['static', 'dhcp', 'none'].concat(
			['static', 'dhcp', 'none'].indexOf(uci.get('network', name, 'proto')) < 0 ? [uci.get('network', name, 'proto')] : []
		).map(function(p) {
			return E('option', { 'value': p, 'selected': (uci.get('network', name, 'proto') == p) ? 'selected' : null }, p);
		}));
		var ipaddr = E('input', { 'id': 'edit-ipaddr', 'type': 'text', 'value': uci.get('network', name, 'ipaddr') || '' });
		var netmask = E('input', { 'id': 'edit-netmask', 'type': 'text', 'value': uci.get('network', name, 'netmask') || '' });
		ui.showModal(_('Interfaces') + ' » ' + name, [
			E('div', { 'class': 'cbi-value' }, [E('label', { 'class': 'cbi-value-title' }, _('Protocol')), proto]),
			E('div', { 'class': 'cbi-value' }, [E('label', { 'class': 'cbi-value-title' }, _('IPv4 address')), ipaddr]),
			E('div', { 'class': 'cbi-value' }, [E('label', { 'class': 'cbi-value-title' }, _('IPv4 netmask')), netmask]),
			E('div', { 'class': 'right' }, [
				E('button', { 'class': 'btn', 'click': ui.hideModal }, _('Dismiss')), ' ',
				E('button', { 'class': 'btn cbi-button-positive', 'click': function() {
					uci.set('network', name, 'proto', proto.value);
					uci.set('network', name, 'ipaddr', ipaddr.value || null);
					uci.set('network', name, 'netmask', netmask.value || null);
					return uci.save().then(function() { ui.hideModal(); location.reload(); });
				} }, _('Save'))
			])
		]);
	},

	render: function(data) {
		var dump = data[1], self = this;
		var table = E('table', { 'class': 'table', 'id': 'iface-list' }, E('tr', { 'class': 'tr' }, [
			E('th', { 'class': 'th' }, _('Network')), E('th', { 'class': 'th' }, _('Status')), E('th', { 'class': 'th' }, '')
		]));
		uci.sections('network', 'interface', function(s) {
			var name = s['.name'];
			if (name == 'loopback') return;
			var st = self.statusOf(dump, name);
			var addrs = st ? (st['ipv4-address'] || []).map(function(a) { return a.address + '/' + a.mask; }).join(', ') : '';
			table.appendChild(E('tr', { 'class': 'tr', 'data-name': name }, [
				E('td', { 'class': 'td' }, [E('strong', {}, name), E('br'), s.proto || '']),
				E('td', { 'class': 'td' }, [st ? (st.up ? _('Connected') : _('Not connected')) : _('Unknown'), addrs ? E('br') : '', addrs]),
				E('td', { 'class': 'td right' }, [
					E('button', { 'class': 'btn cbi-button-action', 'click': function() { return ifaceCall(name, 'up').catch(L.error); } }, _('Restart')), ' ',
					E('button', { 'class': 'btn cbi-button-reset', 'click': function() { return ifaceCall(name, 'down').catch(L.error); } }, _('Stop')), ' ',
					E('button', { 'class': 'btn cbi-button-edit', 'click': function() { self.handleEdit(name); } }, _('Edit'))
				])
			]));
		});
		return E('div', { 'class': 'cbi-map' }, [E('h2', {}, _('Interfaces')), E('div', { 'class': 'cbi-section' }, table)]);
	},

	handleSave: null,
	handleReset: null
});
