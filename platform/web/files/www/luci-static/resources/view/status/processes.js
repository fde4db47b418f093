'use strict';
'require view';
'require fs';

/* Processes in its plain form: the process list as the system prints it. */
return view.extend({
	load: function() {
		return L.resolveDefault(fs.exec_direct('/bin/ps'), '');
	},

	render: function(text) {
		return E('div', { 'class': 'cbi-map' }, [
			E('h2', {}, _('Processes')),
			E('div', { 'class': 'cbi-section' }, E('pre', { 'id': 'plain-output' }, String(text || '').trim() || _('No entries')))
		]);
	},

	handleSaveApply: null,
	handleSave: null,
	handleReset: null
});
