'use strict';
'require fs';
'require tools.plain as plain';

/* Kernel Log in its plain form: the kernel message buffer. */
return plain.view(_('Kernel Log'), function() {
	return fs.exec_direct('/bin/dmesg');
});
