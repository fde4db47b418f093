'use strict';
'require view';
'require dom';
'require poll';
'require fs';

/*
 * Status overview: one section per status include (view/status/include/*.js,
 * in file-name order). Every refresh runs load() and render() of all
 * includes; a section stays hidden until its include first renders content,
 * and keeps its last content when render() returns nothing. The server-side
 * includes below stay hidden until the first refresh has completed.
 */
function invokeIncludesLoad(includes) {
	var tasks = [], has_load = false;
	for (var i = 0; i < includes.length; i++) {
		if (typeof includes[i].load == 'function') {
			tasks.push(Promise.resolve(includes[i].load()).catch(L.bind(function() {
				this.failed = true;
			}, includes[i])));
			has_load = true;
		} else {
			tasks.push(null);
		}
	}
	return has_load ? Promise.all(tasks) : Promise.resolve(null);
}

function startPolling(includes, containers) {
	var step = function() {
		return invokeIncludesLoad(includes).then(function(results) {
			for (var i = 0; i < includes.length; i++) {
				var content = null;
				if (includes[i].failed) continue;
				if (typeof includes[i].render == 'function')
					content = includes[i].render(results ? results[i] : null);
				else if (includes[i].content != null)
					content = includes[i].content;
				if (content != null) {
					containers[i].parentNode.style.display = '';
					containers[i].parentNode.classList.add('fade-in');
					dom.content(containers[i], content);
				}
			}
			var ssi = document.querySelector('div.includes');
			if (ssi) {
				ssi.style.display = '';
				ssi.classList.add('fade-in');
			}
			document.body.setAttribute('data-refreshes', String(+(document.body.getAttribute('data-refreshes') || 0) + 1));
		});
	};
	// the first refresh is this one; the next ones follow at the poll interval
	return step().then(function() {
		window.setTimeout(function() { poll.add(step); poll.start(); }, (L.env.pollinterval || 5) * 1000);
	});
}

return view.extend({
	load: function() {
		// the page names the includes; else they are listed from here
		var names = Array.isArray(L.env.statusIncludes) ? Promise.resolve(L.env.statusIncludes) :
			L.resolveDefault(fs.list('/www' + L.resource('view/status/include')), []).then(function(entries) {
				return entries.filter(function(e) {
					return (e.type == 'file' && e.name.match(/\.js$/));
				}).map(function(e) {
					return 'view.status.include.' + e.name.replace(/\.js$/, '');
				});
			});
		return names.then(function(list) {
			return Promise.all(list.slice().sort().map(function(n) { return L.require(n); }));
		});
	},

	render: function(includes) {
		var rv = E([]), containers = [];
		for (var i = 0; i < includes.length; i++) {
			var title = null;
			if (includes[i].title != null) title = includes[i].title;
			else title = String(includes[i]).replace(/^\[ViewStatusInclude\d+_(.+)Class\]$/, function(m, n) { return n.replace(/(^|_)(.)/g, function(m, s, c) { return (s ? ' ' : '') + c.toUpperCase(); }); });
			var container = E('div');
			rv.appendChild(E('div', { 'class': 'cbi-section', 'style': 'display:none' }, [
				title != '' ? E('h3', {}, title) : '',
				container
			]));
			containers.push(container);
		}
		return startPolling(includes, containers).then(function() { return rv; });
	},

	handleSaveApply: null,
	handleSave: null,
	handleReset: null
});
