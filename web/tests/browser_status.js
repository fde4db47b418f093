// The status overview's System and Cellular Networks sections, the QMI
// interface dialog and the flash page's wait after a reset, in Debian's chromium against
// the sandboxed server. Fixtures are swapped inside the sandbox with the
// command given as SANDBOX_CMD (a JSON argument vector that takes one shell
// command). Prints what it saw as one JSON object.
// Usage: node browser_status.js BASE PASSWORD ARTEFACT_DIR HELPERS SANDBOX_CMD FIXTURES_JSON
'use strict';
const path = require('path');
const { execFileSync } = require('child_process');

const [base, password, outdir, helpers, sandboxCmd, fixturesJson] = process.argv.slice(2);
const { launch, login } = require(helpers);
const { overview } = require('./statuspage.js');
const { routeProbes } = require('./probes.js');
const fixtures = JSON.parse(fixturesJson);
const seen = { errors: [], status: {}, flash: {} };
const wait = ms => new Promise(r => setTimeout(r, ms));
const own = new URL(base).host;

function sh(cmd) {
	const argv = JSON.parse(sandboxCmd);
	return execFileSync(argv[0], argv.slice(1).concat([cmd]), { encoding: 'utf8' });
}

// the cellular fixture as the bus stand-in answers it: {"message": TEXT}
function setCellular(name) {
	if (name === null) return sh('rm -f /tmp/cellular.json');
	const b64 = Buffer.from(JSON.stringify({ message: fixtures[name] })).toString('base64');
	sh("echo '" + b64 + "' | base64 -d > /tmp/cellular.json");
}

async function boxCount(page, n) {
	await page.waitForFunction(n => document.querySelectorAll('.network-status-table .ifacebox').length == n, n, { timeout: 10000 });
}

async function statusPhase(page) {
	const st = seen.status;
	setCellular(null);
	await page.goto(base + '/cgi-bin/luci/admin/status/overview');
	await page.waitForFunction(() => document.querySelector('div.includes') && document.querySelector('div.includes').style.display !== 'none', null, { timeout: 10000 });
	await wait(2500);
	st.unavailable = await overview(page);
	setCellular('two');
	await boxCount(page, 2);
	st.two = await overview(page);
	await page.screenshot({ path: path.join(outdir, 'overview-two-modems.png'), fullPage: true });
	setCellular('none');
	await wait(3000);
	st.emptyAfterBoxes = await overview(page);
	setCellular('icons');
	await boxCount(page, 6);
	st.icons = await overview(page);
	await page.screenshot({ path: path.join(outdir, 'overview-icons.png'), fullPage: true });
	setCellular('one');
	await boxCount(page, 1);
	st.one = await overview(page);
	await page.screenshot({ path: path.join(outdir, 'overview-one-modem.png'), fullPage: true });
	// a fresh page over an empty list and without the identity file
	setCellular('none');
	sh('mv /var/orvo_board_info.json /var/orvo_board_info.json.off');
	await page.reload();
	await page.waitForFunction(() => document.querySelector('div.includes') && document.querySelector('div.includes').style.display !== 'none', null, { timeout: 10000 });
	await wait(2500);
	st.noneFresh = await overview(page);
	await page.screenshot({ path: path.join(outdir, 'overview-no-modem.png'), fullPage: true });
	sh('mv /var/orvo_board_info.json.off /var/orvo_board_info.json');
}

// After a dialog closed: whether its overlay still covers the page, and
// whether a click on the control `sel` reaches it.
async function afterDialog(page, sel) {
	return page.evaluate(sel => {
		const o = document.getElementById('modal_overlay'), c = document.querySelector(sel), r = c.getBoundingClientRect();
		const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
		return { overlay: !!o && getComputedStyle(o).display != 'none', reaches: c.contains(hit) };
	}, sel);
}

async function qmiPhase(page) {
	const q = seen.qmi = {};
	const sel = '#modal_overlay [data-field=roaming] select';
	await page.goto(base + '/cgi-bin/luci/admin/network/network');
	await page.waitForSelector('#iface-list tr[data-name=LTE2]');
	await page.click('#iface-list tr[data-name=LTE2] .cbi-button-edit');
	await page.click('#modal_overlay button:has-text("Dismiss")');
	q.dismissed = await afterDialog(page, '#iface-list tr[data-name=LTE2] .cbi-button-edit');
	for (const name of ['LTE2', 'LTE1']) {
		await page.click('#iface-list tr[data-name=' + name + '] .cbi-button-edit');
		await page.waitForSelector(sel);
		q[name] = {
			value: await page.inputValue(sel),
			shown: await page.$eval(sel, s => s.options[s.selectedIndex].textContent),
			labels: await page.$$eval(sel + ' option', os => os.map(o => [o.value, o.textContent])),
			// the general tab's fields in order
			fields: await page.$$eval('#modal_overlay [data-field]', ns => ns.filter(n => !n.closest('[data-tab]') || n.closest('[data-tab]').getAttribute('data-tab') == 'general').map(n => n.getAttribute('data-field')))
		};
		if (name == 'LTE1') await page.screenshot({ path: path.join(outdir, 'qmi-dialog.png'), fullPage: true });
		await Promise.all([page.waitForNavigation(), page.click('#edit-save')]);
		await page.waitForSelector('#iface-list tr[data-name=LTE1]');
	}
}

// The flash page's reset: of the hosts it waits for, the fixed host name
// answers (probes.js), the sandbox itself does not. The restore and the
// flashes, which need the real upgrade command and a router that reboots,
// are tested in the router booted by the runner (browser_flash.js).
async function flashPhase(ctx) {
	const page = await ctx.newPage();
	page.on('pageerror', e => seen.errors.push('reset: ' + String(e)));
	const probes = await routeProbes(page, own, ['orvo.lan'], false);
	page.on('dialog', d => { seen.flash.question = d.message(); d.accept(); });
	await page.goto(base + '/cgi-bin/luci/admin/system/flash');
	await page.waitForSelector('button:has-text("Flash image...")');
	sh('rm -f /tmp/calls.log');
	await page.click('button:has-text("Perform reset")');
	const deadline = Date.now() + 15000;
	while (Date.now() < deadline && page.url().startsWith(base)) await wait(200);
	seen.flash.reset = { url: page.url(), hosts: Array.from(new Set(probes)), calls: sh('cat /tmp/calls.log 2>/dev/null || true') };
	await page.close();
}

(async () => {
	const b = await launch();
	b.page.on('pageerror', e => seen.errors.push(String(e)));
	try {
		await login(b.page, base, password);
		await statusPhase(b.page);
		await qmiPhase(b.page);
		await flashPhase(b.ctx);
		// the start page sends the browser on to the web interface
		await b.page.goto(base + '/');
		await b.page.waitForURL(/cgi-bin\/luci\/$/, { timeout: 5000 });
		seen.startPage = b.page.url();
	} catch (e) {
		seen.exception = String(e && e.stack || e);
	} finally {
		await b.close();
	}
	process.stdout.write(JSON.stringify(seen) + '\n');
})();
