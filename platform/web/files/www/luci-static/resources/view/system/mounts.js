'use strict';
'require fs';
'require tools.plain as plain';

/* Mount Points in its plain form: the mounted file systems. */
return plain.view(_('Mount Points'), function() {
	return fs.read('/proc/mounts');
});
