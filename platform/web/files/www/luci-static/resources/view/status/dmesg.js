'use strict';
'require view';
'require fs';

/* Kernel Log in its plain form: the kernel message buffer as text. */
return view.extend({
	load: function() {
		return L.resolveDefault(fs.exec_direct('/bin/dmesg'), '');
	},

	render: function(text) {
		return E('div', { 'class': 'cbi-map' }, [
			E('h2', {}, _('Kernel Log')),
			E('div', { 'class': 'cbi-section' }, E('pre', { 'id': 'plain-output' }, String(text || '').trim() || _('No entries')))
		]);
	},

	handleSaveApply: null,
	handleSave: null,
	handleReset: null
});
