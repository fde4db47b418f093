'use strict';
'require fs';
'require tools.plain as plain';

/* LED Configuration in its plain form: the LEDs of the board. */
return plain.view(_('LED Configuration'), function() {
	return fs.list('/sys/class/leds').then(function(l) { return l.map(function(e) { return e.name; }).sort().join('\n'); });
});
