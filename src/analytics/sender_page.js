(function () {
  'use strict';
  // The only code of the program that talks to Google Analytics. It proves first that
  // this web view cannot call the application's commands, then loads the tag library
  // and forwards what the native side hands it. Its one channel back is the title.
  var config = __VORNU_ANALYTICS_CONFIG__;
__VORNU_ANALYTICS_AUDIT__
  var tagOrigin = __VORNU_TAG_ORIGIN__;
  var pageLocation = __VORNU_PAGE_LOCATION__;
  var measurementId = String(config.measurement_id);
  var test = config.test === true;
  var ready = false;
  var stopped = false;
  var processed = 0;

  window.dataLayer = [];
  function gtag() {
    window.dataLayer.push(arguments);
  }
  window.gtag = gtag;

  function setTitle(title) {
    document.title = title;
  }

  gtag('consent', 'default', {
    analytics_storage: 'granted',
    ad_storage: 'denied',
    ad_user_data: 'denied',
    ad_personalization: 'denied'
  });
  gtag('js', new Date());
  var settings = {
    send_page_view: false,
    allow_google_signals: false,
    allow_ad_personalization_signals: false,
    page_location: pageLocation,
    page_title: 'Vornu',
    page_referrer: ''
  };
  if (test) settings.debug_mode = true;
  gtag('config', measurementId, settings);

  var eventName = /^vrn_[a-z_]{1,35}$/;

  window.__vornuDeliver = function (event) {
    if (!ready) return;
    if (!event || typeof event.name !== 'string' || !eventName.test(event.name)) return;
    var given = event.params && typeof event.params === 'object' ? event.params : {};
    var params = {};
    Object.keys(given).forEach(function (key) {
      if (key !== '__proto__') params[key] = given[key];
    });
    if (event.name === 'vrn_active_time') {
      // The sender is never in view, so only the native foreground clock is forwarded.
      var ms = given.active_ms;
      if (typeof ms === 'number' && Number.isInteger(ms) && ms > 0 && ms <= 60000) params.engagement_time_msec = ms;
    }
    params.send_to = measurementId;
    params.page_location = pageLocation;
    params.page_title = 'Vornu';
    params.page_referrer = '';
    if (test) params.debug_mode = true;
    params.event_callback = function () {
      processed += 1;
      setTitle('vrn-processed-' + processed);
    };
    gtag('event', event.name, params);
  };

  window.__vornuStop = function () {
    ready = false;
    stopped = true;
    window['ga-disable-' + measurementId] = true;
    window.dataLayer.length = 0;
  };

  var tag = document.createElement('script');
  tag.async = true;
  tag.src = tagOrigin + '/gtag/js?id=' + encodeURIComponent(measurementId);
  tag.onerror = function () {
    setTitle('vrn-load-failed');
  };
  tag.onload = function () {
    gtag('get', measurementId, 'client_id', function (clientId) {
      // The client id stays in this page: it is never put in a title or a message.
      if (ready || stopped || typeof clientId !== 'string' || clientId === '') return;
      ready = true;
      setTitle('vrn-ready');
    });
  };

  function loadTagLibrary() {
    setTitle('vrn-isolation-ok');
    document.head.appendChild(tag);
  }

  // Isolation: the bridge the shell injects must be absent, or refuse the call.
  var bridge = window.vornu;
  var invoke = bridge ? bridge.invoke : undefined;
  if (typeof invoke !== 'function') {
    loadTagLibrary();
    return;
  }
  var call;
  try {
    call = invoke.call(bridge, 'analytics_status');
  } catch (e) {
    loadTagLibrary();
    return;
  }
  Promise.resolve(call).then(
    function () {
      setTitle('vrn-isolation-failed');
    },
    function () {
      loadTagLibrary();
    }
  );
})();
