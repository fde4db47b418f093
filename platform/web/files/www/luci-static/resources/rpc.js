'use strict';
'require baseclass';
'require request';

/*
 * Bus calls through the web server's relay. Calls made in the same tick go
 * out as one JSON-RPC batch; a call that fails (status, access, transport)
 * rejects its promise, so L.resolveDefault() turns it into a default.
 */
var rpcRequestID = 1,
    rpcSessionID = L.env.sessionid || '00000000000000000000000000000000',
    rpcBaseURL = L.env.ubuspath || '/ubus/',
    rpcInterceptorFns = [],
    pending = null;

var errors = {
	1: 'Invalid command', 2: 'Invalid argument', 3: 'Method not found', 4: 'Resource not found',
	5: 'No data received', 6: 'Permission denied', 7: 'Request timeout', 8: 'Not supported',
	9: 'Unspecified error', 10: 'Connection lost'
};

function flush() {
	var batch = pending;
	if (!batch) return;
	pending = null;
	var body = batch.map(function(e) { return e.msg; });
	request.post(rpcBaseURL, body, { timeout: (L.env.rpctimeout || 20) * 1000 }).then(function(res) {
		var replies;
		try { replies = res.json(); } catch (e) { replies = null; }
		if (!Array.isArray(replies)) replies = [replies];
		batch.forEach(function(e, i) {
			var r = replies.filter(function(x) { return x && x.id === e.msg.id; })[0] || replies[i];
			e.cb(r, res);
		});
	}).catch(function(err) {
		batch.forEach(function(e) { e.reject(err); });
	});
}

function call(msg, resolve, reject, cb) {
	if (!pending) { pending = []; window.setTimeout(flush, 0); }
	pending.push({ msg: msg, cb: cb, reject: reject });
}

return baseclass.extend({
	list: function() {
		var params = [rpcSessionID].concat(Array.prototype.slice.call(arguments));
		var msg = { jsonrpc: '2.0', id: rpcRequestID++, method: 'list', params: params };
		return new Promise(function(resolve, reject) {
			call(msg, resolve, reject, function(r) {
				if (!r || r.error) reject(new Error(r && r.error ? r.error.message : 'No reply'));
				else resolve(r.result);
			});
		});
	},

	declare: function(options) {
		return Function.prototype.bind.call(function(rpc, options) {
			var args = this.varargs(arguments, 2);
			return new Promise(function(resolve, reject) {
				var p_off = 0, params = {};
				if (Array.isArray(options.params))
					for (p_off = 0; p_off < options.params.length; p_off++)
						params[options.params[p_off]] = args[p_off];
				var req = { jsonrpc: '2.0', id: rpcRequestID++, method: 'call',
				            params: [rpcSessionID, options.object, options.method, params] };
				call(req, resolve, reject, function(r, res) {
					var ret;
					if (!r || typeof r != 'object') return reject(new Error('RPC call to %s/%s failed with HTTP error %d'.format(options.object, options.method, res.status)));
					if (r.error) {
						var e = new Error('RPC call to %s/%s failed with error %d: %s'.format(options.object, options.method, r.error.code, r.error.message));
						e.code = r.error.code;
						return reject(e);
					}
					if (!Array.isArray(r.result) || r.result[0] !== 0) {
						var code = Array.isArray(r.result) ? r.result[0] : 9;
						var e2 = new Error('RPC call to %s/%s failed with ubus code %d: %s'.format(options.object, options.method, code, errors[code] || 'Unknown'));
						e2.code = code;
						if (options.reject !== false) return reject(e2);
						return resolve(code);
					}
					ret = r.result[1];
					if (options.expect) {
						for (var key in options.expect) {
							if (ret != null && key != '') ret = ret[key];
							if (ret == null || typeof ret != typeof options.expect[key] ||
							    Array.isArray(options.expect[key]) != Array.isArray(ret))
								ret = options.expect[key];
							break;
						}
					}
					if (ret == null) ret = {};
					if (typeof options.filter == 'function')
						ret = options.filter(ret, args.slice(0, p_off), args.slice(p_off));
					resolve(ret);
				});
			});
		}, this, this, options);
	},

	/* Sends the calls made so far now instead of at the end of this tick,
	 * for a caller that knows it has made all of a batch's calls. */
	flush: function() { flush(); },

	getSessionID: function() { return rpcSessionID; },
	setSessionID: function(sid) { rpcSessionID = sid; },
	getBaseURL: function() { return rpcBaseURL; },
	setBaseURL: function(url) { rpcBaseURL = url; },
	getStatusText: function(code) { return errors[code] || 'Unknown error'; },
	addInterceptor: function(fn) { rpcInterceptorFns.push(fn); return fn; },
	removeInterceptor: function(fn) { rpcInterceptorFns = rpcInterceptorFns.filter(function(f) { return f !== fn; }); }
});
