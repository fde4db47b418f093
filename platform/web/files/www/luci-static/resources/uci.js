'use strict';
'require rpc';
'require baseclass';

/*
 * Configuration as the pages see it: loaded packages with this page's own
 * changes on top; save() hands them to the web back end as the session's
 * pending changes, apply() commits them.
 */
var callLoad = rpc.declare({ object: 'uci', method: 'get', params: ['config'], expect: { values: {} } });
var callSet = rpc.declare({ object: 'uci', method: 'set', params: ['config', 'section', 'values'] });
var callAdd = rpc.declare({ object: 'uci', method: 'add', params: ['config', 'type', 'name', 'values'], expect: { section: '' } });
var callDelete = rpc.declare({ object: 'uci', method: 'delete', params: ['config', 'section', 'options'] });
var callApply = rpc.declare({ object: 'uci', method: 'apply', params: ['timeout', 'rollback'] });
var callChanges = rpc.declare({ object: 'uci', method: 'changes', expect: { changes: {} } });

return baseclass.extend({
	__init__: function() {
		this.state = { newidx: 0, values: {}, creates: {}, changes: {}, deletes: {} };
		this.loaded = {};
	},

	createSID: function(conf) {
		var v = this.state.values, n = this.state.creates, sid;
		do { sid = 'new%06x'.format(Math.random() * 0xFFFFFF); } while ((n[conf] && n[conf][sid]) || (v[conf] && v[conf][sid]));
		return sid;
	},

	load: function(packages) {
		var self = this, pkgs = L.toArray(packages), tasks = [];
		pkgs.forEach(function(p) {
			if (!self.loaded[p]) {
				self.loaded[p] = callLoad(p).then(function(values) {
					var idx = 0, list = Object.keys(values).map(function(k) { return values[k]; });
					list.sort(function(a, b) { return (a['.index'] || 0) - (b['.index'] || 0); });
					list.forEach(function(s) { s['.index'] = idx++; });
					self.state.values[p] = values;
					return p;
				});
			}
			tasks.push(self.loaded[p]);
		});
		return Promise.all(tasks);
	},

	unload: function(packages) {
		var self = this;
		L.toArray(packages).forEach(function(p) {
			delete self.state.values[p]; delete self.state.creates[p]; delete self.state.changes[p];
			delete self.state.deletes[p]; delete self.loaded[p];
		});
	},

	add: function(conf, type, name) {
		var n = this.state.creates, sid = name || this.createSID(conf);
		n[conf] = n[conf] || {};
		n[conf][sid] = { '.type': type, '.name': sid, '.create': name, '.anonymous': !name, '.index': 1000 + this.state.newidx++ };
		return sid;
	},

	remove: function(conf, sid) {
		var n = this.state.creates, d = this.state.deletes;
		if (n[conf] && n[conf][sid]) { delete n[conf][sid]; return; }
		d[conf] = d[conf] || {};
		d[conf][sid] = true;
	},

	sections: function(conf, type, cb) {
		var sa = [], v = this.state.values[conf] || {}, n = this.state.creates[conf] || {}, d = this.state.deletes[conf] || {};
		[v, n].forEach(function(src) {
			for (var s in src)
				if (!d[s] && (!type || src[s]['.type'] == type)) sa.push(Object.assign({}, src[s], this.state.changes[conf] ? this.state.changes[conf][s] : null));
		}, this);
		sa.sort(function(a, b) { return a['.index'] - b['.index']; });
		if (typeof cb == 'function') sa.forEach(function(s) { cb.call(this, s, s['.name']); }, this);
		return sa;
	},

	get: function(conf, sid, opt) {
		var v = this.state.values, n = this.state.creates, c = this.state.changes, d = this.state.deletes;
		if (sid == null) return null;
		if (d[conf] && d[conf][sid] === true) return null;
		if (opt == null) {
			if (n[conf] && n[conf][sid]) return n[conf][sid];
			if (v[conf] && v[conf][sid]) return Object.assign({}, v[conf][sid], c[conf] ? c[conf][sid] : null);
			return null;
		}
		if (c[conf] && c[conf][sid] && c[conf][sid].hasOwnProperty(opt)) return c[conf][sid][opt];
		if (n[conf] && n[conf][sid]) return n[conf][sid][opt];
		if (v[conf] && v[conf][sid]) return v[conf][sid][opt];
		return null;
	},

	set: function(conf, sid, opt, val) {
		var v = this.state.values, n = this.state.creates, c = this.state.changes;
		if (sid == null || opt == null || opt.charAt(0) == '.') return;
		if (n[conf] && n[conf][sid]) {
			if (val != null) n[conf][sid][opt] = val; else delete n[conf][sid][opt];
			return;
		}
		if (!v[conf] || !v[conf][sid]) return;
		c[conf] = c[conf] || {};
		c[conf][sid] = c[conf][sid] || {};
		c[conf][sid][opt] = (val != null) ? val : null;
	},

	unset: function(conf, sid, opt) { return this.set(conf, sid, opt, null); },

	get_first: function(conf, type, opt) {
		var s = this.sections(conf, type)[0];
		if (!s) return null;
		return opt != null ? this.get(conf, s['.name'], opt) : s['.name'];
	},
	set_first: function(conf, type, opt, val) {
		var s = this.sections(conf, type)[0];
		if (s) this.set(conf, s['.name'], opt, val);
	},

	save: function() {
		var self = this, tasks = [], n = this.state.creates, c = this.state.changes, d = this.state.deletes, pkgs = {};
		Object.keys(n).forEach(function(conf) {
			Object.keys(n[conf]).forEach(function(sid) {
				var s = n[conf][sid], values = {};
				for (var k in s) if (k.charAt(0) != '.') values[k] = s[k];
				tasks.push(callAdd(conf, s['.type'], s['.create'] || null, values));
				pkgs[conf] = true;
			});
		});
		Object.keys(c).forEach(function(conf) {
			Object.keys(c[conf]).forEach(function(sid) {
				var set = {}, del = [];
				for (var k in c[conf][sid]) { if (c[conf][sid][k] == null) del.push(k); else set[k] = c[conf][sid][k]; }
				if (Object.keys(set).length) tasks.push(callSet(conf, sid, set));
				if (del.length) tasks.push(callDelete(conf, sid, del));
				pkgs[conf] = true;
			});
		});
		Object.keys(d).forEach(function(conf) {
			Object.keys(d[conf]).forEach(function(sid) { tasks.push(callDelete(conf, sid, null)); pkgs[conf] = true; });
		});
		return Promise.all(tasks).then(function() {
			var list = Object.keys(pkgs);
			self.unload(list);
			return self.load(list);
		});
	},

	apply: function(timeout) { return callApply(timeout || 0, false); },
	changes: function() { return callChanges(); }
});
