// The smoke test's observer, added to every page after the bridge. It reports to the
// test through window.webkit.messageHandlers.vornuProbe and walks the main window
// through its steps; @OFF_ORIGIN@ is replaced by the test's off-origin page.
(function () {
  'use strict';
  if (window.top !== window) return;
  function post(message) { window.webkit.messageHandlers.vornuProbe.postMessage(JSON.stringify(message)); }
  function settle(promise) {
    return promise.then(function (value) { return { ok: true, value: value }; },
                        function (error) { return { ok: false, error: error }; });
  }
  function sleep(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }
  function waitFor(test, ms) {
    var deadline = Date.now() + ms;
    return new Promise(function (resolve) {
      (function poll() {
        if (test() || Date.now() > deadline) resolve(test());
        else setTimeout(poll, 100);
      })();
    });
  }

  if (location.protocol !== 'vornu:') {
    // A front-end window never shows a page off the local origin; should one load, say so.
    post({ step: 'off-origin', url: location.href, bridge: typeof window.vornu !== 'undefined' });
    return;
  }
  if (!window.vornu) { post({ step: 'no-bridge', url: location.href }); return; }
  var invoke = window.vornu.invoke;

  if (window.vornu.label === 'quick-add') {
    Promise.all([settle(invoke('google_proxy_config')), settle(invoke('submit_feedback', { body: 'hello' }))])
      .then(function (r) { post({ step: 'quick-add', proxy: r[0], feedback: r[1] }); });
    return;
  }
  if (window.vornu.label !== 'main') return;

  function returned() {
    post({ step: 'returned' });
    sleep(300).then(function () { return settle(invoke('exit_application')); })
      .then(function (r) { post({ step: 'exit-answer', result: r }); });
  }

  // The hand-over of large answers, its results set on `result`.
  function handOverChecks(result) {
    // An answer large enough to be handed to the page ahead of its call's answer
    // (the refusal repeats the name) arrives whole, as a refusal still.
    // Two at once, as their buffers are taken and given back on two threads.
    var name = 'long-任务-' + new Array(300001).join('x');
    var other = 'long-其他-' + new Array(300001).join('y');
    return Promise.all([settle(invoke(name)), settle(invoke(other))])
      .then(function (refusals) {
        var refused = refusals[0];
        result.large_answer = refused.ok === false && refused.error === 'Command ' + name + ' not allowed by ACL' &&
          refusals[1].ok === false && refusals[1].error === 'Command ' + other + ' not allowed by ACL';
        result.stale_answer_refused = window.vornu.__answer('another-page', '1', 'x') === false;
        // A pass's snapshot repeats the cached one's tasks (over 1 MB here, so that its
        // buffers are kept and written again): handed over without them, it is given the
        // same frozen array; after an edit, whole and fresh.
        var notes = new Array(1500).join('n');
        var creates = [];
        for (var i = 0; i < 700; i++) {
          creates.push(invoke('sync_create_task', { input: { task_list_id: 'probe-list', title: 'probe ' + i + ' 任务',
            notes: notes, due: null, parent: null, previous: null } }));
        }
        return Promise.all(creates);
      })
      .then(function () {
        var reuse = {};
        result.reuse = reuse;
        function same(a, b) { return JSON.stringify(a) === JSON.stringify(b); }
        var cached;
        return invoke('sync_cached_snapshot')
          .then(function (snapshot) {
            cached = snapshot;
            reuse.tasks = snapshot.tasks.length;
            reuse.frozen = Object.isFrozen(snapshot.tasks) && Object.isFrozen(snapshot.tasks[0]);
            return invoke('sync_google_now', { trigger: 'manual' });
          })
          .then(function (pass) {
            reuse.same_array = pass.snapshot.tasks === cached.tasks;
            reuse.pass_keys = Object.keys(pass).join(',') + ';' + Object.keys(pass.snapshot).join(',');
            var edited = cached.tasks[5];
            return invoke('sync_update_task', { input: { task_list_id: edited.task_list_id, task_id: edited.id,
              title: 'edited 改', notes: null, due: null, status: null } })
              .then(function () { return invoke('sync_google_now', { trigger: 'manual' }); })
              .then(function (changed) {
                var tasks = changed.snapshot.tasks;
                reuse.changed_fresh = tasks !== cached.tasks && !Object.isFrozen(changed.snapshot) && tasks.length === cached.tasks.length;
                // The edit may move the task among its equals (its write time breaks ties).
                function byId(list) {
                  var out = {};
                  list.forEach(function (t) { if (t.id !== edited.id) out[t.id] = t; });
                  return out;
                }
                reuse.changed_equal = tasks.filter(function (t) { return t.title === 'edited 改'; }).length === 1 &&
                  same(byId(tasks), byId(cached.tasks));
                return invoke('sync_google_now', { trigger: 'manual' }).then(function (again) {
                  reuse.kept_again = again.snapshot.tasks === tasks && same(again.snapshot, changed.snapshot);
                });
              });
          })
          .catch(function (error) { reuse.error = String(error); });
      });
  }

  // A run that only looks at the hand-over, then ends the program.
  if (@HAND_OVER_ONLY@) {
    var handOver = { step: 'hand-over' };
    waitFor(function () { return document.body && document.body.innerText.trim().length > 0; }, 15000)
      .then(function () { return handOverChecks(handOver); })
      .then(function () { post(handOver); returned(); });
    return;
  }

  var violations = [];
  document.addEventListener('securitypolicyviolation', function (e) { violations.push(e.violatedDirective); });
  var result = { step: 'main' };
  waitFor(function () { return document.body && document.body.innerText.trim().length > 0; }, 15000)
    .then(function (rendered) {
      result.module_ran = rendered && !!document.querySelector('script[type="module"]');
      var inline = document.createElement('script');
      inline.textContent = 'window.__probeInline = true;';
      document.head.appendChild(inline);
      return settle(fetch('http://127.0.0.1:9/web-fetch'));
    })
    .then(function (webFetch) {
      result.web_fetch_blocked = !webFetch.ok;
      return sleep(300);
    })
    .then(function () {
      result.inline_ran = window.__probeInline === true;
      result.violations = violations.slice();
      return settle(invoke('google_proxy_config'));
    })
    .then(function (proxy) {
      result.proxy = proxy;
      return settle(invoke('x'));
    })
    .then(function (unknown) {
      result.unknown = unknown;
      return handOverChecks(result);
    })
    .then(function () {
      // A channel whose last handle the shell drops is ended by the shell's notice.
      var open = window.vornu.__openChannels();
      var channel = new window.vornu.Channel(function () {});
      result.channel_opened = window.vornu.__openChannels() === open + 1;
      return settle(invoke('plugin:global-shortcut|register', { shortcuts: [], handler: channel }))
        .then(function () { return waitFor(function () { return window.vornu.__openChannels() === open; }, 5000); });
    })
    .then(function (ended) {
      result.channel_ended = ended;
      // Calls sent together are carried out in the order sent: listener ids rise.
      var calls = [];
      for (var i = 0; i < 12; i++) calls.push(invoke('plugin:event|listen', { event: 'probe-order', target: { kind: 'Any' } }));
      return Promise.all(calls);
    })
    .then(function (ids) {
      result.listener_ids = ids;
      post({ step: 'tray-query' });
      return settle(invoke('sync_set_app_setting', { key: 'pelmarinthLanguage', value: 'zh' }));
    })
    .then(function (relabel) {
      result.relabel = relabel;
      post({ step: 'tray-query' });
      return settle(invoke('plugin:window|create', { options: { label: 'quick-add', url: '/quick-add',
        title: 'Quick add', width: 480, height: 320, visible: true } }));
    })
    .then(function (created) {
      result.quick_add = created;
      return settle(invoke('plugin:window|create', { options: { label: 'notes', url: 'file:///etc/hostname' } }));
    })
    .then(function (offRoute) {
      result.off_route = offRoute;
      post(result);
      return sleep(1500);
    })
    .then(function () {
      post({ step: 'closing' });
      return settle(invoke('plugin:window|close'));
    })
    .then(function (closed) {
      post({ step: 'closed', result: closed });
      return waitFor(function () { return document.visibilityState === 'hidden'; }, 5000);
    })
    .then(function () {
      return waitFor(function () { return document.visibilityState === 'visible'; }, 60000);
    })
    .then(function (visible) {
      post({ step: 'shown-again', visible: visible });
      // A script's way off the local origin is ignored: the page stays.
      location.href = '@OFF_ORIGIN@?scripted';
      return sleep(1500);
    })
    .then(function () {
      post({ step: 'stayed', local: location.protocol === 'vornu:' && !!window.vornu });
      // A web link the user clicks opens in the system browser, not here. The link
      // covers the page so that the test's click lands on it.
      var link = document.createElement('a');
      link.href = '@OFF_ORIGIN@?clicked';
      link.textContent = 'elsewhere';
      link.style.position = 'fixed';
      link.style.left = '0';
      link.style.top = '0';
      link.style.width = '100%';
      link.style.height = '100%';
      link.style.zIndex = '2147483647';
      link.style.background = 'white';
      document.body.appendChild(link);
      return sleep(300);
    })
    .then(function () {
      post({ step: 'click-link' });
      return sleep(3000);
    })
    .then(function () {
      post({ step: 'after-click', local: location.protocol === 'vornu:' && !!window.vornu });
      returned();
    });
})();
