// The status overview of a router: waits until it shows COUNT modem boxes
// filled by the modems' replies
// (with none: a few refreshes), prints what it saw as one JSON object.
// Usage: node browser_overview.js BASE PASSWORD HELPERS COUNT SHOT
'use strict';
const [base, password, helpers, count, shot] = process.argv.slice(2);
const { flow } = require(helpers);
const { overview } = require('./statuspage.js');

flow(base, password, async (page, seen) => {
	await page.goto(base + '/cgi-bin/luci/admin/status/overview');
	await page.waitForFunction(() => document.querySelector('div.includes') && document.querySelector('div.includes').style.display !== 'none', null, { timeout: 20000 });
	// boxes appear with the empty entries of modems not queried yet; wait
	// for the first replies (an IMEI in every box)
	if (+count)
		await page.waitForFunction(n => {
			const boxes = Array.from(document.querySelectorAll('.network-status-table .ifacebox'));
			return boxes.length == n && boxes.every(b => Array.from(b.querySelectorAll('.ifacebadge span.nowrap')).some(sp =>
				sp.querySelector('strong').textContent == 'IMEI: ' && sp.textContent.length > 'IMEI: '.length));
		}, +count, { timeout: 60000 });
	else
		await new Promise(r => setTimeout(r, 12000));
	seen.overview = await overview(page);
	await page.screenshot({ path: shot, fullPage: true });
});
