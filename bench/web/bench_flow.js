// Measures page timings in Chromium; prints one JSON object.
// Usage: node bench_flow.js BASE_URL PASSWORD ROUNDS
'use strict';
const { launch, login } = require('../../platform/web/tests/chromium.js');

const [base, password, roundsArg] = process.argv.slice(2);
const rounds = +roundsArg || 5;

function median(a) { const s = a.slice().sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; }

// Times are the page's own, from the start of its navigation: until the load
// event for the static page, until the framework's scripts have set the form
// page up (`luci-loaded`, when the theme takes its loading overlay away),
// until the first refresh has rendered the includes for the overview.
const loaded = page => page.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd);

(async () => {
	const browser = await launch();
	const page = browser.page;
	const out = { static_ms: [], overview_ms: [], form_ms: [] };
	try {
		await page.addInitScript(() => {
			document.addEventListener('luci-loaded', () => { window.__loaded = performance.now(); });
			new MutationObserver(() => {
				if (window.__firstRefresh == null && document.body && document.body.getAttribute('data-refreshes'))
					window.__firstRefresh = performance.now();
			}).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-refreshes'] });
		});
		await login(page, base, password);
		// every page is opened from an empty one, so that no page's time
		// holds the end of the one before
		const blank = () => page.goto('about:blank');
		for (let i = 0; i < rounds; i++) {
			// reference: a static page of the same server
			await blank();
			await page.goto(base + '/bench-static.html?r=' + i, { waitUntil: 'load' });
			out.static_ms.push(await loaded(page));
			await blank();
			await page.goto(base + '/cgi-bin/luci/admin/status/overview', { waitUntil: 'commit' });
			await page.waitForFunction(() => window.__firstRefresh != null, null, { polling: 10 });
			out.overview_ms.push(await page.evaluate(() => window.__firstRefresh));
			await blank();
			await page.goto(base + '/cgi-bin/luci/admin/system/system', { waitUntil: 'commit' });
			await page.waitForFunction(() => window.__loaded != null, null, { polling: 10 });
			out.form_ms.push(await page.evaluate(() => window.__loaded));
		}
		// one refresh of the overview, the second (the page's own loading is
		// over): the requests it makes and their bytes
		await page.goto(base + '/cgi-bin/luci/admin/status/overview');
		await page.waitForFunction(() => +(document.body.getAttribute('data-refreshes') || 0) >= 2, null, { timeout: 15000 });
		const reqs = [];
		page.on('requestfinished', async r => {
			const sizes = await r.sizes();
			let calls = 0;
			try { const b = JSON.parse(r.postData() || 'null'); calls = Array.isArray(b) ? b.length : (b ? 1 : 0); } catch (e) {}
			const kind = /\/ubus\b/.test(r.url()) ? 'relay' : /\/cgi-bin\//.test(r.url()) ? 'engine' : 'static';
			reqs.push({ url: r.url(), kind: kind, bytes: sizes.responseBodySize + sizes.responseHeadersSize, sent: sizes.requestBodySize + sizes.requestHeadersSize, calls: calls });
		});
		await page.waitForFunction(() => +(document.body.getAttribute('data-refreshes') || 0) >= 3, null, { timeout: 15000 });
		await page.waitForTimeout(300);
		out.refresh = {
			requests: reqs.length,
			relay_requests: reqs.filter(r => r.kind == 'relay').length,
			engine_requests: reqs.filter(r => r.kind == 'engine').length,
			urls: reqs.map(r => r.url.replace(base, '')),
			bus_calls: reqs.reduce((a, r) => a + r.calls, 0),
			bytes_received: reqs.reduce((a, r) => a + r.bytes, 0),
			bytes_sent: reqs.reduce((a, r) => a + r.sent, 0)
		};
		const st = [];
		page.on('requestfinished', async r => { const s = await r.sizes(); st.push(s.responseBodySize + s.responseHeadersSize); });
		await page.goto(base + '/bench-static.html?r=bytes', { waitUntil: 'load' });
		await page.waitForTimeout(200);
		out.static_bytes = st.reduce((a, b) => a + b, 0);
	} finally {
		await browser.close();
	}
	out.static_median_ms = median(out.static_ms);
	out.overview_median_ms = median(out.overview_ms);
	out.form_median_ms = median(out.form_ms);
	process.stdout.write(JSON.stringify(out) + '\n');
})();
