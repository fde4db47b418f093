// A form-page status box fed by XHR.poll from a JSON endpoint: prints what
// the box showed after a few polls. Usage: node browser_poll.js BASE PASSWORD
'use strict';
const { launch, login } = require('./chromium.js');

const [base, password] = process.argv.slice(2);

(async () => {
	const b = await launch();
	const seen = {};
	try {
		await login(b.page, base, password);
		await b.page.goto(base + '/cgi-bin/luci/admin/status/poller');
		await b.page.waitForFunction(() => +(document.getElementById('box').getAttribute('data-polls') || 0) >= 2, null, { timeout: 10000 });
		seen.text = await b.page.textContent('#box');
		seen.html = await b.page.innerHTML('#box');
		seen.polls = await b.page.getAttribute('#box', 'data-polls');
	} catch (e) {
		seen.exception = String(e);
	} finally {
		await b.close();
	}
	process.stdout.write(JSON.stringify(seen) + '\n');
})();
