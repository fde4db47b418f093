// The watchdog rule page in Chromium: a rule added on the list, the
// interval select following the action select, the conditions of the
// modem and packet size fields, and the page saved as shown.
// Usage: node browser_pages.js BASE PASSWORD ARTEFACTS HELPERS
'use strict';
const path = require('path');
const [base, password, artefacts, helpers] = process.argv.slice(2);
const { flow } = require(helpers);

const RULES = base + '/cgi-bin/luci/admin/services/auto-reboot/ping-reboot';

flow(base, password, async (page, seen) => {
	await page.goto(RULES);
	await Promise.all([page.waitForNavigation(), page.click('input[name^="cbi.cts.ping_reboot.ping_reboot."]')]);
	const sid = await page.getAttribute('tr.cbi-section-table-row', 'data-sid');
	seen.sid = sid;
	await Promise.all([page.waitForNavigation(), page.click('tr[data-sid="' + sid + '"] .cbi-button-edit')]);
	const f = 'cbid.ping_reboot.' + sid + '.';
	const interval = async () => page.$eval('select[name="' + f + 'time"]', s => ({
		value: s.value,
		hidden: Array.from(s.options).filter(o => o.hidden).map(o => o.value)
	}));
	const shown = async (opt) => page.$eval('[id="cbi-ping_reboot-' + sid + '-' + opt + '"]',
		e => getComputedStyle(e).display !== 'none');
	seen.initial = await interval();
	seen.modemShownAtStart = await shown('modem');
	await page.selectOption('select[name="' + f + 'action"]', '2');
	seen.modemShownForModemReboot = await shown('modem');
	seen.afterModem = await interval();
	await page.selectOption('select[name="' + f + 'time"]', '2');
	await page.selectOption('select[name="' + f + 'action"]', '1');
	seen.backToDevice = await interval();
	await page.selectOption('select[name="' + f + 'action"]', '2');
	seen.modemAgain = await interval();
	await page.selectOption('select[name="' + f + 'type"]', 'wget');
	seen.packetShownForWget = await shown('packet_size');
	await page.screenshot({ path: path.join(artefacts, 'rule-page.png'), fullPage: true });
	// a fresh page, saved as the browser shows it
	await page.goto(RULES + '/' + sid);
	await Promise.all([page.waitForNavigation(), page.click('.cbi-button-save')]);
	seen.savedPage = await page.$eval('body', b => b.innerText.includes('Changes have been saved.'));
});
