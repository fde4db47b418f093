'use strict';
'require baseclass';
'require rpc';

var callInterfaceDump = rpc.declare({ object: 'network.interface', method: 'dump', expect: { 'interface': [] } });

return baseclass.extend({
	title: _('Network'),
	load: function() { return L.resolveDefault(callInterfaceDump(), []); },
	render: function(ifaces) {
		if (!Array.isArray(ifaces) || !ifaces.length) return null;
		var table = E('table', { 'class': 'table' });
		ifaces.forEach(function(i) {
			var addrs = (i['ipv4-address'] || []).map(function(a) { return a.address + '/' + a.mask; }).join(', ');
			table.appendChild(E('tr', { 'class': 'tr' }, [
				E('td', { 'class': 'td left', 'width': '33%' }, [i['interface']]),
				E('td', { 'class': 'td left' }, [(i.up ? _('up') : _('down')) + (addrs ? ' ' + addrs : '')])
			]));
		});
		return table;
	}
});
