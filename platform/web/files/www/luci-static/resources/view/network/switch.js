'use strict';
'require view';
'require uci';

/* Switch in its plain form: the switch sections of the network configuration. */
return view.extend({
	load: function() {
		return uci.load('network');
	},

	render: function() {
		var rows = uci.sections('network', 'switch').map(function(s) {
			return (s.name || s['.name']) + (s.enable_vlan == '1' ? ' (VLAN)' : '');
		});
		return E('div', { 'class': 'cbi-map' }, [
			E('h2', {}, _('Switch')),
			E('div', { 'class': 'cbi-section' }, E('pre', { 'id': 'plain-output' }, rows.join('\n') || _('No entries')))
		]);
	},

	handleSaveApply: null,
	handleSave: null,
	handleReset: null
});
