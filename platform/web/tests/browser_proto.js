// An interface's settings dialog with the fields of its protocol handler.
// Usage: node browser_proto.js BASE PASSWORD SHOT
'use strict';
const { flow } = require('./chromium.js');

const [base, password, shot] = process.argv.slice(2);

const sel = '#modal_overlay [data-field=roaming] select';

flow(base, password, async (page, seen) => {
	await page.goto(base + '/cgi-bin/luci/admin/network/network');
	await page.waitForSelector('#iface-list tr[data-name=LTE2]');
	seen.proto_label = await page.textContent('#iface-list tr[data-name=LTE1] td');
	await page.click('#iface-list tr[data-name=LTE2] .cbi-button-edit');
	await page.waitForSelector(sel);
	seen.lte2 = await page.inputValue(sel);
	await page.click('#modal_overlay button:has-text("Dismiss")');
	await page.click('#iface-list tr[data-name=LTE1] .cbi-button-edit');
	await page.waitForSelector(sel);
	seen.lte1 = await page.inputValue(sel);
	seen.labels = await page.$$eval(sel + ' option', os => os.map(o => o.textContent));
	await page.screenshot({ path: shot, fullPage: true });
	await Promise.all([page.waitForNavigation(), page.click('#edit-save')]);
	await page.waitForSelector('#iface-list tr[data-name=LTE1]');
	await Promise.all([page.waitForNavigation(), page.click('.cbi-page-actions .cbi-button-apply')]);
});
