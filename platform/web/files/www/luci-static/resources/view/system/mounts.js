'use strict';
'require view';
'require fs';

/* Mount Points in its plain form: the mounted file systems. */
return view.extend({
	load: function() {
		return L.resolveDefault(fs.read('/proc/mounts'), '');
	},

	render: function(text) {
		return E('div', { 'class': 'cbi-map' }, [
			E('h2', {}, _('Mount Points')),
			E('div', { 'class': 'cbi-section' }, E('pre', { 'id': 'plain-output' }, String(text || '').trim() || _('No entries')))
		]);
	},

	handleSaveApply: null,
	handleSave: null,
	handleReset: null
});
