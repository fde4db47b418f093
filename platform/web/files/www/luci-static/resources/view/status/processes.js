'use strict';
'require fs';
'require tools.plain as plain';

/* Processes in its plain form: the process list as the system prints it. */
return plain.view(_('Processes'), function() {
	return fs.exec_direct('/bin/ps');
});
