// Crawls every entry of the web interface's menu in Debian's chromium, as
// one login: each page's load (status, script errors, failed requests), a
// screenshot, the dialogs its buttons open and how they close, and on form
// pages "Save" then "Save & Apply" with what the router's store holds after
// each; and, asked to, the bus relay's writes a page could make.
// Usage: node browser_crawl.js BASE USER PASSWORD ARTEFACT_DIR HELPERS ROUTER_CMD TWEAKS_JSON [MODE]
// (ROUTER_CMD: a JSON argument vector that runs one shell command in the
// router; TWEAKS_JSON: {path: [[selector, value], ...]} fields to change
// before saving, true or false ticking or clearing a checkbox; MODE, words
// joined by ",": "dialogs" opens and closes the pages' dialogs, "relay"
// tries the relay's writes.) Prints what it saw as one JSON object.
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

const [base, user, password, outdir, helpers, routerCmd, tweaksJson, modes] = process.argv.slice(2);
const mode = (modes || '').split(',');
const { launch } = require(helpers);
const tweaks = JSON.parse(tweaksJson || '{}');
const seen = { pages: [], errors: [], failed: [] };
let current = seen;

function sh(cmd) {
	const argv = JSON.parse(routerCmd);
	return execFileSync(argv[0], argv.slice(1).concat([cmd]), { encoding: 'utf8' });
}

// Buttons of the pages that open a dialog, and the buttons that close one.
const OPENERS = ['Edit', 'Add new interface...', 'Upload archive...', 'Flash image...'];
const CLOSERS = ['Dismiss', 'Cancel', 'Close'];

// Loaded: the view's data in (no spinner left), the theme's loading
// overlay gone.
async function settle(page) {
	await page.waitForFunction(() => document.readyState == 'complete' && !document.querySelector('#view .spinning') &&
		!Array.from(document.querySelectorAll('.main > .loading')).some(e => getComputedStyle(e).display != 'none'),
		null, { timeout: 8000 }).catch(() => {});
}

async function shot(page, name) {
	const p = path.join(outdir, name.replace(/[^A-Za-z0-9_.-]+/g, '_') + '.png');
	await page.screenshot({ path: p, fullPage: true });
	return p;
}

// Whether a dialog's overlay still covers the page, and whether a click on
// the control that opened it reaches it again.
async function afterDialog(page, handle) {
	return page.evaluate(el => {
		const o = document.getElementById('modal_overlay');
		const r = el.getBoundingClientRect(), hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
		return { overlay: !!o && getComputedStyle(o).display != 'none', reaches: el.contains(hit) };
	}, handle);
}

// Opens the dialog of one button and closes it with its own close button.
async function dialog(page, handle, label) {
	const d = { label: label };
	// a backup archive, for which the restore asks to go on; as a firmware
	// image it is refused
	const upload = path.join(outdir, 'upload.tar.gz');
	fs.writeFileSync(path.join(outdir, 'upload.txt'), 'a file\n');
	execFileSync('tar', ['-czf', upload, '-C', outdir, 'upload.txt']);
	page.once('filechooser', fc => fc.setFiles(upload).catch(() => {}));
	await handle.click({ timeout: 5000 });
	// a dialog, or a notification that takes its place (a refused upload)
	await page.waitForSelector('#modal_overlay .modal >> visible=true, #maincontent .alert-message', { timeout: 5000 }).catch(() => null);
	if (!(await page.isVisible('#modal_overlay .modal'))) { d.opened = false; return d; }
	d.opened = true;
	d.title = await page.textContent('#modal_overlay .modal h4').catch(() => '');
	d.shot = await shot(page, 'dialog-' + (current.path || '') + '-' + label);
	let closer = null;
	for (const c of CLOSERS) {
		closer = await page.$('#modal_overlay .modal button:text-is("' + c + '")');
		if (closer) { d.closer = c; break; }
	}
	if (!closer) return d;
	await closer.click();
	await page.waitForTimeout(400);
	Object.assign(d, await afterDialog(page, handle));
	return d;
}

// Each dialog on a fresh load of the page, so that one left open does not
// hide the next.
async function dialogs(page, p) {
	const out = [];
	for (const label of OPENERS) {
		const handle = await page.$('#maincontent button:text-is("' + label + '"):not([disabled])');
		if (!handle || !(await handle.isVisible())) continue;
		out.push(await dialog(page, handle, label));
		await page.goto(base + '/cgi-bin/luci/' + p);
		await settle(page);
	}
	return out;
}

async function messages(page) {
	return page.$$eval('#maincontent .alert-message', els => els.map(e => e.textContent.replace(/\s+/g, ' ').trim()));
}

async function indicator(page) {
	const el = await page.$('#indicators [data-indicator=uci-changes]');
	return el ? (await el.textContent()).trim() : null;
}

async function sessionDir(page) {
	const c = (await page.context().cookies()).find(k => k.name == 'sysauth');
	return c ? '/tmp/run/rpcd/uci-' + c.value : null;
}

// The packages as the store holds them: pending for the session, or committed.
function exported(pkgs, dir) {
	const out = {};
	for (const p of pkgs) out[p] = sh((dir ? 'uci -P ' + dir : 'uci') + ' export ' + p + ' 2>&1');
	return out;
}

async function submit(page, button) {
	await Promise.all([page.waitForNavigation({ timeout: 20000 }), page.click(button)]);
	await settle(page);
}

// "Save", then "Save & Apply" of a form page.
async function form(page, rec) {
	if (!(await page.$('#cbi-form input.cbi-button-save'))) return;
	const f = rec.form = {};
	for (const [sel, value] of tweaks[rec.path] || []) {
		if (typeof value == 'boolean') await page.setChecked(sel, value);
		else await page.fill(sel, value);
	}
	const dir = await sessionDir(page);
	await submit(page, '#cbi-form input.cbi-button-save');
	f.saved = await messages(page);
	f.indicator = await indicator(page);
	f.pending = sh('uci -P ' + dir + ' changes');
	f.packages = Array.from(new Set(f.pending.split('\n').filter(Boolean).map(l => l.replace(/^-/, '').split('.')[0])));
	f.pendingExport = exported(f.packages, dir);
	f.shotSaved = await shot(page, rec.path + '-saved');
	// the header's list of changes is a dialog too
	const ind = await page.$('#indicators [data-indicator=uci-changes]');
	if (ind && mode.includes('dialogs')) {
		rec.dialogs.push(await dialog(page, ind, 'Unsaved Changes'));
		// the form again, showing what is pending
		await page.goto(base + '/cgi-bin/luci/' + rec.path);
		await settle(page);
	}
	await submit(page, '#cbi-form input.cbi-button-apply');
	f.applied = await messages(page);
	f.indicatorAfter = await indicator(page);
	f.pendingAfter = sh('uci -P ' + dir + ' changes');
	f.committed = exported(f.packages, null);
	f.shotApplied = await shot(page, rec.path + '-applied');
}

// "Save & Apply" below a view: the page reloads, or says why not.
async function viewApply(page, rec) {
	const btn = await page.$('#view .cbi-page-actions .cbi-button-apply');
	if (!btn) return;
	const done = Promise.race([
		page.waitForNavigation({ timeout: 10000 }).then(() => 'reloaded'),
		page.waitForSelector('#maincontent .alert-message.error', { timeout: 10000 }).then(() => 'refused')
	]).catch(() => 'nothing');
	await btn.click();
	rec.viewApply = { outcome: await done };
	await settle(page);
	rec.viewApply.messages = await messages(page);
	await page.goto(base + '/cgi-bin/luci/' + rec.path);
	await settle(page);
}

async function visit(page, p) {
	const rec = current = { path: p, errors: [], failed: [], dialogs: [] };
	seen.pages.push(rec);
	const resp = await page.goto(base + '/cgi-bin/luci/' + p);
	rec.status = resp ? resp.status() : 0;
	await settle(page);
	rec.title = await page.title();
	rec.heading = await page.$eval('#maincontent h2', e => e.textContent).catch(() => null);
	rec.shot = await shot(page, p);
	if (mode.includes('dialogs')) rec.dialogs = await dialogs(page, p);
	await viewApply(page, rec);
	await form(page, rec);
	return rec;
}

// Menu entries with a page of their own, in menu order.
function entries(node, prefix, out) {
	const kids = Object.entries(node.children || {}).sort((a, b) => (a[1].order || 1000) - (b[1].order || 1000));
	for (const [name, c] of kids) {
		const p = prefix ? prefix + '/' + name : name;
		const type = c.action && c.action.type;
		if (c.title && c.satisfied !== false && type && type != 'firstchild' && type != 'alias' && p != 'admin/logout') out.push(p);
		entries(c, p, out);
	}
	return out;
}

// Writes through the bus relay, as a page would ask for them.
async function relayWrites(page) {
	return page.evaluate(async () => {
		const rpc = await L.require('rpc');
		const system = Object.keys(await rpc.declare({ object: 'uci', method: 'get', params: ['config'], expect: { values: {} } })('system'))[0];
		const tries = {
			'uci set': ['uci', 'set', ['config', 'section', 'values'], ['system', system, { hostname: 'relayed' }]],
			'uci add': ['uci', 'add', ['config', 'type'], ['system', 'led']],
			'uci delete': ['uci', 'delete', ['config', 'section'], ['ser2net', 'global']],
			'uci apply': ['uci', 'apply', ['timeout', 'rollback'], [0, false]],
			'file write': ['file', 'write', ['path', 'data'], ['/tmp/crawl-relay-write', 'x']],
			'file exec': ['file', 'exec', ['command', 'params'], ['/bin/touch', ['/tmp/crawl-relay-exec']]],
			'luci toggleAdvancedMenu': ['luci', 'toggleAdvancedMenu', [], []],
		};
		const out = {};
		for (const [name, [object, method, params, args]] of Object.entries(tries)) {
			out[name] = await rpc.declare({ object: object, method: method, params: params }).apply(null, args)
				.then(r => 'accepted: ' + JSON.stringify(r), e => 'refused: ' + e.message);
		}
		return out;
	});
}

(async () => {
	fs.mkdirSync(outdir, { recursive: true });
	const b = await launch();
	const page = b.page;
	page.on('pageerror', e => current.errors.push('script: ' + String(e)));
	page.on('console', m => { if (m.type() === 'error' && !/^Failed to load resource/.test(m.text())) current.errors.push('console: ' + m.text()); });
	// the login page answers 403 by design
	page.on('response', r => { if (r.status() >= 400 && !/\/cgi-bin\/luci\/?$|favicon/.test(r.url())) current.failed.push(r.status() + ' ' + r.url()); });
	page.on('dialog', d => d.dismiss().catch(() => {}));
	try {
		await page.goto(base + '/cgi-bin/luci/');
		await page.fill('input[name=luci_username]', user);
		await page.fill('input[name=luci_password]', password);
		await Promise.all([page.waitForNavigation(), page.click('input[type=submit]')]);
		const menu = await (await page.request.get(base + '/cgi-bin/luci/admin/menu')).json();
		seen.menu = entries(menu, '', []);
		for (const p of seen.menu) await visit(page, p);
		// each row of a list opens a form page of its own
		const edits = [];
		for (const list of seen.menu) {
			await page.goto(base + '/cgi-bin/luci/' + list);
			for (const link of await page.$$eval('.cbi-section-table-row .cbi-button-edit', els => els.map(e => e.getAttribute('onclick')))) {
				const m = link.match(/location\.href='\/cgi-bin\/luci\/([^']+)'/);
				if (m && !edits.includes(m[1])) edits.push(m[1]);
			}
		}
		for (const p of edits) await visit(page, p);
		current = seen;
		if (mode.includes('relay')) seen.relay = await relayWrites(page);
	} catch (e) {
		seen.exception = String(e && e.stack || e);
	} finally {
		await b.close();
	}
	process.stdout.write(JSON.stringify(seen) + '\n');
})();
