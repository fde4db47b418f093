// What the status overview shows: the visible sections' headings, the
// System rows and the Cellular Networks boxes with their item lists.
'use strict';

async function overview(page) {
	return page.evaluate(() => {
		const out = { sections: [], system: [], boxes: [] };
		document.querySelectorAll('#view .cbi-section').forEach(s => {
			if (s.style.display !== 'none') out.sections.push((s.querySelector('h3') || {}).textContent);
		});
		const items = node => Array.from(node.querySelectorAll(':scope > span.nowrap')).map(sp => {
			const label = sp.querySelector('strong').textContent;
			return [label, sp.textContent.slice(label.length)];
		});
		const sys = Array.from(document.querySelectorAll('#view .cbi-section')).find(s => (s.querySelector('h3') || {}).textContent == 'System');
		if (sys) out.system = Array.from(sys.querySelectorAll('tr')).map(tr => Array.from(tr.cells).map(c => c.textContent));
		const cell = Array.from(document.querySelectorAll('#view .cbi-section')).find(s => (s.querySelector('h3') || {}).textContent == 'Cellular Networks');
		if (cell) {
			out.cellularVisible = cell.style.display !== 'none';
			const row = cell.querySelector('.network-status-table');
			out.flex = row ? getComputedStyle(row).display + ' ' + getComputedStyle(row).flexWrap : null;
			cell.querySelectorAll('.ifacebox').forEach(box => {
				const head = box.querySelector('.ifacebox-head'), img = box.querySelector('.ifacebadge img');
				out.boxes.push({
					head: head.textContent, headBold: !!head.querySelector('strong'), headClass: head.className, headAlign: getComputedStyle(head).textAlign,
					body: items(box.querySelector('.ifacebox-body')),
					icon: img.getAttribute('src').replace(/^.*\//, ''), tooltip: img.title,
					badge: items(box.querySelector('.ifacebadge > span'))
				});
			});
		}
		return out;
	});
}

module.exports = { overview };
