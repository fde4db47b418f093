'use strict';
'require network';

return network.registerProtocol('static', {
	getI18n: function() { return _('Static address'); }
});
