// The status overview's System and Cellular Networks sections, the QMI
// interface dialog and the flash page's waits, in Debian's chromium against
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

// The flash page's operations; requests to any host but the sandbox's are
// answered here, never sent: `answering` names the hosts whose probe image
// loads, the others fail.
async function flashOp(ctx, name, answering, start, opts) {
	const page = await ctx.newPage();
	page.on('pageerror', e => seen.errors.push(name + ': ' + String(e)));
	const probes = [];
	let ownAnswers = true;
	await page.route('**/*', route => {
		const u = new URL(route.request().url());
		if (u.pathname.endsWith('/icons/loading.gif') && u.search) {
			probes.push(u.protocol + '//' + u.host);
			// the router serves plain HTTP only: every TLS probe fails
			if (u.protocol == 'https:') return route.abort();
			if (u.host == own ? ownAnswers && answering.includes('own') : answering.includes(u.hostname))
				return u.host == own ? route.continue() : route.fulfill({ status: 200, contentType: 'image/gif',
					body: Buffer.from('R0lGODlhAQABAAAAACwAAAAAAQABAAA=', 'base64') });
			return route.abort();
		}
		if (u.host == own) return route.continue();
		return route.fulfill({ status: 200, contentType: 'text/html', body: '<html><body>moved to ' + u.host + '</body></html>' });
	});
	page.on('dialog', d => { seen.flash.question = d.message(); d.accept(); });
	await page.goto(base + '/cgi-bin/luci/admin/system/flash');
	await page.waitForSelector('button:has-text("Flash image...")');
	sh('rm -f /tmp/calls.log');
	await start(page, () => { ownAnswers = false; });
	const r = { probes: probes, url: null };
	const deadline = Date.now() + (opts.waitMs || 15000);
	while (Date.now() < deadline) {
		if (!page.url().startsWith(base)) break;
		await wait(200);
	}
	r.url = page.url();
	r.modal = await page.evaluate(() => { const m = document.querySelector('#modal_overlay'); return m && m.style.display !== 'none' ? m.textContent : null; }).catch(() => null);
	r.hosts = Array.from(new Set(probes));
	r.calls = sh('cat /tmp/calls.log 2>/dev/null || true');
	seen.flash[name] = r;
	await page.close();
}

async function upload(page, button, file) {
	const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(button)]);
	await chooser.setFiles(file);
}

async function flashPhase(ctx) {
	const image = path.join(outdir, 'upload.bin');
	require('fs').writeFileSync(image, 'not really an image\n');
	// "Cancel" of the question: nothing flashed, the page usable again
	const page = await ctx.newPage();
	await page.goto(base + '/cgi-bin/luci/admin/system/flash');
	await page.waitForSelector('button:has-text("Flash image...")');
	sh('rm -f /tmp/calls.log');
	await upload(page, 'button:has-text("Flash image...")', image);
	await page.click('#modal_overlay button:has-text("Cancel")');
	seen.flash.cancel = await afterDialog(page, '#keep-settings');
	seen.flash.cancel.calls = sh('cat /tmp/calls.log 2>/dev/null || true');
	await page.close();
	await flashOp(ctx, 'reset', ['orvo.lan'], async page => {
		await page.click('button:has-text("Perform reset")');
	}, {});
	await flashOp(ctx, 'restore', ['192.168.1.1'], async page => {
		await upload(page, 'button:has-text("Upload archive...")', image);
		await page.click('#flash-continue');
	}, {});
	await flashOp(ctx, 'flashNoKeep', ['192.168.1.1'], async page => {
		await page.uncheck('#keep-settings');
		await upload(page, 'button:has-text("Flash image...")', image);
		await page.click('#flash-continue');
	}, {});
	// kept settings: only the address in use counts; here it stopped
	// answering while the defaults answer, so the page keeps waiting
	await flashOp(ctx, 'flashKeepMoved', ['192.168.1.1', 'orvo.lan'], async (page, stopOwn) => {
		await upload(page, 'button:has-text("Flash image...")', image);
		await page.waitForSelector('#flash-continue');
		stopOwn();
		await page.click('#flash-continue');
	}, { waitMs: 9000 });
	await flashOp(ctx, 'flashKeep', ['own'], async page => {
		await upload(page, 'button:has-text("Flash image...")', image);
		await page.click('#flash-continue');
	}, {});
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
