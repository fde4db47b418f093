// The status overview of a router: waits until it shows COUNT modem boxes
// (with none: a few refreshes), prints what it saw as one JSON object.
// Usage: node browser_overview.js BASE PASSWORD HELPERS COUNT SHOT
'use strict';
const [base, password, helpers, count, shot] = process.argv.slice(2);
const { flow } = require(helpers);
const { overview } = require('./statuspage.js');

flow(base, password, async (page, seen) => {
	await page.goto(base + '/cgi-bin/luci/admin/status/overview');
	await page.waitForFunction(() => document.querySelector('div.includes') && document.querySelector('div.includes').style.display !== 'none', null, { timeout: 20000 });
	if (+count)
		await page.waitForFunction(n => document.querySelectorAll('.network-status-table .ifacebox').length == n, +count, { timeout: 40000 });
	else
		await new Promise(r => setTimeout(r, 12000));
	seen.overview = await overview(page);
	await page.screenshot({ path: shot, fullPage: true });
});
