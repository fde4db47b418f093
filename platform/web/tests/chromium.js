// Debian's chromium under playwright-core, headless, with a fresh profile
// directory that close() removes again. Never downloads a browser.
'use strict';
const { chromium } = require('playwright-core');
const fs = require('fs');

async function launch() {
	const profile = fs.mkdtempSync('/tmp/web_chromium_');
	const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
		'--disable-component-update', '--disable-sync'];
	if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
	const ctx = await chromium.launchPersistentContext(profile, { executablePath: '/usr/bin/chromium', args: args,
		headless: true, viewport: { width: 1280, height: 900 } });
	const page = ctx.pages()[0] || await ctx.newPage();
	return {
		ctx: ctx, page: page,
		close: async () => { await ctx.close(); fs.rmSync(profile, { recursive: true, force: true }); }
	};
}

async function login(page, base, password) {
	await page.goto(base + '/cgi-bin/luci/');
	await page.fill('input[name=luci_password]', password);
	await Promise.all([page.waitForNavigation(), page.click('input[type=submit]')]);
}

// Runs fn(page, seen) in a fresh browser after logging in, then prints
// `seen` as one JSON line (page errors in seen.errors, a failure in
// seen.exception) for the Python side to assert on.
async function flow(base, password, fn) {
	const b = await launch();
	const seen = { errors: [] };
	b.page.on('pageerror', e => seen.errors.push(String(e)));
	try {
		await login(b.page, base, password);
		await fn(b.page, seen);
	} catch (e) {
		seen.exception = String(e && e.stack || e);
	} finally {
		await b.close();
	}
	process.stdout.write(JSON.stringify(seen) + '\n');
}

module.exports = { launch, login, flow };
