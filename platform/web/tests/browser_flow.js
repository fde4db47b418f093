// Drives Debian's chromium through the web interface and prints what it saw
// as one JSON object; the Python test asserts on it.
// Usage: node browser_flow.js BASE_URL PASSWORD ARTEFACT_DIR
'use strict';
const { launch } = require('./chromium.js');
const path = require('path');
const fs = require('fs');

const [base, password, outdir] = process.argv.slice(2);
const seen = { errors: [] };

async function shot(page, name) {
	const p = path.join(outdir, name);
	await page.screenshot({ path: p, fullPage: true });
	seen[name] = p;
}

(async () => {
	fs.mkdirSync(outdir, { recursive: true });
	const browser = await launch();
	const page = browser.page;
	try {
		page.on('pageerror', e => seen.errors.push(String(e)));
		// the login page answers 403 by design; failed loads show up as errors of their own
		page.on('console', m => { if (m.type() === 'error' && !/^Failed to load resource/.test(m.text())) seen.errors.push(m.text()); });
		page.on('response', r => { if (r.status() >= 400 && !/\/cgi-bin\/luci\/?$|favicon/.test(r.url())) seen.errors.push(r.status() + ' ' + r.url()); });

		// log in
		await page.goto(base + '/cgi-bin/luci/');
		seen.login_form = await page.isVisible('input[name=luci_password]');
		await shot(page, 'login.png');
		await page.fill('input[name=luci_password]', password);
		await Promise.all([page.waitForNavigation(), page.click('input[type=submit]')]);

		// status overview: sections appear and refresh; until the page has
		// loaded (the header's pending changes shown too) its bus calls go
		// out in one relay request
		const relayCalls = b => Array.isArray(b) ? b.map(c => c.params[1] + '.' + c.params[2]) : [b && b.params[1] + '.' + b.params[2]];
		const isRelay = r => /\/ubus\/?$/.test(new URL(r.url()).pathname);
		const first = [];
		const onFirst = r => { if (isRelay(r)) first.push(relayCalls(JSON.parse(r.postData() || 'null'))); };
		page.on('request', onFirst);
		await page.goto(base + '/cgi-bin/luci/admin/status/overview');
		await page.waitForFunction(() => +(document.body.getAttribute('data-refreshes') || 0) >= 1, null, { timeout: 15000 });
		await page.waitForTimeout(500);
		page.off('request', onFirst);
		seen.first_relay = first;
		const t0 = Date.now();
		seen.first_text = await page.textContent('#view');
		await page.waitForFunction(() => +(document.body.getAttribute('data-refreshes') || 0) >= 2, null, { timeout: 15000 });
		seen.refresh_ms = Date.now() - t0;
		// a refresh once the page's own loading is over: its bus calls go
		// out in one relay request
		const relay = [];
		const onRequest = r => { if (isRelay(r)) relay.push(JSON.parse(r.postData() || 'null')); };
		page.on('request', onRequest);
		await page.waitForFunction(() => +(document.body.getAttribute('data-refreshes') || 0) >= 3, null, { timeout: 15000 });
		page.off('request', onRequest);
		seen.refresh_relay = relay.map(relayCalls);
		seen.overview_text = await page.textContent('#view');
		seen.sections = await page.$$eval('#view .cbi-section', els => els.filter(e => e.style.display !== 'none').map(e => (e.querySelector('h3') || {}).textContent));
		seen.includes_visible = await page.$eval('div.includes', e => e.style.display !== 'none');
		seen.indicator = await page.textContent('#indicators');
		seen.menu = await page.textContent('#mainmenu');
		await shot(page, 'overview.png');

		// the runtime's helpers on a loaded page
		seen.runtime = await page.evaluate(async () => {
			const ui = await L.require('ui');
			const r = {};
			r.ping_self = await ui.pingDevice('http', location.host).then(() => true, () => false);
			r.ping_dead = await ui.pingDevice('http', '127.0.0.1:1').then(() => true, () => false);
			r.format = '%s|%d|%.2f|%05d|%t|%h'.format('a', 3.7, 1.234, 42, 90061, '<b>');
			const el = E('div', { 'class': 'x' }, ['<i>text</i>', E('span', {}, 'y')]);
			r.elem = el.innerHTML;
			r.resolved = await L.resolveDefault(Promise.reject(new Error('x')), 'fallback');
			const rpc = await L.require('rpc');
			r.denied = await L.resolveDefault(rpc.declare({ object: 'nosuch', method: 'call' })(), 'refused');
			const v = await L.require('validation');
			r.unknown_type = v.compile("or(ipaddr,fieldvalidation('^[a-z]+$',0))");
			r.known_types = [v.check('list(ip4addr)', '1.2.3.4 10.0.0.1'), v.check('range(1,5)', '6'), v.check('hostname', '1.2.3.4')];
			return r;
		});
		// the Auto Refresh switch stops and restarts polling
		await page.click('#indicators [data-indicator=poll-status]');
		seen.indicator_off = await page.textContent('#indicators');
		await page.click('#indicators [data-indicator=poll-status]');
		seen.indicator_on = await page.textContent('#indicators');

		// a form page: Save leaves a pending change with its indicator
		await page.goto(base + '/cgi-bin/luci/admin/system/system');
		await page.fill('input[name$=".description"]', 'saved first');
		await Promise.all([page.waitForNavigation(), page.click('input.cbi-button-save')]);
		await page.waitForSelector('#indicators [data-indicator=uci-changes]', { timeout: 5000 });
		seen.changes_indicator = await page.textContent('#indicators [data-indicator=uci-changes]');

		// change a value, Save & Apply
		await page.goto(base + '/cgi-bin/luci/admin/system/system');
		const host = await page.$('input[name$=".hostname"]');
		seen.hostname_before = await host.inputValue();
		// live condition: the port field shows only with a log server
		await page.click('li[data-tab=logging] a');
		const port = 'div[id$="-log_port"]';
		seen.port_hidden_before = !(await page.isVisible(port));
		await page.fill('input[name$=".log_ip"]', '10.0.0.9');
		seen.port_visible_after = await page.isVisible(port);
		await page.click('li[data-tab=general] a');
		await host.fill('-bad');
		seen.invalid_while_typing = await host.evaluate(e => e.classList.contains('cbi-input-invalid'));
		await host.fill('browser-host');
		seen.valid_after = !(await host.evaluate(e => e.classList.contains('cbi-input-invalid')));
		await page.selectOption('select[name$=".zonename"]', 'Europe/Berlin');
		await shot(page, 'form.png');
		await Promise.all([page.waitForNavigation(), page.click('input[name="cbi.apply"]')]);
		seen.applied_text = await page.textContent('.cbi-map');
		seen.hostname_after = await page.inputValue('input[name$=".hostname"]');
		await shot(page, 'applied.png');

		// the overview's clock in the zone chosen above (the system service
		// takes the applied package a moment later)
		await page.waitForTimeout(2000);
		await page.goto(base + '/cgi-bin/luci/admin/status/overview');
		await page.waitForFunction(() => +(document.body.getAttribute('data-refreshes') || 0) >= 1, null, { timeout: 15000 });
		seen.local_time = await page.$$eval('#view tr', rows => rows.map(r => Array.from(r.cells).map(c => c.textContent))
			.filter(c => c[0] == 'Local Time').map(c => c[1])[0]);

		// a script view on bus and configuration calls
		await page.goto(base + '/cgi-bin/luci/admin/network/network');
		await page.waitForSelector('#iface-list tr[data-name=lan]', { timeout: 10000 });
		seen.interfaces = await page.$$eval('#iface-list tr[data-name]', rows => rows.map(r => r.getAttribute('data-name')));
		seen.lan_text = await page.textContent('#iface-list tr[data-name=lan]');
		await shot(page, 'interfaces.png');
	} catch (e) {
		seen.exception = String(e && e.stack || e);
	} finally {
		await browser.close();
	}
	process.stdout.write(JSON.stringify(seen) + '\n');
})();
