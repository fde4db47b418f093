/* The theme's behaviour: the loading overlay, the side menu (groups, the
 * active entry, the narrow-screen menu button) and a tidy-up of the page. */
(function($) {
	'use strict';

	var SLIDE_MS = 200, FADE_OUT_MS = 400, WIDE_PX = 921;
	var lastActive = null, sideOpen = false;

	function pathText(loc) {
		if (loc[0] == 'admin') return loc.slice(1, 3).join('/');
		return loc.join('/');
	}

	function toggleGroup(title) {
		var list = title.next('.slide-menu');
		if (list.is(':visible')) {
			list.slideUp(SLIDE_MS);
			title.removeClass('active');
			list.removeClass('active');
		} else {
			list.slideDown(SLIDE_MS);
			title.addClass('active');
			list.addClass('active');
		}
	}

	function markCurrentNode() {
		var found = false;
		if (!$('body').hasClass('logged-in')) {
			window.luciLocation = ['Main', 'Login'];
			return true;
		}
		var text = pathText(window.luciLocation || []);
		if (!text) return false;
		$('.main .main-left .nav .slide-menu > li').each(function() {
			var entry = $(this), href = entry.find('a').attr('href') || '';
			if (href.indexOf(text) < 0) return;
			var title = entry.parent('.slide-menu').prev('.menu');
			title.click();
			entry.parent('.slide-menu').stop(true, true);
			entry.addClass('active');
			lastActive = entry;
			found = true;
		});
		return found;
	}

	function nodeClass() {
		var loc = window.luciLocation || [];
		return ('node-' + loc[0] + '-' + loc[1]).toLowerCase().replace(/[ \t\n\r\/]+/g, '_');
	}

	function openSide() {
		sideOpen = true;
		$('.main-left').stop(true).animate({ width: '15rem' }, SLIDE_MS);
		$('.darkMask').stop(true).fadeIn(SLIDE_MS);
		$('.main-right').css('overflow-y', 'hidden');
	}

	function closeSide() {
		sideOpen = false;
		$('.main-left').stop(true).animate({ width: 0 }, SLIDE_MS);
		$('.darkMask').stop(true).fadeOut(SLIDE_MS);
		$('.main-right').css('overflow-y', '');
	}

	function tidy() {
		$('legend').each(function() {
			$(this).after($('<h3 class="panel-title"></h3>').text($(this).text()));
		});
		$('.table-titles, .cbi-section-table-titles, .cbi-section-table-descr, .cbi-section-descr').each(function() {
			if ($.trim($(this).text()) === '') $(this).hide();
		});
		$('input').attr('size', '0');
		$('.cbi-button-up, .cbi-button-down').val('__');
		$('.main .main-left .nav > li.slide > .menu').removeAttr('href').removeAttr('target');
	}

	function run() {
		$('.main > .loading').fadeOut(FADE_OUT_MS);

		// handlers first: finding the current node opens its group by a click
		$('.main .main-left').on('click', '.nav > li.slide > .menu', function() {
			toggleGroup($(this));
			return false;
		});
		$('.main .main-left').on('click', '.slide-menu > li', function(ev) {
			var entry = $(this), a = entry.find('a');
			if (lastActive) lastActive.removeClass('active');
			entry.addClass('active');
			lastActive = entry;
			$('.main > .loading').fadeIn(SLIDE_MS);
			if (ev.target !== a[0]) window.location = a.attr('href');
		});

		if (markCurrentNode()) $('body').addClass(nodeClass());

		$('.showSide').on('click', function() {
			if (sideOpen) closeSide(); else openSide();
		});
		$('.darkMask').on('click', closeSide);
		$(window).on('resize', function() {
			if ($(window).width() > WIDE_PX) {
				$('.main-left').stop(true).css('width', '');
				$('.darkMask').stop(true).hide();
				$('.main-right').css('overflow-y', '');
				sideOpen = false;
			}
		});

		tidy();
	}

	var started = false;
	function start() {
		if (started) return;
		started = true;
		Promise.resolve(window.themeMenuReady).then(run, run);
	}
	// the framework signals a loaded page once; this script may come after it
	document.addEventListener('luci-loaded', start);
	if (window.themeMenuReady) start();
})(jQuery);
