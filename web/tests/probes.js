// The flash page's waits probe each host by loading a small image from it.
// routeProbes(page, own, answering, ownReal) routes every request of PAGE:
// the router's own host OWN is reached for real, its probes too when
// OWN_REAL (else they fail); any other host is answered here and never
// reached: its probes load when ANSWERING names it, its pages are a stand-in.
// Every TLS probe fails, as the router serves plain HTTP only. Returns the
// list the probed hosts are added to, in order.
'use strict';
const GIF = Buffer.from('R0lGODlhAQABAAAAACwAAAAAAQABAAA=', 'base64');

async function routeProbes(page, own, answering, ownReal) {
	const probes = [];
	await page.route('**/*', route => {
		const u = new URL(route.request().url());
		if (u.pathname.endsWith('/icons/loading.gif') && u.search) {
			probes.push(u.protocol + '//' + u.host);
			if (u.protocol == 'https:') return route.abort();
			if (u.host == own) return ownReal ? route.continue() : route.abort();
			if (answering.includes(u.hostname)) return route.fulfill({ status: 200, contentType: 'image/gif', body: GIF });
			return route.abort();
		}
		if (u.host == own) return route.continue();
		return route.fulfill({ status: 200, contentType: 'text/html', body: '<html><body>moved to ' + u.host + '</body></html>' });
	});
	return probes;
}

module.exports = { routeProbes };
