'use strict';
'require view';
'require fs';

/* Startup in its plain form: the start scripts of /etc/init.d. */
return view.extend({
	load: function() {
		return L.resolveDefault(fs.list('/etc/init.d').then(function(l) { return l.map(function(e) { return e.name; }).sort().join('\n'); }), '');
	},

	render: function(text) {
		return E('div', { 'class': 'cbi-map' }, [
			E('h2', {}, _('Startup')),
			E('div', { 'class': 'cbi-section' }, E('pre', { 'id': 'plain-output' }, String(text || '').trim() || _('No entries')))
		]);
	},

	handleSaveApply: null,
	handleSave: null,
	handleReset: null
});
