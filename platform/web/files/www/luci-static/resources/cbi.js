/*
 * Behaviour of the server-rendered form pages: field conditions shown and
 * hidden live (hidden fields are disabled, so they are not submitted), tab
 * switching, dynamic lists, and a polling helper for status boxes.
 */
(function() {
	'use strict';

	function fieldValue(form, name) {
		var els = form.querySelectorAll('[name="' + name.replace(/"/g, '\\"') + '"]');
		var vals = [];
		for (var i = 0; i < els.length; i++) {
			var e = els[i];
			if (e.disabled) continue;
			if (e.type == 'checkbox') { if (e.checked) vals.push(e.value); else if (els.length == 1) vals.push('0'); }
			else if (e.type == 'radio') { if (e.checked) vals.push(e.value); }
			else if (e.tagName == 'SELECT' && e.multiple) { for (var j = 0; j < e.options.length; j++) if (e.options[j].selected) vals.push(e.options[j].value); }
			else vals.push(e.value);
		}
		return vals;
	}

	function depsMet(form, node, prefix) {
		var deps = JSON.parse(node.getAttribute('data-depends'));
		for (var i = 0; i < deps.length; i++) {
			var ok = true;
			for (var opt in deps[i]) {
				var want = deps[i][opt], cbid = prefix + opt, holder = document.getElementById('cbi-' + cbid.replace(/^cbid\./, '').replace(/\./g, '-'));
				if (holder && holder.getAttribute('data-hidden') == '1') { ok = false; break; }
				var vals = fieldValue(form, cbid), cb = form.querySelector('[name="cbi.cbe.' + cbid.replace(/^cbid\./, '') + '"]');
				var v = vals.length ? vals.join(' ') : null;
				if (want === true ? (v == null || v === '') : String(v == null ? '' : v) !== String(want)) { ok = false; break; }
			}
			if (ok) return true;
		}
		return false;
	}

	function cbi_d_update() {
		var form = document.getElementById('cbi-form') || document.forms[0];
		if (!form) return;
		var changed = true, rounds = 0;
		while (changed && rounds++ < 10) {
			changed = false;
			var nodes = form.querySelectorAll('[data-depends]');
			for (var i = 0; i < nodes.length; i++) {
				var n = nodes[i], m = n.id.match(/^cbi-(.+)-([^-]+)-([^-]+)$/);
				var prefix = m ? 'cbid.' + m[1] + '.' + m[2] + '.' : '';
				var show = depsMet(form, n, prefix), was = n.getAttribute('data-hidden') != '1';
				if (show != was) {
					changed = true;
					n.style.display = show ? '' : 'none';
					n.setAttribute('data-hidden', show ? '0' : '1');
					var inputs = n.querySelectorAll('input, select, textarea');
					for (var j = 0; j < inputs.length; j++) inputs[j].disabled = !show;
				}
			}
		}
	}

	function cbi_tabs_init() {
		var menus = document.querySelectorAll('ul.cbi-tabmenu');
		for (var i = 0; i < menus.length; i++) (function(menu) {
			var items = menu.querySelectorAll('li[data-tab]');
			for (var j = 0; j < items.length; j++) items[j].addEventListener('click', function(ev) {
				ev.preventDefault();
				var tab = this.getAttribute('data-tab'), sect = menu.getAttribute('data-section');
				for (var k = 0; k < items.length; k++)
					items[k].className = (items[k].getAttribute('data-tab') == tab) ? 'cbi-tab' : 'cbi-tab-disabled';
				var conts = menu.parentNode.querySelectorAll('.cbi-tabcontainer');
				for (var k2 = 0; k2 < conts.length; k2++)
					if (conts[k2].id.indexOf('container.' + sect + '.') == 0)
						conts[k2].style.display = (conts[k2].getAttribute('data-tab') == tab) ? '' : 'none';
			});
		})(menus[i]);
	}

	window.cbi_dynlist_add = function(btn) {
		var item = btn.parentNode, clone = item.cloneNode(true);
		var input = clone.querySelector('input');
		input.value = '';
		item.className = 'item';
		btn.textContent = '×';
		btn.className = 'cbi-button cbi-button-remove';
		btn.setAttribute('onclick', 'cbi_dynlist_remove(this)');
		item.parentNode.appendChild(clone);
		input.focus();
	};
	window.cbi_dynlist_remove = function(btn) { btn.parentNode.parentNode.removeChild(btn.parentNode); };
	window.cbi_validate_reset = function() { window.setTimeout(cbi_d_update, 100); return true; };

	/* Inputs with a data-type are marked invalid while typing; types the
	 * browser does not know leave the check to the server. */
	function cbi_validate_init() {
		if (!window.L) return;
		L.require('validation').then(function(v) {
			var inputs = document.querySelectorAll('input[data-type]');
			for (var i = 0; i < inputs.length; i++) (function(input) {
				var check = v.compile(input.getAttribute('data-type'));
				if (!check) return;
				var run = function() {
					var ok = input.value === '' || input.disabled || check(input.value);
					input.classList.toggle('cbi-input-invalid', !ok);
				};
				input.addEventListener('input', run);
				input.addEventListener('blur', run);
				run();
			})(inputs[i]);
		});
	}

	window.cbi_init = function() {
		cbi_tabs_init();
		cbi_validate_init();
		cbi_d_update();
		document.addEventListener('change', cbi_d_update);
		document.addEventListener('input', cbi_d_update);
	};

	/* XHR.poll(interval, url, data, callback): status boxes on form pages */
	window.XHR = function() {};
	window.XHR.poll = function(interval, url, data, callback) {
		if (isNaN(interval) || interval < 1) interval = (window.L && L.env.pollinterval) || 5;
		var run = function() {
			var q = '';
			for (var k in (data || {})) q += (q ? '&' : '?') + encodeURIComponent(k) + '=' + encodeURIComponent(data[k]);
			var xhr = new XMLHttpRequest();
			xhr.open('GET', url + q, true);
			xhr.onload = function() {
				var json = null;
				try { json = JSON.parse(xhr.responseText); } catch (e) {}
				callback(xhr, json);
			};
			xhr.send();
		};
		if (window.L && L.Poll) {
			L.Poll.add(function() { return new Promise(function(resolve) { run(); resolve(); }); }, interval);
			L.Poll.start();
		} else {
			run();
			window.setInterval(run, interval * 1000);
		}
	};
	window.XHR.halt = function() { if (window.L) L.Poll.stop(); };
	window.XHR.run = function() { if (window.L) L.Poll.start(); };
})();
