// A form built in the browser (form.js): live condition, a refused invalid
// value, then Save & Apply. Usage: node browser_jsform.js BASE PASSWORD SHOT
'use strict';
const { flow } = require('./chromium.js');

const [base, password, shot] = process.argv.slice(2);

flow(base, password, async (page, seen) => {
	const url = base + '/cgi-bin/luci/admin/system/jsform';
	await page.goto(url);
	const field = n => `#view [data-field=${n}] [data-widget]`;
	await page.waitForSelector(field('hostname'));
	seen.hostname = await page.inputValue(field('hostname'));
	seen.level = await page.inputValue(field('conloglevel'));
	seen.lang = await page.inputValue(field('_lang'));
	seen.port_hidden = !(await page.isVisible(field('log_port')));
	await page.fill(field('log_ip'), '10.1.1.1');
	seen.port_shown = await page.isVisible(field('log_port'));
	await page.fill(field('hostname'), 'bad-');
	seen.invalid_marked = await page.$eval(field('hostname'), e => e.classList.contains('cbi-input-invalid'));
	await page.click('.cbi-page-actions .cbi-button-apply');
	await page.waitForSelector('.alert-message.error', { timeout: 5000 });
	seen.error_text = await page.textContent('.alert-message.error');
	await page.fill(field('hostname'), 'js-host');
	await page.fill(field('log_port'), '5514');
	await page.check(field('ttylogin'));
	await page.fill(field('_lang'), 'en');
	await Promise.all([page.waitForNavigation(), page.click('.cbi-page-actions .cbi-button-apply')]);
	await page.waitForSelector(field('hostname'));
	seen.hostname_after = await page.inputValue(field('hostname'));
	await page.screenshot({ path: shot, fullPage: true });
});
