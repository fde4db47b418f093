'use strict';
'require baseclass';
'require rpc';
'require request';
'require poll';
'require dom';

/* Page furniture: views, modal dialogs, notifications, item lists, the
 * automatic refresh indicator and the menu tree for the theme. */

var menuPromise = null, uiModule = null;

function showModalFn() { return uiModule.showModal.apply(uiModule, arguments); }
function hideModalFn() { return uiModule.hideModal(); }

var UIMenu = baseclass.singleton({
	load: function() {
		if (!menuPromise)
			menuPromise = request.get(L.url('admin/menu'), { cache: true }).then(function(res) {
				return res.ok ? res.json() : {};
			}).catch(function() { return {}; });
		return menuPromise;
	},
	getChildren: function(node) {
		var children = [];
		if (node == null) return children;
		for (var k in (node.children || {})) {
			var c = node.children[k];
			if (c.satisfied !== false && c.title) children.push(Object.assign({ name: k }, c));
		}
		return children.sort(function(a, b) {
			var wA = (a.order != null) ? +a.order : 1000, wB = (b.order != null) ? +b.order : 1000;
			if (wA != wB) return wA - wB;
			return a.name > b.name ? 1 : (a.name < b.name ? -1 : 0);
		});
	}
});

return baseclass.extend({
	menu: UIMenu,

	init: function() {
		var self = this;
		uiModule = this;
		document.addEventListener('poll-start', function() { self.setIndicator('poll-status', _('Auto Refresh'), true); });
		document.addEventListener('poll-stop', function() { self.setIndicator('poll-status', _('Auto Refresh'), false); });
		return this.changes.init();
	},

	instantiateView: function(path) {
		// the header's pending changes are asked for now, so that the call
		// goes out with the view's first ones, in the same request
		this.changes.load();
		var className = 'view.%s'.format(path.replace(/\//g, '.'));
		return L.require(className).catch(function(err) {
			dom.content(document.getElementById('view'), E('div', { 'class': 'alert-message error' }, [
				E('h4', {}, _('Failed to load view')), E('pre', {}, String(err && err.message || err))
			]));
		});
	},

	setIndicator: function(id, label, active) {
		var box = document.getElementById('indicators');
		if (!box) return false;
		var ind = box.querySelector('span[data-indicator="%s"]'.format(id));
		if (!ind) {
			ind = E('span', { 'data-indicator': id, 'class': 'label', 'click': function() {
				if (poll.active()) poll.stop(); else poll.start();
			} });
			box.appendChild(ind);
		}
		dom.content(ind, label + ': ' + (active ? _('on') : _('off')));
		ind.setAttribute('data-style', active ? 'active' : 'inactive');
		box.style.display = '';
		return true;
	},

	/* label/value pairs: "label: value" on one line each; null values are left out */
	itemlist: function(node, items, separators) {
		var children = [];
		if (!Array.isArray(separators)) separators = [separators || E('br')];
		for (var i = 0; i < items.length; i += 2) {
			if (items[i + 1] !== null && items[i + 1] !== undefined) {
				var sep = separators[(i / 2) % separators.length],
				    cld = [];
				children.push(E('span', { 'class': 'nowrap' }, [
					items[i] ? E('strong', {}, [items[i], ': ']) : '', items[i + 1]
				]));
				if ((i + 2) < items.length) children.push(dom.elem(sep) ? sep.cloneNode(true) : sep);
			}
		}
		dom.content(node, children);
		return node;
	},

	showModal: function(title, children /* , classes */) {
		var dlg = document.getElementById('modal_overlay');
		if (!dlg) {
			dlg = E('div', { 'id': 'modal_overlay' }, E('div', { 'class': 'modal', 'role': 'dialog' }));
			document.body.appendChild(dlg);
		}
		var box = dlg.firstElementChild;
		box.setAttribute('class', 'modal ' + Array.prototype.slice.call(arguments, 2).join(' '));
		dom.content(box, [title ? E('h4', {}, title) : '', children]);
		document.body.classList.add('modal-overlay-active');
		return box;
	},

	/* Closing takes the overlay out of the page, whatever a theme's style
	 * sheet makes of it; the next showModal() builds a new one. */
	hideModal: function() {
		var dlg = document.getElementById('modal_overlay');
		if (dlg) dlg.parentNode.removeChild(dlg);
		document.body.classList.remove('modal-overlay-active');
	},

	addNotification: function(title, children /*, ... */) {
		var mc = document.getElementById('maincontent') || document.body;
		var msg = E('div', { 'class': 'alert-message fade-in', 'style': 'display:flex' }, [
			E('div', { 'style': 'flex:10' }, [title ? E('h4', {}, title) : '', children]),
			E('div', { 'style': 'flex:1 0 auto' }, E('button', { 'class': 'btn', 'click': function(ev) {
				var n = dom.parent(ev.target, '.alert-message'); if (n) n.parentNode.removeChild(n);
			} }, _('Dismiss')))
		]);
		for (var i = 2; i < arguments.length; i++) msg.classList.add(arguments[i]);
		mc.insertBefore(msg, mc.firstElementChild);
		return msg;
	},

	showIndicator: function(id, label, handler, style) { return this.setIndicator(id, label, style != 'inactive'); },
	hideIndicator: function(id) {
		var ind = document.querySelector('#indicators span[data-indicator="%s"]'.format(id));
		if (ind) ind.parentNode.removeChild(ind);
	},

	/* Loads a small image of the web interface from a host: resolves when it answers. */
	pingDevice: function(proto, ipaddr) {
		var target = '%s://%s%s?%s'.format(proto || 'http', ipaddr || window.location.host, L.resource('icons/loading.gif'), Math.random());
		return new Promise(function(resolveFn, rejectFn) {
			var img = new Image();
			img.onload = resolveFn;
			img.onerror = rejectFn;
			window.setTimeout(rejectFn, 1000);
			img.src = target;
		});
	},

	/* After a reboot or flash: probe the hosts, first plain then TLS, and go to the first that answers. */
	awaitReconnect: function(/* ... */) {
		var ipaddrs = arguments.length ? Array.prototype.slice.call(arguments) : [window.location.host];
		var self = this;
		window.setTimeout(function() {
			poll.add(function() {
				var tasks = [], reachable = false;
				for (var i = 0; i < 2; i++)
					for (var j = 0; j < ipaddrs.length; j++)
						tasks.push(self.pingDevice(i ? 'https' : 'http', ipaddrs[j])
							.then(function(ev) { reachable = ev.target.src.replace(/^(https?:\/\/[^/]+).*$/, '$1/'); }, function() {}));
				return Promise.all(tasks).then(function() {
					if (reachable) { poll.stop(); window.location = reachable; }
				});
			});
		}, 5000);
	},

	createHandlerFn: function(ctx, fn /*, ... */) {
		if (typeof fn == 'string') fn = ctx[fn];
		if (typeof fn != 'function') return null;
		var args = Array.prototype.slice.call(arguments, 2);
		return function(ev) {
			var node = ev.currentTarget;
			node.classList.add('spinning');
			node.disabled = true;
			Promise.resolve(fn.apply(ctx, args.concat([ev]))).finally(function() {
				node.classList.remove('spinning');
				node.disabled = false;
			});
		};
	},

	/* Pending changes of the session: an indicator with their count; a click
	 * lists them and offers to apply or to revert them. */
	changes: baseclass.singleton({
		/* The session's pending changes, asked for once per page. */
		load: function() {
			if (!this.loading)
				this.loading = L.env.sessionid ? L.require('uci').then(function(uci) {
					return L.resolveDefault(uci.changes(), {});
				}) : Promise.resolve({});
			return this.loading;
		},

		init: function() {
			if (!L.env.sessionid) return Promise.resolve();
			var self = this;
			return this.load().then(function(changes) {
				self.changes = changes || {};
				self.renderChangeIndicator(self.changes);
			});
		},

		renderChangeIndicator: function(changes) {
			var n = 0;
			for (var conf in changes) n += (Array.isArray(changes[conf]) ? changes[conf].length : 0);
			var box = document.getElementById('indicators'), ind = box && box.querySelector('[data-indicator="uci-changes"]');
			if (!box) return;
			if (!n) { if (ind) ind.parentNode.removeChild(ind); return; }
			if (!ind) {
				ind = E('span', { 'data-indicator': 'uci-changes', 'class': 'label notice', 'click': L.bind(this.displayChanges, this) });
				box.appendChild(ind);
			}
			dom.content(ind, _('Unsaved Changes') + ': ' + n);
			box.style.display = '';
		},

		displayChanges: function() {
			var list = E('ul', { 'class': 'uci-change-list' });
			for (var conf in this.changes)
				(this.changes[conf] || []).forEach(function(c) {
					list.appendChild(E('li', {}, '%s %s.%s%s%s'.format(c[0], conf, c[1], c[2] ? '.' + c[2] : '', c[3] != null ? '=' + c[3] : '')));
				});
			var self = this;
			showModalFn(_('Configuration') + ' / ' + _('Changes'), [
				list,
				E('div', { 'class': 'right' }, [
					E('button', { 'class': 'btn', 'click': hideModalFn }, _('Dismiss')), ' ',
					E('button', { 'class': 'btn cbi-button-reset', 'click': function() { return self.revert(); } }, _('Revert')), ' ',
					E('button', { 'class': 'btn cbi-button-apply', 'click': function() { return self.apply(); } }, _('Save & Apply'))
				])
			]);
		},

		apply: function() {
			return L.require('uci').then(function(uci) { return uci.apply(); })
				.then(function() { location.reload(); }, L.bind(this.failed, this, _('The changes could not be applied')));
		},

		revert: function() {
			var confs = Object.keys(this.changes || {});
			return L.require('rpc').then(function(rpc) {
				var revert = rpc.declare({ object: 'uci', method: 'revert', params: ['config'] });
				return Promise.all(confs.map(function(c) { return revert(c); }));
			}).then(function() { location.reload(); }, L.bind(this.failed, this, _('The changes could not be reverted')));
		},

		/* A refused apply or revert leaves the changes pending: the dialog
		 * says why instead of closing on nothing. */
		failed: function(title, err) {
			var box = document.querySelector('#modal_overlay .modal');
			var msg = E('div', { 'class': 'alert-message error uci-change-error' }, [E('h4', {}, title), E('p', {}, String(err && err.message || err))]);
			if (box) box.insertBefore(msg, box.firstElementChild.nextSibling);
			else uiModule.addNotification(title, E('p', {}, String(err && err.message || err)), 'error');
		},

		setIndicator: function(n) { this.renderChangeIndicator(n); }
	})
});
