'use strict';
'require baseclass';

/*
 * Browser-side checks of datatype expressions, for the types this side
 * knows. An expression that uses any other type (also inside or(), and() or
 * list()) compiles to null: such a field is checked by the server only.
 */
var validators = {
	'integer': function(v) { return /^-?[0-9]+$/.test(v); },
	'uinteger': function(v) { return /^[0-9]+$/.test(v); },
	'float': function(v) { return !isNaN(parseFloat(v)) && isFinite(v); },
	'port': function(v) { return /^[0-9]+$/.test(v) && +v <= 65535; },
	'range': function(v, min, max) { return !isNaN(+v) && v !== '' && +v >= min && +v <= max; },
	'min': function(v, min) { return !isNaN(+v) && v !== '' && +v >= min; },
	'max': function(v, max) { return !isNaN(+v) && v !== '' && +v <= max; },
	'minlength': function(v, n) { return String(v).length >= n; },
	'maxlength': function(v, n) { return String(v).length <= n; },
	'ip4addr': function(v) {
		var m = String(v).match(/^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})(?:\/(\d{1,2}|\d+\.\d+\.\d+\.\d+))?$/);
		return !!m && [m[1], m[2], m[3], m[4]].every(function(x) { return +x <= 255; }) && (m[5] == null || m[5].indexOf('.') > -1 || +m[5] <= 32);
	},
	'ip6addr': function(v) { return /^[0-9a-fA-F:.]+(\/\d{1,3})?$/.test(v) && String(v).indexOf(':') > -1; },
	'ipaddr': function(v) { return validators.ip4addr(v) || validators.ip6addr(v); },
	'hostname': function(v) {
		v = String(v);
		if (!v.length || v.length > 253) return false;
		return /^[a-zA-Z_]+$/.test(v) || (/^[a-zA-Z0-9_][a-zA-Z0-9_.-]*[a-zA-Z0-9]$/.test(v) && /[^0-9.]/.test(v));
	},
	'host': function(v) { return validators.hostname(v) || validators.ipaddr(v); },
	'uciname': function(v) { return /^[a-zA-Z0-9_]+$/.test(v); },
	'string': function() { return true; }
};

/* The check of a datatype expression, or null when the expression uses a
 * type this side does not know: such a field is checked by the server only. */
function compileType(expr) {
	var m = String(expr).match(/^\s*([a-zA-Z0-9_]+)\s*(?:\((.*)\))?\s*$/);
	if (!m) return null;
	var name = m[1], args = m[2] != null ? m[2] : null;
	if (name == 'list' || name == 'or' || name == 'and') {
		var parts = [], depth = 0, cur = '';
		for (var i = 0; args != null && i < args.length; i++) {
			var c = args.charAt(i);
			if (c == '(') depth++;
			if (c == ')') depth--;
			if (c == ',' && depth == 0) { parts.push(cur); cur = ''; } else cur += c;
		}
		if (cur !== '') parts.push(cur);
		var subs = parts.map(compileType);
		if (subs.some(function(s) { return s == null; })) return null;
		if (name == 'list') return function(v) { return String(v).split(/\s+/).every(function(t) { return t === '' || subs[0](t); }); };
		if (name == 'or') return function(v) { return subs.some(function(s) { return s(v); }); };
		return function(v) { return subs.every(function(s) { return s(v); }); };
	}
	if (!validators.hasOwnProperty(name)) return null;
	var list = args != null && args !== '' ? args.split(',').map(function(a) {
		a = a.trim();
		var q = a.match(/^'(.*)'$|^"(.*)"$/);
		return q ? (q[1] != null ? q[1] : q[2]) : +a;
	}) : [];
	return function(v) { return validators[name].apply(null, [v].concat(list)); };
}

return baseclass.extend({
	types: validators,
	compile: compileType,
	check: function(expr, value) { var c = compileType(expr); return c ? c(value) : null; }
});
