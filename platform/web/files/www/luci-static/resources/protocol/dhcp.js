'use strict';
'require network';

return network.registerProtocol('dhcp', {
	getI18n: function() { return _('DHCP client'); }
});
