'use strict';
'require fs';
'require tools.plain as plain';

/* Startup in its plain form: the start scripts of /etc/init.d. */
return plain.view(_('Startup'), function() {
	return fs.list('/etc/init.d').then(function(l) { return l.map(function(e) { return e.name; }).sort().join('\n'); });
});
