'use strict';
'require view';
'require dom';
'require rpc';
'require uci';
'require ui';
'require form';
'require network';

/* Interfaces: the logical interfaces with their state; Edit opens the
 * interface's settings, with the fields of its protocol handler. With the
 * advanced menu, interfaces can be added and deleted. */
function ifaceCall(name, method) {
	return rpc.declare({ object: 'network.interface.' + name, method: method })();
}

var callAdvancedMenu = rpc.declare({ object: 'luci', method: 'isAdvancedMenuEnabled' });

// an error (a login without the grant) counts as a flag that is absent
function advancedMenu() {
	return L.resolveDefault(callAdvancedMenu(), {}).then(function(r) { return !!(r && r.result === true); });
}

return view.extend({
	load: function() {
		return Promise.all([network.getNetworks(), advancedMenu()]);
	},

	handleAdd: function() {
		var name = E('input', { 'type': 'text', 'id': 'new-iface-name', 'class': 'cbi-input-text' });
		var proto = E('select', { 'id': 'new-iface-proto' }, ['static', 'dhcp', 'none'].map(function(p) {
			return E('option', { 'value': p }, p);
		}));
		var error = E('p', { 'class': 'alert-message error', 'style': 'display:none' });
		ui.showModal(_('Add new interface...'), [
			E('div', { 'class': 'cbi-value' }, [E('label', { 'class': 'cbi-value-title' }, _('Name of the new interface')), E('div', { 'class': 'cbi-value-field' }, name)]),
			E('div', { 'class': 'cbi-value' }, [E('label', { 'class': 'cbi-value-title' }, _('Protocol')), E('div', { 'class': 'cbi-value-field' }, proto)]),
			error,
			E('div', { 'class': 'right' }, [
				E('button', { 'class': 'btn', 'click': ui.hideModal }, _('Cancel')), ' ',
				E('button', { 'class': 'btn cbi-button-positive', 'id': 'new-iface-create', 'click': function() {
					var n = name.value.trim();
					if (!/^[a-zA-Z0-9_]{1,15}$/.test(n) || uci.get('network', n)) {
						error.textContent = _('The interface name is invalid or already used');
						error.style.display = '';
						return;
					}
					uci.add('network', 'interface', n);
					uci.set('network', n, 'proto', proto.value);
					return uci.save().then(function() { ui.hideModal(); location.reload(); });
				} }, _('Create interface'))
			])
		]);
	},

	handleDelete: function(name) {
		if (!confirm(_('Really delete this interface? The deletion cannot be undone!'))) return;
		uci.remove('network', name);
		return uci.save().then(function() { location.reload(); });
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

	render: function(data) {
		var self = this, nets = data[0], advanced = data[1];
		var table = E('table', { 'class': 'table', 'id': 'iface-list' }, E('tr', { 'class': 'tr' }, [
			E('th', { 'class': 'th' }, _('Network')), E('th', { 'class': 'th' }, _('Status')), E('th', { 'class': 'th' }, '')
		]));
		nets.forEach(function(net) {
			var name = net.getName();
			if (name == 'loopback') return;
			var addrs = net.getIPAddrs().join(', ');
			// an interface known only from its state cannot be set up from here
			var fixed = !net.isDynamic() && !uci.get('network', name);
			var buttons = [
				E('button', { 'class': 'btn cbi-button-action', 'disabled': fixed ? '' : null, 'click': function() { return ifaceCall(name, 'up').catch(L.error); } }, _('Restart')), ' ',
				E('button', { 'class': 'btn cbi-button-reset', 'click': function() { return ifaceCall(name, 'down').catch(L.error); } }, _('Stop')), ' ',
				E('button', { 'class': 'btn cbi-button-edit', 'disabled': fixed ? '' : null, 'click': function() { return self.handleEdit(net); } }, _('Edit'))
			];
			if (advanced)
				buttons.push(' ', E('button', { 'class': 'btn cbi-button-negative', 'disabled': fixed ? '' : null, 'click': function() { return self.handleDelete(name); } }, _('Delete')));
			table.appendChild(E('tr', { 'class': 'tr', 'data-name': name }, [
				E('td', { 'class': 'td' }, [E('strong', {}, name), E('br'), net.getI18n()]),
				E('td', { 'class': 'td' }, [net.status ? (net.isUp() ? _('Connected') : _('Not connected')) : _('Unknown'), addrs ? E('br') : '', addrs]),
				E('td', { 'class': 'td right' }, buttons)
			]));
		});
		return E('div', { 'class': 'cbi-map' }, [E('h2', {}, _('Interfaces')), E('div', { 'class': 'cbi-section' }, [
			table,
			advanced ? E('div', { 'class': 'cbi-section-create' },
				E('button', { 'class': 'btn cbi-button-add', 'id': 'iface-add', 'click': function() { return self.handleAdd(); } }, _('Add new interface...'))) : ''
		])]);
	},

	// the settings dialog saves into the pending changes; this applies them
	handleSaveApply: function() {
		return ui.changes.apply();
	},
	handleSave: null,
	handleReset: null
});
