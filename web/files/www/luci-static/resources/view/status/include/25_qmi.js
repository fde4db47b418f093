'use strict';
'require baseclass';
'require rpc';
'require ui';

/*
 * Cellular Networks section of the status overview: one box per modem from
 * the modem status list that cellulard publishes as JSON text in the
 * `message` of `cellular status`. No entries: nothing is rendered, so the
 * section stays hidden or keeps the boxes of the last refresh that had some.
 */

var callCellularStatus = rpc.declare({ object: 'cellular', method: 'status' });

/* A real reading is below 0 dBm; the list holds 0 for a modem without one
 * (signal quality 99, or no reply yet). */
function hasReading(rssi) {
	return rssi < 0;
}

/* Icon for an rssi in dBm; the first row that matches wins. Without a
 * reading the modem has no signal. */
function signalIcon(rssi) {
	if (!hasReading(rssi) || rssi <= -90) return 'icons/signal-0.png';
	if (rssi < -70) return 'icons/signal-0-25.png';
	if (rssi < -60) return 'icons/signal-25-50.png';
	if (rssi < -50) return 'icons/signal-50-75.png';
	return 'icons/signal-75-100.png';
}

/* The list carries no link quality: the tooltip's quality is the rssi
 * mapped linearly from -113 dBm (0 %) to -51 dBm (100 %). */
function signalQuality(rssi) {
	var q = Math.round((rssi + 113) * 100 / 62);
	return Math.max(0, Math.min(100, q));
}

function parseEntries(reply) {
	if (!L.isObject(reply) || typeof reply.message != 'string') return [];
	try {
		var list = JSON.parse(reply.message);
		return Array.isArray(list) ? list.filter(L.isObject) : [];
	} catch (e) {
		return [];
	}
}

function renderBox(m) {
	var rssi = Number(m.rssi) || 0;
	var body = E('div', { 'class': 'ifacebox-body left' });
	ui.itemlist(body, [
		_('Operator'), '%s-%s'.format(m.plmn_description != null ? m.plmn_description : '', m.plmn_code != null ? m.plmn_code : ''),
		_('Registration'), m.registration,
		'ROAMING', (m.roaming === 'true') ? 'ROAMING' : 'HOME',
		_('Type'), m.net_type
	]);
	var badgeList = E('span');
	ui.itemlist(badgeList, [
		_('Signal Strength'), '%d rssi'.format(rssi),
		_('Data'), m.data_connectivity,
		'IMEI', m.imei,
		'SIM', m.sim_status
	]);
	var tooltip = hasReading(rssi) ? '%s: %d dBm / %s: %d%%'.format(_('Signal'), rssi, _('Quality'), signalQuality(rssi)) : _('No signal');
	var badge = E('div', { 'class': 'ifacebadge' }, [
		E('img', { 'src': L.resource(signalIcon(rssi)), 'title': tooltip }),
		badgeList
	]);
	body.appendChild(E('br'));
	body.appendChild(badge);
	return E('div', { 'class': 'ifacebox' }, [
		E('div', { 'class': 'ifacebox-head center active', 'style': 'text-align:center' }, [E('strong', {}, [m.device != null ? String(m.device) : ''])]),
		body
	]);
}

return baseclass.extend({
	title: _('Cellular Networks'),

	load: function() {
		return L.resolveDefault(callCellularStatus(), {});
	},

	render: function(reply) {
		var entries = parseEntries(reply);
		if (!entries.length) return null;
		return E('div', { 'class': 'network-status-table' }, entries.map(renderBox));
	}
});
