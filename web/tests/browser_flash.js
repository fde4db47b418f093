// The Backup / Flash Firmware page in the router booted by the runner, with
// the real upgrade command, in Debian's chromium: refused images, a flash
// that keeps the settings, a backup downloaded and restored, a flash that
// keeps none, and "Save mtdblock contents". The router reboots three times;
// each time the page's own wait has to see it come back. Requests to any
// host but the router's are answered here, never sent: the default hosts'
// probes answer as each step says. Prints what it saw as one JSON object.
// Usage: node browser_flash.js INFO PASSWORD HELPERS ROUTER_EXEC OUTDIR CASES_JSON
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

const [info, password, helpers, routerExec, outdir, casesJson] = process.argv.slice(2);
const { launch, login } = require(helpers);
const { routeProbes } = require('./probes.js');
const cases = JSON.parse(casesJson);
const seen = { errors: [], refused: {}, steps: {} };
const wait = ms => new Promise(r => setTimeout(r, ms));

function env() {
	return Object.fromEntries(fs.readFileSync(info, 'utf8').split('\n').filter(l => l.includes('=')).map(l => l.split(/=(.*)/s).slice(0, 2)));
}
const base = 'http://' + env().WEB;
const own = new URL(base).host;

// A command inside the router's current boot.
function rsh(cmd) {
	return execFileSync(routerExec, [env().INIT_PID, '/bin/sh', '-c', cmd], { encoding: 'utf8' });
}

function sha256(file) {
	return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}
const firmware = () => sha256(path.join(env().RUNDIR, 'flash', cases.firmwareDev));

function count(text) {
	return fs.readFileSync(cases.console, 'utf8').split(text).length - 1;
}
const boots = () => count('- init complete -');

async function openFlash(page) {
	await page.goto(base + '/cgi-bin/luci/admin/system/flash');
	await page.waitForSelector('button:has-text("Flash image...")');
}

async function upload(page, button, file) {
	const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(button)]);
	await chooser.setFiles(file);
}

// A page that reaches the router, whose probes of the other hosts load when
// `answering` names them (probes.js).
async function routedPage(ctx, name, answering) {
	const page = await ctx.newPage();
	page.on('pageerror', e => seen.errors.push(name + ': ' + String(e)));
	const probes = await routeProbes(page, own, answering, true);
	return { page, probes };
}

// Waits until the page has left the flash page and the router has booted
// once more than before; tells whether the old boot had ended ("router:
// rebooting") before the page left, that is whether the page's wait saw the
// router come back rather than a router still up.
async function awaitBack(page, limitMs) {
	const end = Date.now() + limitMs, bootsBefore = boots(), downsBefore = count('router: rebooting');
	let downAt = null;
	while (Date.now() < end && page.url().includes('/admin/system/flash')) {
		if (downAt === null && count('router: rebooting') > downsBefore) downAt = Date.now();
		await wait(50);
	}
	const r = { left: page.url(), sawItBack: downAt !== null };
	while (Date.now() < end && boots() <= bootsBefore) await wait(250);
	return r;
}

// Logged in again after a boot: the page's wait has sent the browser to the
// start page, which sends it on to the login form.
async function loginAgain(page) {
	await page.waitForSelector('input[name=luci_password]', { timeout: 30000 });
	await login(page, base, password);
}

async function refusedPhase(page) {
	await openFlash(page);
	for (const [name, file] of Object.entries(cases.refused)) {
		const before = firmware();
		await page.evaluate(() => document.querySelectorAll('.alert-message').forEach(n => n.remove()));
		await upload(page, 'button:has-text("Flash image...")', file);
		await page.waitForSelector('.alert-message', { timeout: 30000 });
		seen.refused[name] = {
			text: await page.textContent('.alert-message'),
			modal: await page.isVisible('#flash-continue'),
			unchanged: firmware() == before,
			uploadGone: rsh('[ -e /tmp/firmware.bin ] && echo there || echo gone').trim()
		};
	}
}

async function flashKeepPhase(ctx) {
	const { page, probes } = await routedPage(ctx, 'flashKeep', ['192.168.1.1', 'orvo.lan']);
	await openFlash(page);
	await upload(page, 'button:has-text("Flash image...")', cases.good);
	await page.waitForSelector('#flash-continue', { timeout: 30000 });
	const step = seen.steps.flashKeep = { confirm: await page.textContent('#modal_overlay') };
	await page.screenshot({ path: path.join(cases.artefacts, 'flash-confirm.png') });
	await page.click('#flash-continue');
	Object.assign(step, await awaitBack(page, 90000));
	step.firmware = firmware();
	step.hosts = Array.from(new Set(probes));
	step.kept = rsh('uci -q get luci.main.pollinterval || true').trim();
	await loginAgain(page);
	await page.close();
}

async function backupRestorePhase(ctx) {
	const step = seen.steps.restore = {};
	rsh("uci set system.@system[0].hostname='before-backup' && uci commit system");
	const { page, probes } = await routedPage(ctx, 'restore', []);
	await openFlash(page);
	const [download] = await Promise.all([page.waitForEvent('download'), page.click('button:has-text("Generate archive")')]);
	step.backupName = download.suggestedFilename();
	step.backup = path.join(outdir, 'backup.tar.gz');
	await download.saveAs(step.backup);
	rsh("uci set system.@system[0].hostname='after-backup' && uci commit system");
	// an archive that is none is refused before anything is asked
	await upload(page, 'button:has-text("Upload archive...")', cases.refused.random);
	await page.waitForSelector('.alert-message', { timeout: 30000 });
	step.refused = await page.textContent('.alert-message');
	await upload(page, 'button:has-text("Upload archive...")', step.backup);
	await page.waitForSelector('#flash-continue', { timeout: 30000 });
	await page.click('#flash-continue');
	Object.assign(step, await awaitBack(page, 90000));
	step.hosts = Array.from(new Set(probes));
	step.hostname = rsh('uci get system.@system[0].hostname').trim();
	await loginAgain(page);
	await page.close();
}

async function mtdPhase(page) {
	const step = seen.steps.mtd = {};
	rsh('touch /var/advanced_menu');
	await openFlash(page);
	await page.waitForSelector('#mtd-select');
	step.options = await page.$$eval('#mtd-select option', os => os.map(o => [o.value, o.textContent]));
	await page.selectOption('#mtd-select', cases.firmwareDev.replace('mtd', ''));
	const [download] = await Promise.all([page.waitForEvent('download'), page.click('#mtd-save')]);
	step.name = download.suggestedFilename();
	const file = path.join(outdir, 'firmware.mtd');
	await download.saveAs(file);
	step.sha256 = sha256(file);
	step.firmware = firmware();
	fs.unlinkSync(file);
}

async function flashNoKeepPhase(ctx) {
	const { page, probes } = await routedPage(ctx, 'flashNoKeep', ['192.168.1.1']);
	await openFlash(page);
	await page.uncheck('#keep-settings');
	await upload(page, 'button:has-text("Flash image...")', cases.other);
	await page.waitForSelector('#flash-continue', { timeout: 30000 });
	const step = seen.steps.flashNoKeep = { confirm: await page.textContent('#modal_overlay') };
	await page.click('#flash-continue');
	Object.assign(step, await awaitBack(page, 90000));
	step.firmware = firmware();
	step.hosts = Array.from(new Set(probes));
	step.hostname = rsh('uci get system.@system[0].hostname').trim();
	await page.close();
}

(async () => {
	const b = await launch();
	b.page.on('pageerror', e => seen.errors.push(String(e)));
	try {
		// short refreshes, so that the waits probe often
		rsh("uci set luci.main.pollinterval='1' && uci commit luci");
		await login(b.page, base, password);
		await refusedPhase(b.page);
		await flashKeepPhase(b.ctx);
		await backupRestorePhase(b.ctx);
		await mtdPhase(b.page);
		await flashNoKeepPhase(b.ctx);
	} catch (e) {
		seen.exception = String(e && e.stack || e);
	} finally {
		await b.close();
	}
	process.stdout.write(JSON.stringify(seen) + '\n');
})();
