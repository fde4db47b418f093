'use strict';
'require baseclass';
'require view';

/* The expert pages in their plain form: a title and one text block that
 * the page's loader fetches (an empty or failed fetch shows "No entries"). */
return baseclass.extend({
	view: function(title, loader) {
		return view.extend({
			load: function() {
				return L.resolveDefault(loader(), '');
			},

			render: function(text) {
				return E('div', { 'class': 'cbi-map' }, [
					E('h2', {}, title),
					E('div', { 'class': 'cbi-section' }, E('pre', { 'id': 'plain-output' }, String(text || '').trim() || _('No entries')))
				]);
			},

			handleSaveApply: null,
			handleSave: null,
			handleReset: null
		});
	}
});
