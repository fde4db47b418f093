'use strict';
'require baseclass';
'require fs';
'require rpc';

/*
 * System section of the status overview: the platform's rows plus the
 * board's serial number and hardware MAC addresses from the factory data
 * that board_info leaves in /var/orvo_board_info.json (one JSON line).
 */

var BOARD_INFO = '/var/orvo_board_info.json';

var callSystemBoard = rpc.declare({ object: 'system', method: 'board' });
var callSystemInfo = rpc.declare({ object: 'system', method: 'info' });

/* The identity file's single line as an object, or null when the file gave
 * nothing usable (missing, empty, unreadable or not JSON). */
function parseBoardIdentity(lines) {
	if (!Array.isArray(lines) || !lines.length) return null;
	try {
		var obj = JSON.parse(lines[0]);
		return L.isObject(obj) ? obj : null;
	} catch (e) {
		return null;
	}
}

function orUnknown(v) { return (v != null) ? v : '?'; }

return baseclass.extend({
	title: _('System'),

	load: function() {
		return Promise.all([
			L.resolveDefault(callSystemBoard(), {}),
			L.resolveDefault(callSystemInfo(), {}),
			L.resolveDefault(fs.lines(BOARD_INFO), [])
		]);
	},

	render: function(data) {
		var boardinfo = L.isObject(data[0]) ? data[0] : {},
		    systeminfo = L.isObject(data[1]) ? data[1] : {},
		    identity = parseBoardIdentity(data[2]) || {},
		    known = parseBoardIdentity(data[2]) != null;

		var datestr = null;
		if (systeminfo.localtime != null) {
			// localtime already is local time: read it back without a zone shift
			var date = new Date(systeminfo.localtime * 1000);
			datestr = '%04d-%02d-%02d %02d:%02d:%02d'.format(date.getUTCFullYear(), date.getUTCMonth() + 1, date.getUTCDate(),
				date.getUTCHours(), date.getUTCMinutes(), date.getUTCSeconds());
		}

		var load = Array.isArray(systeminfo.load) && systeminfo.load.length >= 3 ? systeminfo.load : null;

		var fields = [
			_('Hostname'), boardinfo.hostname,
			_('Model'), boardinfo.model,
			_('Serial Number'), identity.serial_number,
			_('Hardware MAC'), known ? 'Internal: %s, LAN: %s, WAN: %s'.format(orUnknown(identity.mac_internal),
				orUnknown(identity.mac_lan), orUnknown(identity.mac_wan)) : null,
			_('Architecture'), boardinfo.system,
			_('Firmware Version'), L.isObject(boardinfo.release) ? orUnknown(boardinfo.release.description) : '',
			_('Kernel Version'), boardinfo.kernel,
			_('Local Time'), datestr,
			_('Uptime'), (systeminfo.uptime != null) ? '%t'.format(systeminfo.uptime) : null,
			_('Load Average'), load ? '%.2f, %.2f, %.2f'.format(load[0] / 65535.0, load[1] / 65535.0, load[2] / 65535.0) : null
		];

		var table = E('table', { 'class': 'table' });
		for (var i = 0; i < fields.length; i += 2)
			table.appendChild(E('tr', { 'class': 'tr' }, [
				E('td', { 'class': 'td left', 'width': '33%' }, [fields[i]]),
				E('td', { 'class': 'td left' }, [orUnknown(fields[i + 1])])
			]));
		return table;
	}
});
