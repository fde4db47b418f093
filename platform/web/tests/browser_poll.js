// A form-page status box fed by XHR.poll from a JSON endpoint.
// Usage: node browser_poll.js BASE PASSWORD
'use strict';
const { flow } = require('./chromium.js');

const [base, password] = process.argv.slice(2);

flow(base, password, async (page, seen) => {
	await page.goto(base + '/cgi-bin/luci/admin/status/poller');
	await page.waitForFunction(() => +(document.getElementById('box').getAttribute('data-polls') || 0) >= 2, null, { timeout: 10000 });
	seen.text = await page.textContent('#box');
	seen.html = await page.innerHTML('#box');
	seen.polls = await page.getAttribute('#box', 'data-polls');
});
