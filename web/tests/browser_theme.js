// The theme and the advanced menu in Debian's chromium; prints what it saw
// as one JSON object for the Python side to assert on.
// Usage: node browser_theme.js BASE_URL PASSWORD ARTEFACT_DIR CHROMIUM_HELPERS
'use strict';
const path = require('path');
const fs = require('fs');

const [base, password, outdir, helpers] = process.argv.slice(2);
const { launch, login } = require(helpers);
const seen = { errors: [], pages: {} };
const wait = ms => new Promise(r => setTimeout(r, ms));

async function shot(page, name) {
	await page.screenshot({ path: path.join(outdir, name) });
}

// computed style values of the first element matching each selector
async function styles(page, wanted) {
	return page.evaluate(wanted => {
		const out = {};
		for (const [key, [sel, props]] of Object.entries(wanted)) {
			const e = document.querySelector(sel);
			if (!e) { out[key] = null; continue; }
			const cs = getComputedStyle(e), r = e.getBoundingClientRect();
			out[key] = { width: r.width, height: r.height, left: r.left, top: r.top, text: e.textContent.trim() };
			for (const p of props) out[key][p] = cs.getPropertyValue(p);
		}
		return out;
	}, wanted);
}

// header, side menu, content and footer of a theme page
async function frame(page) {
	await page.waitForSelector('#mainmenu .nav', { timeout: 10000 });
	await page.waitForFunction(() => getComputedStyle(document.querySelector('.main > .loading')).display == 'none', null, { timeout: 5000 });
	return page.evaluate(() => {
		const q = s => document.querySelector(s), vis = e => !!e && e.getBoundingClientRect().width > 0 && getComputedStyle(e).display != 'none';
		return {
			logo: vis(q('header .logo img')) && q('header .logo img').naturalWidth,
			host: q('header .brand').textContent.trim(),
			menu: vis(q('#mainmenu')) ? Array.from(document.querySelectorAll('#mainmenu a')).map(a => a.textContent.trim()) : null,
			content: vis(q('#maincontent > .container')),
			footer: vis(q('footer')) && q('footer a').textContent.trim(),
			title: document.title,
			bodyClass: document.body.className
		};
	});
}

const BUTTON = ['background-color', 'color', 'border-top-color'];

// The labels a progress bar shows: its own (the title, drawn by the style
// sheet) and any text of its fill that takes room on the screen.
async function progressLabels(page, bar) {
	return bar.evaluate(b => {
		const fill = b.firstElementChild, after = getComputedStyle(b, '::after'), r = document.createRange();
		r.selectNodeContents(fill);
		const text = r.getBoundingClientRect();
		return {
			title: b.getAttribute('title'),
			after: after.content, afterColor: after.color, afterShadow: after.textShadow,
			fillText: fill.textContent.length > 0 && text.width > 0 && text.height > 0,
			height: b.getBoundingClientRect().height
		};
	});
}

async function menuOpen(page, title) {
	return page.evaluate(t => {
		const a = Array.from(document.querySelectorAll('#mainmenu .nav > li.slide > .menu')).find(e => e.textContent.trim() == t);
		const list = a.nextElementSibling;
		return getComputedStyle(list).display != 'none' && list.getBoundingClientRect().height > 0;
	}, title);
}

async function controls(page) {
	const out = {};
	await page.goto(base + '/cgi-bin/luci/admin/system/system');
	out.tabs = await page.$$eval('li[data-tab]', l => l.map(e => e.getAttribute('data-tab')));
	if (out.tabs.includes('language')) {
		await page.click('li[data-tab=language] a');
		out.lang = await page.$$eval('select[name$="._lang"] option', o => o.map(e => e.value));
		out.design = await page.$$eval('select[name$="._mediaurlbase"] option', o => o.map(e => [e.value, e.textContent.trim()]));
		out.designValue = await page.inputValue('select[name$="._mediaurlbase"]');
	}
	await page.goto(base + '/cgi-bin/luci/admin/network/network');
	await page.waitForSelector('#iface-list tr[data-name=lan]', { timeout: 10000 });
	out.add = await page.isVisible('#iface-add');
	out.rowButtons = await page.$$eval('#iface-list tr[data-name=lan] button', b => b.map(e => e.textContent.trim()));
	await page.goto(base + '/cgi-bin/luci/admin/system/flash');
	await page.waitForSelector('.cbi-map h2', { timeout: 10000 });
	out.mtd = await page.isVisible('#mtdblock-section');
	out.menu = await page.$$eval('#mainmenu a', a => a.map(e => e.textContent.trim()));
	return out;
}

(async () => {
	fs.mkdirSync(outdir, { recursive: true });
	const browser = await launch();
	const page = browser.page;
	try {
		page.on('pageerror', e => seen.errors.push(String(e)));
		page.on('console', m => { if (m.type() === 'error' && !/^Failed to load resource/.test(m.text())) seen.errors.push(m.text()); });

		// before login
		await page.setViewportSize({ width: 1280, height: 900 });
		await page.goto(base + '/cgi-bin/luci/');
		await page.waitForFunction(() => document.body.classList.contains('node-main-login'), null, { timeout: 5000 }).catch(() => {});
		seen.login = await page.evaluate(() => ({
			bodyClass: document.body.className,
			logoHref: document.querySelector('header .logo').getAttribute('href'),
			showSide: document.querySelector('.showSide').getBoundingClientRect().width,
			menuShown: getComputedStyle(document.querySelector('#mainmenu')).display != 'none',
			title: document.title
		}));
		seen.loginStyles = await styles(page, { footer: ['footer', ['color', 'text-align', 'font-size', 'padding-top', 'padding-right', 'text-shadow']],
			footerLink: ['footer a', ['color', 'text-decoration-line']] });
		seen.buttons = await styles(page, { login: ['input[type=submit]', BUTTON] });
		await shot(page, 'login.png');
		await page.fill('input[name=luci_password]', password);
		await Promise.all([page.waitForNavigation(), page.click('input[type=submit]')]);

		// full width, on the flash page
		await page.setViewportSize({ width: 1920, height: 1080 });
		await page.goto(base + '/cgi-bin/luci/admin/system/flash');
		seen.flash = await frame(page);
		seen.flash.systemOpen = await menuOpen(page, 'System');
		seen.flash.statusOpen = await menuOpen(page, 'Status');
		seen.flash.active = await page.$$eval('#mainmenu .slide-menu li.active', l => l.map(e => e.textContent.trim()));
		seen.flash.logoHref = await page.getAttribute('header .logo', 'href');
		seen.flash.lastEntry = await page.$eval('#mainmenu .nav > li:last-child > a', a => [a.textContent.trim(), a.className]);
		seen.flash.modemenu = await page.$eval('#modemenu', e => getComputedStyle(e).display);
		seen.wide = await styles(page, {
			header: ['header', ['background-color', 'color', 'box-shadow', 'position']],
			brand: ['header .brand', ['color', 'font-size', 'cursor']],
			logo: ['header .logo', ['margin-left', 'margin-right']],
			logoImg: ['header .logo img', []],
			body: ['body', ['background-color', 'font-family', 'font-size']],
			menu: ['#mainmenu', ['background-color', 'position']],
			group: ['#mainmenu .nav > li.slide > .menu', ['color', 'font-size']],
			link: ['#mainmenu .slide-menu li:not(.active) a', ['color']],
			active: ['#mainmenu .slide-menu li.active', ['background-color']],
			activeLink: ['#mainmenu .slide-menu li.active a', ['color']],
			content: ['#maincontent > .container', ['background-color', 'margin-left', 'margin-right']],
			right: ['.main-right', ['overflow-y']],
			section: ['.cbi-section', ['background-color', 'box-shadow', 'border-radius']],
			actionButton: ['.cbi-button-action', ['background-color', 'color', 'text-transform', 'border-top-color']],
			footer: ['footer', ['color', 'font-size', 'text-align']]
		});
		await shot(page, 'flash-1920.png');

		// groups open and close
		const status = '#mainmenu .nav > li.slide > .menu >> text=Status';
		await page.click(status); await wait(400);
		seen.groupOpened = await menuOpen(page, 'Status');
		seen.groupActive = await page.$eval('#mainmenu .nav > li.slide:first-child > .menu', e => e.classList.contains('active'));
		await page.click(status); await wait(400);
		seen.groupClosed = !(await menuOpen(page, 'Status'));
		await page.hover('#mainmenu .slide-menu.active li:not(.active) a');
		seen.hover = await styles(page, { entry: ['#mainmenu .slide-menu li:not(.active):hover', ['background-color']],
			link: ['#mainmenu .slide-menu li:not(.active):hover a', ['color']] });

		// breakpoints
		await page.setViewportSize({ width: 1600, height: 900 });
		seen.w1600 = await styles(page, { menu: ['#mainmenu', []], logo: ['header .logo', ['margin-left', 'margin-right']] });
		await page.setViewportSize({ width: 1366, height: 900 });
		seen.w1366 = await styles(page, { header: ['header', []], menu: ['#mainmenu', []], right: ['.main-right', []] });
		await shot(page, 'flash-1366.png');
		await page.setViewportSize({ width: 1152, height: 900 });
		seen.w1152 = await styles(page, { menu: ['#mainmenu', []], logo: ['header .logo', ['display']], button: ['.showSide', ['display']],
			right: ['.main-right', []] });
		await shot(page, 'flash-1152.png');
		await page.click('.showSide'); await wait(400);
		seen.opened = await styles(page, { menu: ['#mainmenu', []], mask: ['.darkMask', ['display']], right: ['.main-right', ['overflow-y']] });
		await shot(page, 'flash-1152-menu-open.png');
		await page.mouse.click(1100, 600); await wait(400);
		seen.maskClosed = await styles(page, { menu: ['#mainmenu', []], mask: ['.darkMask', ['display']] });
		await page.click('.showSide'); await wait(400);
		await page.setViewportSize({ width: 1280, height: 900 }); await wait(300);
		seen.resized = await styles(page, { menu: ['#mainmenu', []], mask: ['.darkMask', ['display']] });
		await page.setViewportSize({ width: 600, height: 900 });
		seen.w600 = await styles(page, { footer: ['footer', ['display']], content: ['#maincontent > .container', ['margin-left']]});
		await shot(page, 'flash-600.png');

		// every page in the frame
		await page.setViewportSize({ width: 1366, height: 900 });
		for (const p of ['status/overview', 'system/system', 'network/network', 'system/flash']) {
			await page.goto(base + '/cgi-bin/luci/admin/' + p);
			seen.pages[p] = await frame(page);
			await shot(page, p.replace('/', '-') + '.png');
		}

		// submit inputs of a form page carry their classes' colours
		await page.goto(base + '/cgi-bin/luci/admin/services/ser2net/ser2net_master');
		Object.assign(seen.buttons, await styles(page, {
			save: ['input[type=submit].cbi-button-save', BUTTON], apply: ['input[type=submit][name="cbi.apply"]', BUTTON],
			add: ['input[type=submit].cbi-button-add', BUTTON], remove: ['input[type=submit].cbi-button-remove', BUTTON]
		}));
		await shot(page, 'services-ser2net.png');

		// the Memory bars: one label each, also on an empty bar
		await page.goto(base + '/cgi-bin/luci/admin/status/overview');
		await page.waitForFunction(() => +(document.body.getAttribute('data-refreshes') || 0) >= 1, null, { timeout: 10000 });
		seen.memoryBar = await progressLabels(page, await page.$('.cbi-progressbar'));
		await page.evaluate(async () => {
			const mem = await L.require('view.status.include.20_memory');
			const t = mem.render({ memory: { total: 65536000, free: 0, buffered: 0, available: 0 } });
			t.id = 'empty-bars';
			document.querySelector('#view .cbi-section').appendChild(t);
		});
		seen.emptyBar = await progressLabels(page, await page.$('#empty-bars .cbi-progressbar'));
		await page.waitForFunction(() => getComputedStyle(document.querySelector('.main > .loading')).display == 'none', null, { timeout: 5000 });
		await shot(page, 'status-overview-bars.png');

		// the advanced menu: off, switched on through the bus relay, off again
		seen.off = await controls(page);
		seen.toggle = await page.evaluate(async () => {
			const rpc = await L.require('rpc');
			return rpc.declare({ object: 'luci', method: 'toggleAdvancedMenu' })();
		});
		seen.on = await controls(page);
		await page.goto(base + '/cgi-bin/luci/admin/status/processes');
		seen.processes = await frame(page);
		seen.processesText = await page.textContent('#plain-output');
		await shot(page, 'status-processes.png');
		await page.goto(base + '/cgi-bin/luci/admin/system/system');
		await page.click('li[data-tab=language] a');
		await shot(page, 'system-language.png');

		// the saved-partition form, from a partition list of a board
		await page.goto(base + '/cgi-bin/luci/admin/system/flash');
		await page.waitForSelector('.cbi-map h2', { timeout: 10000 });
		seen.mtdForm = await page.evaluate(async () => {
			const v = await L.require('view.system.flash');
			const el = v.renderMtd('dev:    size   erasesize  name\nmtd0: 00030000 00010000 "u-boot"\nmtd2: 00001000 00001000 "hard_config"\n', 'QT58');
			document.getElementById('maincontent').appendChild(el);
			let fields = null;
			HTMLFormElement.prototype.submit = function() { fields = [this.action].concat(Array.from(new FormData(this).entries())); };
			document.getElementById('mtd-select').value = '2';
			document.getElementById('mtd-save').click();
			return { text: el.textContent, options: Array.from(el.querySelectorAll('option')).map(o => [o.value, o.textContent]), fields: fields };
		});

		// adding an interface
		await page.goto(base + '/cgi-bin/luci/admin/network/network');
		await page.waitForSelector('#iface-add', { timeout: 10000 });
		await page.click('#iface-add');
		await page.fill('#new-iface-name', 'lan2');
		await shot(page, 'interface-add.png');
		await Promise.all([page.waitForNavigation(), page.click('#new-iface-create')]);
		await page.waitForSelector('#iface-list tr[data-name=lan]', { timeout: 10000 });
		seen.afterAdd = await page.$$eval('#iface-list tr[data-name]', r => r.map(e => e.getAttribute('data-name')));

		// another design chosen and applied
		await page.goto(base + '/cgi-bin/luci/admin/system/system');
		await page.click('li[data-tab=language] a');
		await page.selectOption('select[name$="._mediaurlbase"]', '/luci-static/bootstrap');
		await Promise.all([page.waitForNavigation(), page.click('input[name="cbi.apply"]')]);
		await page.goto(base + '/cgi-bin/luci/admin/system/system');
		seen.afterDesign = await page.$eval('link[rel=stylesheet]', l => l.getAttribute('href'));

		seen.toggleBack = await page.evaluate(async () => {
			const rpc = await L.require('rpc');
			return rpc.declare({ object: 'luci', method: 'toggleAdvancedMenu' })();
		});
		seen.offAgain = await controls(page);
	} catch (e) {
		seen.exception = String(e && e.stack || e);
	} finally {
		await browser.close();
	}
	process.stdout.write(JSON.stringify(seen) + '\n');
})();
