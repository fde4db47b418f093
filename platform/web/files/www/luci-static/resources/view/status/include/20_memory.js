'use strict';
'require baseclass';
'require rpc';

var callSystemInfo = rpc.declare({ object: 'system', method: 'info' });

function progressbar(value, max) {
	var pc = max ? Math.floor((100 / max) * value) : 0;
	return E('div', { 'class': 'cbi-progressbar', 'title': '%d kB / %d kB (%d%%)'.format(value / 1024, max / 1024, pc) },
		E('div', { 'style': 'width:%.2f%%'.format(pc) }, '%d kB / %d kB (%d%%)'.format(value / 1024, max / 1024, pc)));
}

return baseclass.extend({
	title: _('Memory'),
	load: function() { return L.resolveDefault(callSystemInfo(), {}); },
	render: function(info) {
		var mem = L.isObject(info.memory) ? info.memory : {};
		var fields = [
			_('Total Available'), (mem.available) ? mem.available : (mem.total && mem.free && mem.buffered) ? mem.free + mem.buffered : null,
			_('Free'), mem.free,
			_('Buffered'), mem.buffered
		];
		var table = E('table', { 'class': 'table' });
		for (var i = 0; i < fields.length; i += 2)
			table.appendChild(E('tr', { 'class': 'tr' }, [
				E('td', { 'class': 'td left', 'width': '33%' }, [fields[i]]),
				E('td', { 'class': 'td left' }, [(fields[i + 1] != null) ? progressbar(fields[i + 1], mem.total) : '?'])
			]));
		return table;
	}
});
