'use strict';
'require uci';
'require tools.plain as plain';

/* Switch in its plain form: the switch sections of the network configuration. */
return plain.view(_('Switch'), function() {
	return uci.load('network').then(function() {
		return uci.sections('network', 'switch').map(function(s) {
			return (s.name || s['.name']) + (s.enable_vlan == '1' ? ' (VLAN)' : '');
		}).join('\n');
	});
});
