'use strict';
'require form';
'require network';

/* QMI cellular interfaces (LTE1, LTE2): the options the protocol handler
 * reads, and the roaming choice it gives the modem when it brings the
 * interface up. */
return network.registerProtocol('qmi', {
	getI18n: function() { return _('QMI Cellular'); },

	renderFormOptions: function(s) {
		var o;

		o = s.taboption('general', form.Value, 'device', _('Modem device'));
		o.placeholder = '/dev/cdc-wdm0';

		s.taboption('general', form.Value, 'apn', _('APN'));

		o = s.taboption('general', form.Value, 'pincode', _('PIN'));
		o.datatype = 'and(uinteger,minlength(4),maxlength(8))';

		o = s.taboption('general', form.ListValue, 'auth', _('Authentication Type'));
		o.value('both', 'PAP/CHAP');
		o.value('pap', 'PAP');
		o.value('chap', 'CHAP');
		o.value('none', _('None'));
		o.default = 'none';

		o = s.taboption('general', form.Value, 'username', _('PAP/CHAP username'));
		o.depends('auth', 'pap');
		o.depends('auth', 'chap');
		o.depends('auth', 'both');

		o = s.taboption('general', form.Value, 'password', _('PAP/CHAP password'));
		o.depends('auth', 'pap');
		o.depends('auth', 'chap');
		o.depends('auth', 'both');
		o.password = true;

		o = s.taboption('general', form.ListValue, 'pdptype', _('PDP Type'));
		o.value('ipv4v6', 'IPv4/IPv6');
		o.value('ipv4', 'IPv4');
		o.value('ipv6', 'IPv6');
		o.default = 'ipv4v6';

		// labels stand as they are, untranslated
		o = s.taboption('general', form.ListValue, 'roaming', 'Roaming');
		o.value('255', 'Auto');
		o.value('1', 'Disable');
		o.value('2', 'Enable');
		o.default = '255';
	}
});
