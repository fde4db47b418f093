'use strict';
'require rpc';
'require request';
'require baseclass';

/* Files through the web back end's `file` object, within the grants. */
var callFileList = rpc.declare({ object: 'file', method: 'list', params: ['path'], expect: { entries: [] } });
var callFileStat = rpc.declare({ object: 'file', method: 'stat', params: ['path'] });
var callFileRead = rpc.declare({ object: 'file', method: 'read', params: ['path'], expect: { data: '' } });
var callFileWrite = rpc.declare({ object: 'file', method: 'write', params: ['path', 'data', 'mode'] });
var callFileRemove = rpc.declare({ object: 'file', method: 'remove', params: ['path'] });
var callFileExec = rpc.declare({ object: 'file', method: 'exec', params: ['command', 'params', 'env'] });

function asArray(v) { return Array.isArray(v) ? v : []; }

return baseclass.extend({
	list: function(path) { return callFileList(path).then(asArray); },
	stat: function(path) { return callFileStat(path); },
	read: function(path) { return callFileRead(path); },
	write: function(path, data, mode) { return callFileWrite(path, (data != null) ? String(data) : '', mode); },
	remove: function(path) { return callFileRemove(path); },
	exec: function(command, params, env) { return callFileExec(command, Array.isArray(params) ? params : null, env); },
	trimmed: function(path) { return L.resolveDefault(this.read(path), '').then(function(s) { return s.trim(); }); },
	lines: function(path) {
		return L.resolveDefault(this.read(path), '').then(function(s) {
			var lines = [];
			s = s.trim();
			if (s != '') {
				var l = s.split(/\n/);
				for (var i = 0; i < l.length; i++) lines.push(l[i].trim());
			}
			return lines;
		});
	},
	exec_direct: function(command, params, type) {
		return this.exec(command, params).then(function(r) {
			if (type == 'json') return JSON.parse(r.stdout || 'null');
			return r.stdout || '';
		});
	}
});
