/*
 * Browser side of the web interface: classes, module loading ('require'
 * headers), requests, polling, element building and the small helpers the
 * views and status includes use. Modules live under the resource path;
 * 'require a.b' loads a/b.js and hands its instance to the module.
 */
(function(window, document) {
	'use strict';

	var modalDiv = null, tooltipDiv = null;

	/* ------------------------------------------------------------ classes */

	var superContext = {};

	function Class() {}

	Class.extend = function(properties) {
		var parent = this;
		var ctor = function() {
			if (this.__init__)
				this.__init__.apply(this, arguments);
		};
		ctor.prototype = Object.create(parent.prototype);
		for (var k in properties)
			if (Object.prototype.hasOwnProperty.call(properties, k))
				ctor.prototype[k] = properties[k];
		ctor.prototype.constructor = ctor;
		ctor.prototype.__base__ = parent.prototype;
		ctor.extend = Class.extend;
		ctor.singleton = Class.singleton;
		ctor.instantiate = Class.instantiate;
		ctor.isSubclass = Class.isSubclass;
		ctor.displayName = 'LuCIClass';
		return ctor;
	};

	Class.singleton = function(properties /*, ... */) {
		var C = Class.extend.call(this, properties);
		return new (Function.prototype.bind.apply(C, [null].concat(Array.prototype.slice.call(arguments, 1))))();
	};

	Class.instantiate = function(args) {
		return new (Function.prototype.bind.apply(this, [null].concat(args || [])))();
	};

	Class.isSubclass = function(C) {
		return (typeof C == 'function' && C.prototype instanceof this);
	};

	Class.prototype.varargs = function(args, offset) {
		return Array.prototype.slice.call(args, offset || 0).concat(Array.prototype.slice.call(arguments, 2));
	};

	/* this.super('method', [args]) calls the method of the next class up
	 * from the one whose method is running now */
	Class.prototype.super = function(key, callArgs) {
		var own = function(o) { return Object.prototype.hasOwnProperty.call(o, key); };
		var cur = superContext[key];
		if (!cur) {
			cur = Object.getPrototypeOf(this);
			while (cur && !own(cur)) cur = Object.getPrototypeOf(cur);
		}
		var base = cur ? Object.getPrototypeOf(cur) : null;
		while (base && !own(base)) base = Object.getPrototypeOf(base);
		if (!base) return undefined;
		if (typeof base[key] != 'function') return base[key];
		var saved = superContext[key];
		superContext[key] = base;
		try { return base[key].apply(this, callArgs || []); }
		finally { superContext[key] = saved; }
	};

	/* ---------------------------------------------------------- requests */

	var Headers = Class.extend({
		__init__: function(xhr) {
			var h = this.headers = {};
			(xhr.getAllResponseHeaders() || '').split(/\r\n/).forEach(function(line) {
				var i = line.indexOf(':');
				if (i > 0) h[line.slice(0, i).trim().toLowerCase()] = line.slice(i + 1).trim();
			});
		},
		has: function(n) { return this.headers.hasOwnProperty(String(n).toLowerCase()); },
		get: function(n) { var k = String(n).toLowerCase(); return this.headers.hasOwnProperty(k) ? this.headers[k] : null; }
	});

	var Response = Class.extend({
		__init__: function(xhr, url, duration) {
			this.ok = (xhr.status >= 200 && xhr.status <= 299);
			this.status = xhr.status;
			this.statusText = xhr.statusText;
			this.headers = new Headers(xhr);
			this.duration = duration;
			this.url = url;
			this.xhr = xhr;
			this.responseText = xhr.responseText;
		},
		json: function() { return JSON.parse(this.responseText); },
		text: function() { return this.responseText; }
	});

	var requestQueue = [];

	var Request = Class.singleton({
		__name__: 'LuCI.request',

		expandURL: function(url) {
			if (!/^(?:[^/]+:)?\/\//.test(url))
				url = location.protocol + '//' + location.host + url;
			return url;
		},

		request: function(target, options) {
			var state = { xhr: new XMLHttpRequest(), url: this.expandURL(target), start: Date.now() },
			    opt = Object.assign({}, options, state),
			    content = null, contenttype = null;

			return new Promise(function(resolve, reject) {
				var xhr = opt.xhr;
				if (opt.query) {
					var q = Object.keys(opt.query).map(function(k) {
						return encodeURIComponent(k) + '=' + encodeURIComponent(opt.query[k]);
					}).join('&');
					if (q) opt.url += (opt.url.indexOf('?') > -1 ? '&' : '?') + q;
				}
				xhr.open(opt.method || 'GET', opt.url, true);
				xhr.responseType = 'text';
				if (opt.timeout) xhr.timeout = opt.timeout;
				if (opt.credentials) xhr.withCredentials = true;

				if (opt.content instanceof FormData || typeof opt.content == 'string') {
					content = opt.content;
				} else if (opt.content != null && typeof opt.content == 'object') {
					content = JSON.stringify(opt.content);
					contenttype = 'application/json';
				}
				for (var h in (opt.headers || {}))
					xhr.setRequestHeader(h, opt.headers[h]);
				if (contenttype && !(opt.headers && opt.headers['Content-Type']))
					xhr.setRequestHeader('Content-Type', contenttype);

				xhr.onload = function() {
					var res = new Response(xhr, opt.url, Date.now() - opt.start);
					resolve(res);
				};
				xhr.onerror = function() { reject(new Error('XHR request to ' + opt.url + ' failed')); };
				xhr.ontimeout = function() { reject(new Error('XHR request to ' + opt.url + ' timed out')); };
				xhr.send(content);
			});
		},

		get: function(url, options) { return this.request(url, Object.assign({ method: 'GET' }, options)); },
		post: function(url, data, options) { return this.request(url, Object.assign({ method: 'POST', content: data }, options)); },

		poll: {
			add: function(interval, url, options, callback) {
				return Poll.add(function() {
					return Request.request(url, options).then(function(res) {
						if (typeof callback == 'function')
							callback(res, (function() { try { return res.json(); } catch (e) { return null; } })(), res.duration);
					});
				}, interval);
			},
			remove: function(entry) { return Poll.remove(entry); },
			start: function() { return Poll.start(); },
			stop: function() { return Poll.stop(); },
			active: function() { return Poll.active(); }
		}
	});

	/* ------------------------------------------------------------ polling */

	var Poll = Class.singleton({
		__name__: 'LuCI.poll',
		queue: [],

		add: function(fn, interval) {
			if (interval == null || interval <= 0)
				interval = (window.L && L.env.pollinterval) || 5;
			if (isNaN(interval) || typeof fn != 'function')
				throw new TypeError('Invalid argument to LuCI.poll.add()');
			for (var i = 0; i < this.queue.length; i++)
				if (this.queue[i].fn === fn) return false;
			var e = { r: true, i: interval, fn: fn };
			this.queue.push(e);
			if (this.tick != null && !this.active()) this.start();
			return true;
		},

		remove: function(fn) {
			var len = this.queue.length;
			this.queue = this.queue.filter(function(e) { return e.fn !== fn; });
			if (!this.queue.length && this.active()) this.stop();
			return len != this.queue.length;
		},

		start: function() {
			if (this.active()) return false;
			this.tick = 0;
			if (this.queue.length) {
				this.timer = window.setInterval(this.step.bind(this), 1000);
				this.step();
				document.dispatchEvent(new CustomEvent('poll-start'));
			}
			return true;
		},

		stop: function() {
			if (!this.active()) return false;
			document.dispatchEvent(new CustomEvent('poll-stop'));
			window.clearInterval(this.timer);
			delete this.timer;
			delete this.tick;
			return true;
		},

		step: function() {
			for (var i = 0, e; (e = this.queue[i]) != null; i++) {
				if ((this.tick % e.i) != 0) continue;
				if (!e.r) continue;
				e.r = false;
				Promise.resolve(e.fn()).catch(function(err) { console.warn('poll', err); }).finally((function(e) { e.r = true; }).bind(this, e));
			}
			this.tick = (this.tick + 1) % Math.pow(2, 32);
		},

		active: function() { return (this.timer != null); }
	});

	/* ---------------------------------------------------------------- dom */

	var dom = Class.singleton({
		__name__: 'LuCI.dom',

		elem: function(e) { return (e != null && typeof e == 'object' && 'nodeType' in e); },
		parse: function(s) {
			var d = new DOMParser().parseFromString(s, 'text/html');
			return d.body.firstChild;
		},
		matches: function(node, selector) {
			var m = this.elem(node) ? node.matches || node.msMatchesSelector : null;
			return m ? m.call(node, selector) : false;
		},
		parent: function(node, selector) {
			if (this.elem(node) && node.closest) return node.closest(selector);
			while (this.elem(node)) { if (this.matches(node, selector)) return node; node = node.parentNode; }
			return null;
		},
		append: function(node, children) {
			if (!this.elem(node)) return null;
			if (Array.isArray(children)) {
				for (var i = 0; i < children.length; i++)
					if (Array.isArray(children[i])) this.append(node, children[i]);
					else if (this.elem(children[i])) node.appendChild(children[i]);
					else if (children !== null && children[i] !== undefined && children[i] !== null)
						node.appendChild(document.createTextNode('' + children[i]));
				return node.lastChild;
			} else if (typeof children === 'function') {
				return this.append(node, children(node));
			} else if (this.elem(children)) {
				return node.appendChild(children);
			} else if (children !== null && children !== undefined) {
				/* text stays text: values from the bus never become markup */
				return node.appendChild(document.createTextNode('' + children));
			}
			return null;
		},
		content: function(node, children) {
			if (!this.elem(node)) return null;
			while (node.firstChild) node.removeChild(node.firstChild);
			return this.append(node, children);
		},
		attr: function(node, key, val) {
			if (!this.elem(node)) return null;
			var attr = null;
			if (typeof key === 'object' && key !== null) attr = key;
			else if (typeof key === 'string') { attr = {}; attr[key] = val; }
			for (key in attr) {
				if (!attr.hasOwnProperty(key) || attr[key] == null) continue;
				var v = attr[key];
				switch (typeof v) {
				case 'function':
					node.addEventListener(key, v);
					break;
				case 'object':
					node.setAttribute(key, JSON.stringify(v));
					break;
				default:
					node.setAttribute(key, v);
				}
			}
		},
		create: function() {
			var html = arguments[0], attr = arguments[1], data = arguments[2], elem;
			if (!(attr instanceof Object) || Array.isArray(attr) || this.elem(attr)) { data = attr; attr = null; }
			if (Array.isArray(html)) {
				elem = document.createDocumentFragment();
				this.append(elem, html);
				return elem;
			}
			if (this.elem(html)) elem = html;
			else if (html.charCodeAt(0) === 60) elem = this.parse(html);
			else elem = document.createElement(html);
			if (!elem) return null;
			this.attr(elem, attr);
			this.append(elem, data);
			return elem;
		},
		data: function(node, key, val) {
			if (!this.elem(node)) return null;
			node.__ldata = node.__ldata || {};
			if (key == null) return node.__ldata;
			if (val === undefined) return node.__ldata[key];
			if (val === null) { delete node.__ldata[key]; return null; }
			return (node.__ldata[key] = val);
		},
		bindClassInstance: function(node, inst) { return this.data(node, '_class', inst); },
		findClassInstance: function(node) {
			var inst = null;
			do { inst = this.data(node, '_class'); node = node.parentNode; } while (!inst && node != null);
			return inst;
		},
		callClassMethod: function(node, method /*, ... */) {
			var inst = this.findClassInstance(node);
			if (inst == null || typeof inst[method] != 'function') return null;
			return inst[method].apply(inst, inst.varargs(arguments, 2));
		},
		isEmpty: function(node, ignoreFn) {
			for (var child = node.firstElementChild; child != null; child = child.nextElementSibling)
				if (!child.classList.contains('hidden') && (!ignoreFn || !ignoreFn(child))) return false;
			return true;
		}
	});

	/* ---------------------------------------------------------- the views */

	var View = Class.extend({
		__name__: 'LuCI.view',

		__init__: function() {
			var vp = document.getElementById('view');
			dom.content(vp, E('div', { 'class': 'spinning' }, _('Loading view…')));
			return Promise.resolve(this.load())
				.then(L.bind(this.render, this))
				.then(L.bind(function(nodes) {
					var vp = document.getElementById('view');
					dom.content(vp, nodes);
					dom.append(vp, this.addFooter());
				}, this))
				.catch(L.error);
		},

		load: function() {},
		render: function() {},

		handleSave: function(ev) {
			var tasks = [];
			document.getElementById('maincontent').querySelectorAll('.cbi-map').forEach(function(map) {
				tasks.push(dom.callClassMethod(map, 'save'));
			});
			return Promise.all(tasks);
		},
		handleSaveApply: function(ev, mode) {
			return this.handleSave(ev).then(function() { return L.require('ui'); }).then(function(ui) { return ui.changes.apply(); });
		},
		handleReset: function(ev) { location.reload(); },

		addFooter: function() {
			var footer = E([]);
			// a refused save has told the operator already (the form's notification)
			var self = this, wrap = function(fn) {
				return fn ? function(ev) { return Promise.resolve(fn.call(self, ev)).catch(function(e) { console.warn(e); }); } : null;
			};
			var saveApply = wrap(this.handleSaveApply), save = wrap(this.handleSave), reset = wrap(this.handleReset);
			if (saveApply || save || reset) {
				footer.appendChild(E('div', { 'class': 'cbi-page-actions' }, [
					saveApply ? E('button', { 'class': 'cbi-button cbi-button-apply', 'click': saveApply }, _('Save & Apply')) : '', ' ',
					save ? E('button', { 'class': 'cbi-button cbi-button-save', 'click': save }, _('Save')) : '', ' ',
					reset ? E('button', { 'class': 'cbi-button cbi-button-reset', 'click': reset }, _('Reset')) : ''
				]));
			}
			return footer;
		}
	});

	/* -------------------------------------------------------- the loader */

	var classes = { baseclass: Class, dom: dom, poll: Poll, request: Request, view: View };
	var loading = {}, sources = {};

	var LuCI = Class.extend({
		__name__: 'LuCI',

		__init__: function(env) {
			this.env = env || {};
			this.env.pollinterval = this.env.pollinterval || 5;
			this.env.resource = this.env.resource || '/luci-static/resources';
			this.env.scriptname = this.env.scriptname || '/cgi-bin/luci';
			this.env.ubuspath = this.env.ubuspath || '/ubus/';
			this.Class = Class;
			this.dom = dom;
			this.view = View;
			this.Poll = Poll;
			this.poll = Poll;
			this.Request = Request;
			this.request = Request;
			window.L = this;
			this.preload(this.env.preload);
			window.E = function() { return dom.create.apply(dom, arguments); };
			var self = this;
			var ready = function() {
				self.require('ui').then(function(ui) {
					self.ui = ui;
					return ui.init();
				}).catch(self.error).finally(function() {
					document.dispatchEvent(new CustomEvent('luci-loaded'));
				});
			};
			if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready);
			else window.setTimeout(ready, 0);
		},

		raise: function(type, fmt /*, ... */) {
			var msg = fmt ? String.prototype.format.apply(fmt, Array.prototype.slice.call(arguments, 2)) : null;
			var e = new Error(msg || type);
			e.name = type || 'Error';
			throw e;
		},

		error: function(e) {
			if (!(e instanceof Error)) { try { L.raise.apply(L, arguments); } catch (x) { e = x; } }
			console.error(e);
			var vp = document.getElementById('view');
			if (vp && vp.querySelector('.spinning'))
				dom.content(vp, E('div', { 'class': 'alert-message error' }, [E('h4', {}, _('Error')), E('pre', {}, e.message)]));
			throw e;
		},

		bind: function(fn, self /*, ... */) { return Function.prototype.bind.apply(fn, [self].concat(Array.prototype.slice.call(arguments, 2))); },

		require: function(name, from) {
			var L = this, url = null;
			from = from || [];
			if (classes[name] != null) {
				if (from.indexOf(name) > -1) L.raise('DependencyError', 'Circular dependency: %s', from.concat([name]).join(' => '));
				return Promise.resolve(classes[name]);
			}
			if (loading[name] != null) return loading[name];
			url = this.moduleURL(name);
			loading[name] = (sources[name] || Request.get(url, { cache: true })).then(function(res) {
				if (!res.ok) L.raise('NetworkError', 'HTTP error %d while loading class file "%s"', res.status, url);
				var source = res.text(), reqmatch = /^\s*'require\s+(\S+)(?:\s+as\s+(\w+))?'\s*;?\s*$/,
				    depends = [], args = '';
				var lines = source.split(/\n/);
				for (var i = 0; i < lines.length; i++) {
					var line = lines[i];
					if (/^\s*('use strict'|"use strict");?\s*$/.test(line) || /^\s*$/.test(line) || /^\s*\/\//.test(line)) continue;
					var m = reqmatch.exec(line);
					if (!m) break;
					var dep = m[1], as = m[2] || dep.replace(/[^a-zA-Z0-9_]/g, '_');
					depends.push(L.require(dep, from.concat([name])));
					args += ', ' + as;
				}
				return Promise.all(depends).then(function(instances) {
					var fn;
					try {
						fn = new Function('_factory', 'return function(window, document, L' + args + ') {\n' + source + '\n}\n//# sourceURL=' + url);
						fn = fn()
					} catch (e) { L.raise('SyntaxError', '%s in %s', e.message, url); }
					var obj = fn.apply(window, [window, document, L].concat(instances));
					if (typeof obj == 'function' && obj.prototype instanceof Class)
						obj = new obj();
					classes[name] = obj;
					return obj;
				});
			});
			return loading[name];
		},

		moduleURL: function(name) {
			return '%s/%s.js'.format(this.env.base_url || this.env.resource, name.replace(/\./g, '/'));
		},

		/* Starts loading the modules a page will require, all at once: the
		 * server names them with what they require, so that require() finds
		 * them under way instead of asking for one level after the other. */
		preload: function(names) {
			for (var i = 0; i < (names || []).length; i++)
				if (classes[names[i]] == null && sources[names[i]] == null)
					sources[names[i]] = Request.get(this.moduleURL(names[i]), { cache: true });
		},

		resolveDefault: function(p, defval) {
			return Promise.resolve(p).catch(function() { return defval; });
		},

		url: function() {
			var parts = [];
			for (var i = 0; i < arguments.length; i++)
				if (/^(?:[a-zA-Z0-9_.%,;-]+\/)*[a-zA-Z0-9_.%,;-]+$/.test(arguments[i]))
					parts.push(arguments[i]);
			return this.env.scriptname + (parts.length ? '/' + parts.join('/') : '');
		},
		path: function(prefix, parts) {
			var url = [prefix || ''];
			for (var i = 0; i < parts.length; i++)
				if (/^(?:[a-zA-Z0-9_.%,;-]+\/)*[a-zA-Z0-9_.%,;-]+$/.test(parts[i]))
					url.push('/', parts[i]);
			if (url.length === 1) url.push('/');
			return url.join('');
		},
		resource: function() { return this.path(this.env.resource, Array.prototype.slice.call(arguments)); },
		media: function() { return this.path(this.env.media, Array.prototype.slice.call(arguments)); },
		location: function() { return this.path(this.env.scriptname, this.env.dispatchpath); },

		isObject: function(v) { return (v != null && typeof v == 'object'); },
		toArray: function(v) {
			if (v == null) return [];
			if (Array.isArray(v)) return v;
			if (typeof v == 'object') return [v];
			var s = String(v).trim();
			return s != '' ? s.split(/\s+/) : [];
		},
		sortedKeys: function(obj, key, sortmode) {
			if (obj == null || typeof obj != 'object') return [];
			return Object.keys(obj).map(function(e) {
				var v = (key != null) ? obj[e][key] : e;
				switch (sortmode) {
				case 'addr': v = (v != null) ? v.replace(/(?:^|[.:])([0-9a-fA-F]{1,4})/g, function(m0, m1) { return ('000' + m1.toLowerCase()).substr(-4); }) : null; break;
				case 'num': v = (v != null) ? +v : null; break;
				}
				return [e, v];
			}).filter(function(e) { return e[1] != null; }).sort(function(a, b) {
				if (a[1] < b[1]) return -1; if (a[1] > b[1]) return 1; return 0;
			}).map(function(e) { return e[0]; });
		},
		sortedArray: function(val) { return this.toArray(val).sort(); },
		hasSystemFeature: function() { return false; },
		get: function(url, args, cb) { return Request.get(this.url(url), { query: args }).then(function(res) { cb && cb(res.xhr, (function() { try { return res.json(); } catch (e) { return null; } })(), res.duration); }); },
		post: function(url, args, cb) {
			var fd = new FormData(); fd.append('token', this.env.token || '');
			for (var k in (args || {})) fd.append(k, args[k]);
			return Request.post(this.url(url), fd).then(function(res) { cb && cb(res.xhr, (function() { try { return res.json(); } catch (e) { return null; } })(), res.duration); });
		},
		halt: function() { return Poll.stop(); },
		run: function() { return Poll.start(); },
		fspath: function() { return Array.prototype.join.call(arguments, '/'); }
	});

	LuCI.prototype.varargs = Class.prototype.varargs;

	window.LuCI = LuCI;
	window._ = function(s) { return s; };
	window.N_ = function(n, s, p) { return n == 1 ? s : p; };

	/* String formatting: %s %d %i %f %.Nf %0Nd %x %X %t (duration) %h %q %% */
	String.prototype.format = function() {
		var args = arguments, idx = 0;
		var html_esc = [/&/g, '&#38;', /"/g, '&#34;', /'/g, '&#39;', /</g, '&#60;', />/g, '&#62;'];
		function esc(s, r) { s = String(s); for (var i = 0; i < r.length; i += 2) s = s.replace(r[i], r[i + 1]); return s; }
		return this.replace(/%(%|(-)?(0)?(\d+)?(?:\.(\d+))?([sdifxXtqhcbo]))/g, function(m, all, minus, zero, width, prec, type) {
			if (all === '%') return '%';
			var v = args[idx++], s;
			switch (type) {
			case 'b': s = (+v || 0).toString(2); break;
			case 'c': s = String.fromCharCode(+v || 0); break;
			case 'o': s = (+v || 0).toString(8); break;
			case 'd': case 'i': s = (~~(+v || 0)).toString(); break;
			case 'x': s = (+v || 0).toString(16); break;
			case 'X': s = (+v || 0).toString(16).toUpperCase(); break;
			case 'f': s = (prec != null) ? (+v || 0).toFixed(+prec) : String(+v || 0); break;
			case 'h': s = esc(v == null ? '' : v, html_esc); break;
			case 'q': s = JSON.stringify(v == null ? '' : String(v)); break;
			case 't':
				var t = +v || 0, td = Math.floor(t / 86400), th = Math.floor((t % 86400) / 3600),
				    tm = Math.floor((t % 3600) / 60), ts = t % 60;
				s = td > 0 ? '%dd %dh %dm %ds'.format(td, th, tm, ts)
				  : th > 0 ? '%dh %dm %ds'.format(th, tm, ts)
				  : tm > 0 ? '%dm %ds'.format(tm, ts) : '%ds'.format(ts);
				break;
			default: s = (v == null) ? '' : String(v);
			}
			if (prec != null && type === 's') s = s.substr(0, +prec);
			if (width && s.length < +width) {
				var pad = Array(+width - s.length + 1).join(zero && !minus ? '0' : ' ');
				if (minus) s = s + pad;
				else if (zero && s.charAt(0) === '-') s = '-' + pad + s.slice(1);
				else s = pad + s;
			}
			return s;
		});
	};
	String.prototype.nobr = function() { return this.replace(/[\s\n]+/g, '&#160;'); };

})(window, document);
