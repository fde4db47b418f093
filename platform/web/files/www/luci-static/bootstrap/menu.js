/* Plain theme: main menu and tabs from the menu tree. */
(function() {
	'use strict';
	document.addEventListener('luci-loaded', function() {
		if (!document.body.classList.contains('logged-in')) return;
		L.require('ui').then(function(ui) { return ui.menu.load().then(function(tree) { render(ui, tree); }); });
	});

	function render(ui, tree) {
		var path = (L.env.dispatchpath || []), menu = document.getElementById('mainmenu');
		var top = tree.children && tree.children[path[0] || 'admin'];
		if (!top) return;
		var ul = E('ul', { 'class': 'nav' });
		ui.menu.getChildren(top).forEach(function(group) {
			var kids = ui.menu.getChildren(group), li;
			if (kids.length) {
				li = E('li', { 'class': 'dropdown' + (path[1] == group.name ? ' active' : '') }, [E('span', { 'class': 'menu' }, group.title)]);
				var sub = E('ul', { 'class': 'dropdown-menu' });
				kids.forEach(function(k) {
					sub.appendChild(E('li', { 'class': (path[1] == group.name && path[2] == k.name) ? 'active' : '' },
						E('a', { 'href': L.url(path[0] || 'admin', group.name, k.name) }, k.title)));
				});
				li.appendChild(sub);
			} else {
				li = E('li', {}, E('a', { 'href': L.url(path[0] || 'admin', group.name) }, group.title));
			}
			ul.appendChild(li);
		});
		menu.appendChild(ul);
		menu.style.display = '';
		if (path.length >= 3 && top.children[path[1]] && top.children[path[1]].children[path[2]]) {
			var node = top.children[path[1]].children[path[2]], tabs = ui.menu.getChildren(node);
			if (tabs.length) {
				var tm = document.getElementById('tabmenu'), tul = E('ul', { 'class': 'cbi-tabmenu' });
				tabs.forEach(function(t) {
					tul.appendChild(E('li', { 'class': path[3] == t.name ? 'cbi-tab' : 'cbi-tab-disabled' },
						E('a', { 'href': L.url(path[0], path[1], path[2], t.name) }, t.title)));
				});
				tm.appendChild(tul);
				tm.style.display = '';
			}
		}
	}
})();
