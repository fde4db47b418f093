'use strict';
'require baseclass';

/* Nothing of this kind on this board: the section stays hidden. */
return baseclass.extend({
	title: _('DSL'),
	load: function() { return Promise.resolve(null); },
	render: function() { return null; }
});
