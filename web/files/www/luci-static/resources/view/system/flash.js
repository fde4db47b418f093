'use strict';
'require view';
'require dom';
'require fs';
'require ui';
'require rpc';
'require poll';

/* Backup / Flash Firmware: backup, restore, reset, flash and, with the
 * advanced menu, the raw contents of a flash partition. */
var callAdvancedMenu = rpc.declare({ object: 'luci', method: 'isAdvancedMenuEnabled' });

/* Where a router comes back after its settings were erased: the default LAN
 * address and the default host name in the local DNS domain. */
var DEFAULT_ADDR = '192.168.1.1';
var DEFAULT_NAME = 'Orvo.lan';

/* Waits for one of the hosts to answer, then goes there. The framework's
 * wait joins the page's refresh loop, which this page never started on its
 * own: start it, so that the probes run. */
function awaitRouter(/* host, ... */) {
	poll.start();
	ui.awaitReconnect.apply(ui, arguments);
}

// /proc/mtd lines: mtd<N>: <size> <erase size> "<name>"
function mtdPartitions(text) {
	var parts = [];
	String(text || '').split('\n').forEach(function(line) {
		var m = line.match(/^mtd(\d+): [0-9a-f]+ [0-9a-f]+ "([^"]*)"/);
		if (m) parts.push({ index: +m[1], name: m[2] });
	});
	return parts;
}

// An operation the router refused (a login without the write grants, an
// upload turned down): the operator reads why, and the page stays usable.
function failed(e) {
	ui.hideModal();
	ui.addNotification(null, E('p', {}, String(e && e.message || e)), 'error');
}

return view.extend({
	load: function() {
		return Promise.all([
			L.resolveDefault(fs.stat('/sbin/sysupgrade'), {}),
			L.resolveDefault(fs.read('/proc/mtd'), ''),
			L.resolveDefault(fs.read('/proc/mounts'), ''),
			// an error (a login without the grant) counts as a flag that is absent
			L.resolveDefault(callAdvancedMenu(), {}),
			L.resolveDefault(fs.read('/proc/sys/kernel/hostname'), '')
		]);
	},

	handleMtdSave: function(hostname) {
		var n = +document.getElementById('mtd-select').value;
		var form = E('form', { 'method': 'post', 'action': '/cgi-bin/cgi-download', 'enctype': 'application/x-www-form-urlencoded' }, [
			E('input', { 'type': 'hidden', 'name': 'sessionid', 'value': rpc.getSessionID() }),
			E('input', { 'type': 'hidden', 'name': 'path', 'value': '/dev/mtdblock%d'.format(n) }),
			E('input', { 'type': 'hidden', 'name': 'filename', 'value': '%s.mtd%d.bin'.format(hostname, n) })
		]);
		document.body.appendChild(form);
		form.submit();
		form.parentNode.removeChild(form);
	},

	renderMtd: function(mtd, hostname) {
		var parts = mtdPartitions(mtd);
		if (!parts.length) return '';
		return E('div', { 'class': 'cbi-section', 'id': 'mtdblock-section' }, [
			E('h3', {}, _('Save mtdblock contents')),
			E('div', { 'class': 'cbi-section-descr' }, _('Click "Save mtdblock" to download specified mtdblock file. (NOTE: THIS FEATURE IS FOR PROFESSIONALS! )')),
			E('div', { 'class': 'cbi-value' }, [
				E('label', { 'class': 'cbi-value-title', 'for': 'mtd-select' }, _('Choose mtdblock')),
				E('div', { 'class': 'cbi-value-field' }, E('select', { 'id': 'mtd-select' }, parts.map(function(p) {
					return E('option', { 'value': String(p.index) }, p.name);
				})))
			]),
			E('div', { 'class': 'cbi-value' }, [
				E('label', { 'class': 'cbi-value-title' }, _('Download mtdblock')),
				E('div', { 'class': 'cbi-value-field' }, E('input', { 'type': 'button', 'class': 'btn cbi-button-download', 'id': 'mtd-save',
					'value': _('Save mtdblock'), 'click': L.bind(this.handleMtdSave, this, hostname) }))
			])
		]);
	},

	handleBackup: function() {
		var form = E('form', { 'method': 'post', 'action': L.env.cgi_base || '/cgi-bin/cgi-backup', 'enctype': 'application/x-www-form-urlencoded' },
			E('input', { 'type': 'hidden', 'name': 'sessionid', 'value': rpc.getSessionID() }));
		document.body.appendChild(form);
		form.submit();
		form.parentNode.removeChild(form);
	},

	handleFactoryReset: function() {
		if (!confirm(_('Do you really want to erase all settings?'))) return;
		ui.showModal(_('Erasing...'), [E('p', { 'class': 'spinning' }, _('The system is erasing the configuration partition now and will reboot itself when finished.'))]);
		return fs.exec('/sbin/firstboot', ['-r', '-y']).then(function() { awaitRouter(DEFAULT_ADDR, DEFAULT_NAME); }).catch(failed);
	},

	upload: function(path) {
		return new Promise(function(resolve, reject) {
			var input = E('input', { 'type': 'file', 'style': 'display:none', 'change': function() {
				var fd = new FormData();
				fd.append('sessionid', rpc.getSessionID());
				fd.append('filename', path);
				fd.append('filedata', input.files[0]);
				L.Request.post('/cgi-bin/cgi-upload', fd).then(function(res) {
					return res.ok ? resolve(res.json()) : reject(new Error(_('Upload request failed: %d').format(res.status)));
				}, reject);
			} });
			document.body.appendChild(input);
			input.click();
		});
	},

	/* A modal asking to go on; resolves when "Continue" is pressed. "Cancel"
	 * removes the uploaded file. */
	askContinue: function(title, content, upload) {
		return new Promise(function(resolve) {
			ui.showModal(title, [
				E('div', {}, content),
				E('div', { 'class': 'right' }, [
					E('button', { 'class': 'btn', 'click': function() {
						ui.hideModal();
						L.resolveDefault(fs.remove(upload));
					} }, _('Cancel')), ' ',
					E('button', { 'class': 'btn cbi-button-action', 'id': 'flash-continue', 'click': function() { resolve(); } }, _('Continue'))
				])
			]);
		});
	},

	/* A failure: the page's message with the command's own lines below it. */
	notify: function(text, r) {
		ui.addNotification(null, [E('p', {}, text), r && r.stderr ? E('pre', {}, String(r.stderr).trim()) : ''], 'error');
	},

	/* A refused upload: the message, and the file gone again. */
	refuse: function(upload, text, r) {
		L.resolveDefault(fs.remove(upload));
		this.notify(text, r);
	},

	handleRestore: function() {
		var self = this, archive = '/tmp/backup.tar.gz';
		return this.upload(archive).then(function() {
			return fs.exec('/sbin/sysupgrade', ['--test', '--restore-backup', archive]);
		}).then(function(r) {
			if (r.code != 0) return self.refuse(archive, _('The uploaded backup archive is not readable.'), r);
			return self.askContinue(_('Apply backup?'), E('p', {}, _('Press "Continue" to restore the backup and reboot, or "Cancel" to abort the operation.')), archive).then(function() {
				ui.showModal(_('Apply backup?'), E('p', { 'class': 'spinning' }, _('Restoring backup...')));
				return fs.exec('/sbin/sysupgrade', ['--restore-backup', archive]);
			}).then(function(r) {
				if (r.code != 0) {
					ui.hideModal();
					return self.notify(_('The restore command failed with code %d').format(r.code), r);
				}
				fs.exec('/sbin/reboot');
				ui.showModal(_('Rebooting…'), E('p', { 'class': 'spinning' }, _('The system is rebooting now.')));
				awaitRouter(window.location.host, DEFAULT_ADDR, DEFAULT_NAME);
			});
		}).catch(failed);
	},

	handleFlash: function() {
		var self = this, keep = document.getElementById('keep-settings'), keeping = !!(keep && keep.checked);
		var image = '/tmp/firmware.bin', uploaded = {};
		return this.upload(image).then(function(reply) {
			uploaded = reply || {};
			// without the settings an image may take the room they would need
			return fs.exec('/sbin/sysupgrade', keeping ? ['--test', image] : ['--test', '-n', image]);
		}).then(function(r) {
			if (r.code != 0) return self.refuse(image, _('The uploaded image file does not contain a supported format.'), r);
			var size = +uploaded.size || 0;
			return self.askContinue(_('Flash image?'), [
				E('p', {}, _('The image was uploaded. Compare its checksum and size with those of the original file before you go on.')),
				E('ul', {}, [
					E('li', {}, [E('strong', {}, _('Size') + ': '), E('span', { 'id': 'flash-size' }, '%.2f MiB (%d bytes)'.format(size / 1048576, size))]),
					E('li', {}, [E('strong', {}, _('MD5') + ': '), E('span', { 'id': 'flash-checksum' }, uploaded.checksum || '?')])
				]),
				E('p', {}, keeping ? _('Configuration files will be kept') : _('Note: Configuration files will be erased'))
			], image).then(function() {
				fs.exec('/sbin/sysupgrade', keeping ? [image] : ['-n', image]);
				ui.showModal(_('Flashing…'), E('p', { 'class': 'spinning' }, _('The system is flashing now.')));
				// kept settings keep the address; erased ones bring the defaults back
				if (keeping) awaitRouter(window.location.host);
				else awaitRouter(DEFAULT_ADDR, DEFAULT_NAME);
			});
		}).catch(failed);
	},

	render: function(data) {
		var mtd = data[1], mounts = data[2], advanced = !!(data[3] && data[3].result === true);
		var hostname = String(data[4] || '').trim() || 'router';
		var can_reset = /"rootfs_data"/.test(mtd) || /\soverlay\s/.test(mounts) || /^overlay\s/m.test(mounts);
		return E('div', { 'class': 'cbi-map' }, [
			E('h2', {}, _('Backup / Flash Firmware')),
			E('div', { 'class': 'cbi-section' }, [
				E('h3', {}, _('Backup')),
				E('button', { 'class': 'btn cbi-button-action', 'click': L.bind(this.handleBackup, this) }, _('Generate archive')), ' ',
				can_reset ? E('button', { 'class': 'btn cbi-button-negative', 'click': L.bind(this.handleFactoryReset, this) }, _('Perform reset')) : '',
				E('h3', {}, _('Restore')),
				E('button', { 'class': 'btn', 'click': L.bind(this.handleRestore, this) }, _('Upload archive...'))
			]),
			E('div', { 'class': 'cbi-section' }, [
				E('h3', {}, _('Flash new firmware image')),
				E('label', {}, [E('input', { 'type': 'checkbox', 'id': 'keep-settings', 'checked': 'checked' }), ' ', _('Keep settings and retain the current configuration')]),
				E('br'),
				E('button', { 'class': 'btn cbi-button-action', 'click': L.bind(this.handleFlash, this) }, _('Flash image...'))
			]),
			advanced ? this.renderMtd(mtd, hostname) : ''
		]);
	},

	handleSaveApply: null,
	handleSave: null,
	handleReset: null
});
