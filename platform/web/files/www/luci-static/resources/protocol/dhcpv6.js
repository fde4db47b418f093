'use strict';
'require network';

return network.registerProtocol('dhcpv6', {
	getI18n: function() { return _('DHCPv6 client'); }
});
