'use strict';
'require view';
'require fs';

/* LED Configuration in its plain form: the LEDs of the board. */
return view.extend({
	load: function() {
		return L.resolveDefault(fs.list('/sys/class/leds').then(function(l) { return l.map(function(e) { return e.name; }).sort().join('\n'); }), '');
	},

	render: function(text) {
		return E('div', { 'class': 'cbi-map' }, [
			E('h2', {}, _('LED Configuration')),
			E('div', { 'class': 'cbi-section' }, E('pre', { 'id': 'plain-output' }, String(text || '').trim() || _('No entries')))
		]);
	},

	handleSaveApply: null,
	handleSave: null,
	handleReset: null
});
