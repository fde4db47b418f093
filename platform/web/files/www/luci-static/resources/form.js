'use strict';
'require baseclass';
'require dom';
'require uci';
'require ui';
'require validation';

/*
 * Forms built in the browser over the configuration (uci.js): maps,
 * named, typed and grid sections, tabs, fields with conditions and
 * validation, saved into the session's pending changes. The save rules are
 * those of the server-side forms: a value is written only when it differs,
 * an empty field deletes its option (or is missing when required), a field
 * whose condition fails is hidden and loses its option, a checkbox is
 * written at every save.
 */

var compileType = validation.compile, validators = validation.types;

var CBIAbstractElement = baseclass.extend({
	__init__: function(title, description) {
		this.title = title || '';
		this.description = description || '';
		this.children = [];
	},
	append: function(obj) { this.children.push(obj); },
	loadChildren: function(section_id) {
		return Promise.all(this.children.map(function(c) { return c.load ? c.load(section_id) : null; }));
	}
});

var CBIMap = CBIAbstractElement.extend({
	__init__: function(config, title, description) {
		this.super('__init__', [title, description]);
		this.config = config;
		this.data = uci;
	},

	section: function(cls /*, ... */) {
		var args = [null, this].concat(Array.prototype.slice.call(arguments, 1));
		var obj = new (Function.prototype.bind.apply(cls, args))();
		this.append(obj);
		return obj;
	},

	// every package a field names through uciconfig is loaded too
	load: function() {
		var configs = [this.config];
		this.children.forEach(function(s) {
			s.children.forEach(function(o) { if (o.uciconfig && configs.indexOf(o.uciconfig) < 0) configs.push(o.uciconfig); });
		});
		return this.data.load(configs);
	},

	render: function() {
		var self = this;
		return this.load().then(function() {
			var node = E('div', { 'class': 'cbi-map', 'id': 'cbi-' + self.config }, [
				self.title ? E('h2', {}, self.title) : '',
				self.description ? E('div', { 'class': 'cbi-map-descr' }, self.description) : ''
			]);
			self.root = node;
			return Promise.all(self.children.map(function(s) { return s.render(); })).then(function(nodes) {
				nodes.forEach(function(n) { node.appendChild(n); });
				dom.bindClassInstance(node, self);
				self.checkDepends();
				node.addEventListener('change', function() { self.checkDepends(); });
				node.addEventListener('input', function() { self.checkDepends(); });
				return node;
			});
		});
	},

	lookupOption: function(name, section_id) {
		for (var i = 0; i < this.children.length; i++) {
			var s = this.children[i];
			for (var j = 0; j < s.children.length; j++)
				if (s.children[j].option == name) return [s.children[j], section_id];
		}
		return null;
	},

	checkDepends: function() {
		this.children.forEach(function(s) { s.checkDepends(); });
	},

	/* Writes the form into the pending changes; rejects when a field is invalid. */
	parse: function() {
		var errors = [];
		this.children.forEach(function(s) { s.parse(errors); });
		if (errors.length) return Promise.reject(new Error(errors.join('; ')));
		return Promise.resolve();
	},

	save: function() {
		var self = this;
		return this.parse().catch(function(e) {
			ui.addNotification(null, E('p', {}, _('One or more fields contain invalid values!') + ' ' + e.message), 'error');
			throw e;
		}).then(function() {
			return self.data.save().catch(function(e) {
				// the back end refused the changes (no write grant, say)
				ui.addNotification(null, E('p', {}, _('The changes could not be saved:') + ' ' + e.message), 'error');
				throw e;
			});
		});
	}
});

var CBIAbstractSection = CBIAbstractElement.extend({
	__init__: function(map, sectionType, title, description) {
		this.super('__init__', [title, description]);
		this.map = map;
		this.sectiontype = sectionType;
		this.tabs = null;
		this.tab_names = null;
	},

	tab: function(name, title, description) {
		this.tabs = this.tabs || {};
		this.tab_names = this.tab_names || [];
		if (!this.tabs[name]) { this.tab_names.push(name); this.tabs[name] = { title: title, description: description, children: [] }; }
	},

	option: function(cls /*, ... */) {
		var args = [null, this.map, this].concat(Array.prototype.slice.call(arguments, 1));
		var obj = new (Function.prototype.bind.apply(cls, args))();
		this.append(obj);
		return obj;
	},

	taboption: function(tabName /*, ... */) {
		if (!this.tabs || !this.tabs[tabName]) throw new Error('Associated tab not declared');
		var obj = this.option.apply(this, Array.prototype.slice.call(arguments, 1));
		obj.tab = tabName;
		this.tabs[tabName].children.push(obj);
		return obj;
	},

	cfgsections: function() { return []; },

	renderOptions: function(section_id) {
		var self = this, body = E('div', { 'class': 'cbi-section-node', 'data-section': section_id });
		if (this.tab_names) {
			var menu = E('ul', { 'class': 'cbi-tabmenu' }), panes = [];
			this.tab_names.forEach(function(name, i) {
				var t = self.tabs[name];
				if (!t.children.length) return;
				var pane = E('div', { 'class': 'cbi-tabcontainer', 'data-tab': name, 'style': i ? 'display:none' : '' },
					t.children.map(function(o) { return o.render(section_id); }));
				panes.push(pane);
				menu.appendChild(E('li', { 'class': i ? 'cbi-tab-disabled' : 'cbi-tab', 'data-tab': name, 'click': function(ev) {
					ev.preventDefault();
					menu.querySelectorAll('li').forEach(function(li) { li.className = li.getAttribute('data-tab') == name ? 'cbi-tab' : 'cbi-tab-disabled'; });
					panes.forEach(function(p) { p.style.display = p.getAttribute('data-tab') == name ? '' : 'none'; });
				} }, E('a', { 'href': '#' }, t.title)));
			});
			body.appendChild(menu);
			panes.forEach(function(p) { body.appendChild(p); });
			this.children.filter(function(o) { return !o.tab; }).forEach(function(o) { body.appendChild(o.render(section_id)); });
		} else {
			this.children.forEach(function(o) { body.appendChild(o.render(section_id)); });
		}
		return body;
	},

	checkDepends: function() {
		var self = this;
		this.cfgsections().forEach(function(sid) {
			self.children.forEach(function(o) { o.applyDepends(sid); });
		});
	},

	parse: function(errors) {
		var self = this;
		this.cfgsections().forEach(function(sid) {
			self.children.forEach(function(o) { o.parse(sid, errors); });
		});
	}
});

var CBINamedSection = CBIAbstractSection.extend({
	__init__: function(map, section_id /*, ... */) {
		this.super('__init__', [map].concat(Array.prototype.slice.call(arguments, 2)));
		this.section = section_id;
	},
	cfgsections: function() { return this.map.data.get(this.map.config, this.section) ? [this.section] : []; },
	render: function() {
		var list = this.cfgsections(), node = E('div', { 'class': 'cbi-section', 'id': 'cbi-%s-%s'.format(this.map.config, this.section) }, [
			this.title ? E('h3', {}, this.title) : '',
			this.description ? E('div', { 'class': 'cbi-section-descr' }, this.description) : ''
		]);
		if (list.length) node.appendChild(this.renderOptions(this.section));
		return Promise.resolve(list.length ? node : E([]));
	}
});

var CBITypedSection = CBIAbstractSection.extend({
	__init__: function() {
		this.super('__init__', Array.prototype.slice.call(arguments));
		this.anonymous = false;
		this.addremove = false;
	},
	filter: function() { return true; },
	cfgsections: function() {
		var self = this;
		return this.map.data.sections(this.map.config, this.sectiontype).map(function(s) { return s['.name']; })
			.filter(function(sid) { return self.filter(sid); });
	},
	handleAdd: function(ev, name) {
		var sid = this.map.data.add(this.map.config, this.sectiontype, name);
		return this.map.save().then(function() { location.reload(); });
	},
	handleRemove: function(sid) {
		this.map.data.remove(this.map.config, sid);
		return this.map.save().then(function() { location.reload(); });
	},
	renderRow: function(sid) {
		var self = this, body = this.renderOptions(sid);
		if (!this.anonymous) body.insertBefore(E('h4', {}, sid), body.firstChild);
		if (this.addremove)
			body.appendChild(E('div', { 'class': 'cbi-section-remove right' },
				E('button', { 'class': 'cbi-button cbi-button-remove', 'click': function(ev) { ev.preventDefault(); return self.handleRemove(sid); } }, _('Delete'))));
		return body;
	},
	render: function() {
		var self = this, node = E('div', { 'class': 'cbi-section', 'id': 'cbi-%s-%s'.format(this.map.config, this.sectiontype) }, [
			this.title ? E('h3', {}, this.title) : '',
			this.description ? E('div', { 'class': 'cbi-section-descr' }, this.description) : ''
		]);
		var list = this.cfgsections();
		list.forEach(function(sid) { node.appendChild(self.renderRow(sid)); });
		if (!list.length) node.appendChild(E('em', {}, _('This section contains no values yet')));
		if (this.addremove) {
			var name = this.anonymous ? null : E('input', { 'type': 'text', 'class': 'cbi-section-create-name' });
			node.appendChild(E('div', { 'class': 'cbi-section-create' }, [name || '',
				E('button', { 'class': 'cbi-button cbi-button-add', 'click': function(ev) {
					ev.preventDefault();
					if (name && !validators.uciname(name.value)) { name.classList.add('cbi-input-invalid'); return; }
					return self.handleAdd(ev, name ? name.value : null);
				} }, _('Add'))]));
		}
		return Promise.resolve(node);
	}
});

var CBIGridSection = CBITypedSection.extend({
	renderRow: function(sid) {
		var self = this, tr = E('tr', { 'class': 'tr cbi-section-table-row', 'data-sid': sid, 'data-section': sid });
		if (!this.anonymous) tr.appendChild(E('td', { 'class': 'td' }, E('strong', {}, sid)));
		this.children.forEach(function(o) { tr.appendChild(E('td', { 'class': 'td cbi-value-field', 'data-title': o.title }, o.render(sid, true))); });
		if (this.addremove)
			tr.appendChild(E('td', { 'class': 'td cbi-section-actions' },
				E('button', { 'class': 'cbi-button cbi-button-remove', 'click': function(ev) { ev.preventDefault(); return self.handleRemove(sid); } }, _('Delete'))));
		return tr;
	},
	render: function() {
		var self = this;
		return CBITypedSection.prototype.render.call(this).then(function(node) {
			var table = E('table', { 'class': 'table cbi-section-table' }, E('tr', { 'class': 'tr cbi-section-table-titles' },
				(self.anonymous ? [] : [E('th', { 'class': 'th' }, _('Name'))]).concat(self.children.map(function(o) {
					return E('th', { 'class': 'th' }, o.title);
				}))));
			Array.prototype.slice.call(node.querySelectorAll('tr.cbi-section-table-row')).forEach(function(tr) { table.appendChild(tr); });
			var em = node.querySelector(':scope > em');
			node.insertBefore(table, em || node.querySelector('.cbi-section-create'));
			return node;
		});
	}
});

var CBIAbstractValue = CBIAbstractElement.extend({
	__init__: function(map, section, option /*, ... */) {
		this.super('__init__', Array.prototype.slice.call(arguments, 3));
		this.map = map;
		this.section = section;
		this.option = option;
		this.rmempty = true;
		this.optional = false;
		this.default = null;
		this.deps = [];
		this.keylist = [];
		this.vallist = [];
	},

	depends: function(field, value) {
		var dep = (typeof field == 'object') ? field : {};
		if (typeof field != 'object') dep[field] = value;
		this.deps.push(dep);
	},

	value: function(key, label) {
		if (this.keylist.indexOf(String(key)) > -1) return;
		this.keylist.push(String(key));
		this.vallist.push(label != null ? label : String(key));
	},

	uciConfig: function() { return this.uciconfig || this.map.config; },
	uciSection: function(sid) { return this.ucisection || sid; },
	uciOption: function() { return this.ucioption || this.option; },

	cfgvalue: function(sid) { return this.map.data.get(this.uciConfig(), this.uciSection(sid), this.uciOption()); },
	textvalue: function(sid) { var v = this.cfgvalue(sid); if (v == null) v = this.default; return Array.isArray(v) ? v.join(' ') : v; },
	write: function(sid, value) { return this.map.data.set(this.uciConfig(), this.uciSection(sid), this.uciOption(), value); },
	remove: function(sid) { return this.map.data.unset(this.uciConfig(), this.uciSection(sid), this.uciOption()); },
	validate: function(sid, value) { return true; },

	node: function(sid) {
		var root = this.map.root;
		return root ? root.querySelector('[data-field="%s"][data-section-id="%s"]'.format(this.option, sid)) : null;
	},
	input: function(sid) { var n = this.node(sid); return n ? n.querySelector('[data-widget]') : null; },
	formvalue: function(sid) { var i = this.input(sid); return i ? i.value : null; },

	isActive: function(sid) {
		if (!this.deps.length) return true;
		var self = this;
		return this.deps.some(function(dep) {
			for (var opt in dep) {
				var o = self.section.children.filter(function(c) { return c.option == opt; })[0];
				var v = o ? (o.isActive(sid) ? o.formvalue(sid) : null) : self.map.data.get(self.map.config, sid, opt);
				if (Array.isArray(v)) v = v.join(' ');
				if (dep[opt] === true ? (v == null || v === '') : String(v == null ? '' : v) !== String(dep[opt])) return false;
			}
			return true;
		});
	},

	applyDepends: function(sid) {
		var n = this.node(sid);
		if (!n) return;
		var active = this.isActive(sid);
		n.style.display = active ? '' : 'none';
		n.setAttribute('data-hidden', active ? '0' : '1');
	},

	renderWidget: function(sid, value) {
		return E('input', { 'type': this.password ? 'password' : 'text', 'class': 'cbi-input-text', 'data-widget': 'value',
		                    'placeholder': this.placeholder || null, 'value': value != null ? value : '' });
	},

	render: function(sid, inTable) {
		var widget = this.renderWidget(sid, this.textvalue(sid));
		var self = this;
		if (this.datatype) {
			var check = compileType(this.datatype);
			if (check) widget.addEventListener('input', function() {
				var v = self.formvalue(sid);
				widget.classList.toggle('cbi-input-invalid', v != null && v !== '' && !(Array.isArray(v) ? v.every(check) : check(v)));
			});
		}
		var attrs = { 'class': inTable ? '' : 'cbi-value', 'data-field': this.option, 'data-section-id': sid };
		if (inTable) return E('div', attrs, widget);
		return E('div', attrs, [
			E('label', { 'class': 'cbi-value-title' }, this.title),
			E('div', { 'class': 'cbi-value-field' }, [widget,
				this.description ? E('div', { 'class': 'cbi-value-description' }, this.description) : ''])
		]);
	},

	parse: function(sid, errors) {
		if (!this.node(sid)) return;
		if (!this.isActive(sid)) {
			if (this.cfgvalue(sid) != null) this.remove(sid);
			return;
		}
		var fv = this.formvalue(sid), cv = this.cfgvalue(sid);
		var empty = fv == null || fv === '' || (Array.isArray(fv) && !fv.length);
		if (empty) {
			if (this.rmempty || this.optional) { if (cv != null) this.remove(sid); }
			else errors.push(_('Missing value') + ': ' + this.title);
			return;
		}
		var check = this.datatype ? compileType(this.datatype) : null;
		if (check && !(Array.isArray(fv) ? fv.every(check) : check(fv))) { errors.push(_('Invalid value') + ': ' + this.title); return; }
		var res = this.validate(sid, fv);
		if (res !== true) { errors.push(typeof res == 'string' ? res : _('Invalid value') + ': ' + this.title); return; }
		if (String(Array.isArray(fv) ? fv.join('\u0000') : fv) !== String(Array.isArray(cv) ? cv.join('\u0000') : cv))
			this.write(sid, fv);
	}
});

var CBIValue = CBIAbstractValue.extend({
	renderWidget: function(sid, value) {
		var w = CBIAbstractValue.prototype.renderWidget.call(this, sid, value);
		if (this.keylist.length) {
			var id = 'dl-%s-%s'.format(sid, this.option);
			w.setAttribute('list', id);
			return E([w, E('datalist', { 'id': id }, this.keylist.map(function(k, i) { return E('option', { 'value': k }, this.vallist[i]); }, this))]);
		}
		return w;
	}
});

var CBIListValue = CBIAbstractValue.extend({
	// stored value, else default, else the first choice
	textvalue: function(sid) {
		var v = this.cfgvalue(sid);
		if (v == null) v = this.default;
		if (v == null || this.keylist.indexOf(String(v)) < 0) v = this.keylist[0];
		return v;
	},
	renderWidget: function(sid, value) {
		return E('select', { 'class': 'cbi-input-select', 'data-widget': 'list' }, this.keylist.map(function(k, i) {
			return E('option', { 'value': k, 'selected': (k == value) ? 'selected' : null }, this.vallist[i]);
		}, this));
	},
	validate: function(sid, value) { return this.keylist.indexOf(String(value)) > -1; }
});

var CBIFlag = CBIAbstractValue.extend({
	__init__: function() {
		this.super('__init__', Array.prototype.slice.call(arguments));
		this.enabled = '1';
		this.disabled = '0';
		this.default = this.disabled;
	},
	renderWidget: function(sid, value) {
		return E('input', { 'type': 'checkbox', 'class': 'cbi-input-checkbox', 'data-widget': 'flag',
		                    'checked': (value == this.enabled) ? 'checked' : null });
	},
	formvalue: function(sid) { var i = this.input(sid); return i ? (i.checked ? this.enabled : this.disabled) : null; },
	parse: function(sid, errors) {
		if (!this.node(sid)) return;
		if (!this.isActive(sid)) { if (this.cfgvalue(sid) != null) this.remove(sid); return; }
		var fv = this.formvalue(sid);
		if (fv == this.enabled || !this.rmempty) this.write(sid, fv);
		else if (this.cfgvalue(sid) != null) this.remove(sid);
	}
});

var CBIDynamicList = CBIAbstractValue.extend({
	cfgvalue: function(sid) { var v = CBIAbstractValue.prototype.cfgvalue.call(this, sid); return v == null ? null : L.toArray(v); },
	textvalue: function(sid) { var v = this.cfgvalue(sid); return v == null ? L.toArray(this.default) : v; },
	renderWidget: function(sid, value) {
		var box = E('div', { 'class': 'cbi-dynlist', 'data-widget': 'dynlist' });
		var add = function(v) {
			var item = E('div', { 'class': 'item' }, [E('input', { 'type': 'text', 'value': v || '' }),
				E('button', { 'class': 'cbi-button cbi-button-remove', 'click': function(ev) { ev.preventDefault(); box.removeChild(item); } }, '×')]);
			box.insertBefore(item, box.lastChild);
		};
		box.appendChild(E('button', { 'class': 'cbi-button cbi-button-add', 'click': function(ev) { ev.preventDefault(); add(''); } }, '+'));
		(value || []).forEach(add);
		return box;
	},
	formvalue: function(sid) {
		var i = this.input(sid);
		if (!i) return null;
		return Array.prototype.map.call(i.querySelectorAll('input'), function(e) { return e.value; }).filter(function(v) { return v !== ''; });
	}
});

var CBIMultiValue = CBIDynamicList.extend({
	renderWidget: function(sid, value) {
		var sel = L.toArray(value);
		return E('select', { 'class': 'cbi-input-select', 'multiple': 'multiple', 'data-widget': 'multi',
		                     'size': Math.min(this.size || 5, Math.max(this.keylist.length, 1)) }, this.keylist.map(function(k, i) {
			return E('option', { 'value': k, 'selected': sel.indexOf(k) > -1 ? 'selected' : null }, this.vallist[i]);
		}, this));
	},
	formvalue: function(sid) {
		var i = this.input(sid);
		if (!i) return null;
		return Array.prototype.filter.call(i.options, function(o) { return o.selected; }).map(function(o) { return o.value; });
	}
});

var CBIDummyValue = CBIAbstractValue.extend({
	renderWidget: function(sid, value) { return E('div', { 'data-widget': 'dummy' }, value != null ? String(value) : ''); },
	parse: function() {}
});

var CBIButton = CBIAbstractValue.extend({
	renderWidget: function(sid) {
		var self = this;
		return E('button', { 'class': 'cbi-button cbi-button-%s'.format(this.inputstyle || 'button'), 'data-widget': 'button',
		                     'click': function(ev) { ev.preventDefault(); if (typeof self.onclick == 'function') return self.onclick(ev, sid); } },
			this.inputtitle || this.title);
	},
	parse: function() {}
});

var CBISectionValue = CBIAbstractValue.extend({
	__init__: function(map, section, option, cbiClass /*, ... */) {
		this.super('__init__', [map, section, option]);
		this.subsection = new (Function.prototype.bind.apply(cbiClass, [null, map].concat(Array.prototype.slice.call(arguments, 4))))();
		this.subsection.map = map;
	},
	load: function() { return null; },
	render: function(sid) {
		var holder = E('div', { 'data-field': this.option, 'data-section-id': sid });
		this.subsection.render().then(function(n) { holder.appendChild(n); });
		return holder;
	},
	applyDepends: function() { this.subsection.checkDepends(); },
	parse: function(sid, errors) { this.subsection.parse(errors); }
});

return baseclass.extend({
	Map: CBIMap,
	AbstractSection: CBIAbstractSection,
	NamedSection: CBINamedSection,
	TypedSection: CBITypedSection,
	GridSection: CBIGridSection,
	TableSection: CBIGridSection,
	AbstractValue: CBIAbstractValue,
	Value: CBIValue,
	ListValue: CBIListValue,
	Flag: CBIFlag,
	DynamicList: CBIDynamicList,
	MultiValue: CBIMultiValue,
	DummyValue: CBIDummyValue,
	Button: CBIButton,
	SectionValue: CBISectionValue,
	checkType: function(expr, value) { var c = compileType(expr); return c ? c(value) : null; }
});
