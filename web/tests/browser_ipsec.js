// The IPsec pages in Chromium: add an instance, switch it to transport over
// a GRE interface with the live field conditions, Save & Apply, then the
// status boxes of the list and of the status overview.
'use strict';
const path = require('path');
const { flow } = require(path.join(process.env.WEB_TESTS, 'chromium.js'));

const [base, password, shots] = process.argv.slice(2);
const LIST = base + '/cgi-bin/luci/admin/services/vpn/ipsec';

flow(base, password, async (page, seen) => {
	await page.goto(LIST);
	await page.fill('input[name="cbi.cts.ipsec.remote.name"]', 'site1');
	await Promise.all([page.waitForNavigation(), page.click('.cbi-section-create input[type=submit]')]);
	seen.row = await page.innerText('tr[data-sid="site1"]');

	await page.goto(LIST + '/site1');
	const hidden = id => page.$eval(id, e => e.style.display == 'none');
	seen.bind_hidden_tunnel = await hidden('#cbi-ipsec-site1_c-bind_to');
	seen.subnet_hidden_tunnel = await hidden('#cbi-ipsec-site1_c-local_subnet');
	await page.selectOption('select[name="cbid.ipsec.site1_c.type"]', 'transport');
	seen.bind_hidden_transport = await hidden('#cbi-ipsec-site1_c-bind_to');
	seen.subnet_hidden_transport = await hidden('#cbi-ipsec-site1_c-local_subnet');
	seen.bind_choices = await page.$$eval('select[name="cbid.ipsec.site1_c.bind_to"] option', os => os.map(o => o.textContent));
	await page.selectOption('select[name="cbid.ipsec.site1_c.bind_to"]', 'gre1');
	await page.check('input[name="cbid.ipsec.site1.enabled"]');
	await Promise.all([page.waitForNavigation(), page.click('input[name="cbi.apply"]')]);
	seen.applied = await page.innerText('.cbi-map');

	await page.goto(LIST);
	await page.waitForFunction(() => /uptime/.test(document.getElementById('json_string').textContent),
		null, { timeout: 20000 });
	seen.list_box_html = await page.innerHTML('#json_string');
	await page.screenshot({ path: path.join(shots, 'ipsec-list.png'), fullPage: true });

	await page.goto(base + '/cgi-bin/luci/admin/status/overview');
	await page.waitForFunction(() => {
		const e = document.getElementById('json_string');
		return e && e.offsetParent !== null && /ESTABLISHED/.test(e.textContent);
	}, null, { timeout: 20000 });
	seen.overview_box_text = await page.innerText('#json_string');
	await page.waitForFunction(() => +(document.body.getAttribute('data-refreshes') || 0) >= 2, null, { timeout: 15000 });
	seen.indicator = await page.textContent('#indicators');
});
