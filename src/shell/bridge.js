// The page side of the IPC contract, put first into every local page by the shell.
// The shell sets window.__VORNU_BRIDGE__ = {label, ipc, events} just before it:
//   label  - the window's label ("main", "quick-add");
//   ipc    - where calls go: the command name (URI-encoded) is appended to it;
//   events - an event-stream address, or "" when the shell pushes messages itself
//            through window.vornu.__deliver(message).
(function () {
  'use strict';
  if (window.vornu) return;
  var config = window.__VORNU_BRIDGE__ || {};
  var ipcBase = config.ipc || 'ipc://localhost/';
  // One id per page load, so that the shell keeps each page's call order apart.
  var pageId = Math.random().toString(36).slice(2) + Date.now().toString(36);
  var sequence = 0;
  // A call made as the page goes (what is typed, saved on pagehide) must outlive the
  // page: while it goes, small calls are sent with keepalive.
  var leaving = false;
  window.addEventListener('pagehide', function () { leaving = true; }, true);
  window.addEventListener('pageshow', function () { leaving = false; }, true);
  var listeners = new Map();  // event name -> Map(listener id -> handler)
  var channels = new Map();   // channel id -> Channel
  // Ids start at a random point, so that a page loaded again in the same window takes
  // none of the ids of the page before it: that page's channels are released by the
  // shell later (a shortcut's handler when the new page replaces it), and their end
  // notices, delivered to this window, would close this page's channel of the same id.
  var nextChannelId = Math.floor(Math.random() * 0x1000000000000) + 1;
  var pushed = new Map();     // answer id -> {text} or {value} the shell handed over before its call's answer
  // The document the page was last handed whole ({digest, ref}), weakly: a later answer
  // that repeats it comes without it while the page still holds it.
  var kept = null;

  function Channel(onMessage) {
    if (!(this instanceof Channel)) throw new TypeError('Channel must be created with new');
    this.id = nextChannelId++;
    this.onmessage = typeof onMessage === 'function' ? onMessage : function () {};
    this._next = 0;
    this._early = new Map();
    channels.set(this.id, this);
  }
  Channel.prototype.toJSON = function () { return '__CHANNEL__:' + this.id; };
  Channel.prototype._receive = function (index, message) {
    // Messages are numbered from 0; a message that arrives early waits for its turn.
    this._early.set(index, message);
    while (this._early.has(this._next)) {
      var m = this._early.get(this._next);
      this._early.delete(this._next);
      this._next += 1;
      try { this.onmessage(m); } catch (e) { setTimeout(function () { throw e; }); }
    }
    this._closeIfDone();
  };
  // The shell's end notice says how many messages the channel sent; the channel is
  // dropped once all of them have been handed to onmessage.
  Channel.prototype._ended = function (count) {
    this._end = count;
    this._closeIfDone();
  };
  Channel.prototype._closeIfDone = function () {
    if (typeof this._end === 'number' && this._next >= this._end) {
      channels.delete(this.id);
      this._early.clear();
    }
  };

  function deliver(message) {
    if (!message || typeof message !== 'object') return;
    if (typeof message.channel === 'number') {
      var channel = channels.get(message.channel);
      if (!channel) return;
      if (typeof message.end === 'number') channel._ended(message.end);
      else channel._receive(message.index, message.message);
      return;
    }
    if (typeof message.event === 'string') {
      var handlers = listeners.get(message.event);
      if (!handlers) return;
      Array.from(handlers.values()).forEach(function (handler) {
        try { handler({ event: message.event, payload: message.payload }); } catch (e) {
          setTimeout(function () { throw e; });
        }
      });
    }
  }

  function invoke(command, args) {
    if (args === undefined) args = {};
    var body;
    var type;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      body = args;
      type = 'application/octet-stream';
    } else {
      body = JSON.stringify(args);
      type = 'application/json';
    }
    var headers = {
      'Content-Type': type,
      'X-Vornu-Seq': String(sequence++),
      'X-Vornu-Page': pageId,
      'X-Vornu-Label': config.label || ''
    };
    var init = { method: 'POST', body: body, headers: headers };
    if (leaving && typeof body === 'string' && body.length < 32768) init.keepalive = true;
    return fetch(ipcBase + encodeURIComponent(command), init)
      .then(function (response) {
        // A large answer comes ahead of its call's answer, which then only names it.
        var answerId = response.headers.get('X-Vornu-Answer');
        var read = answerId === null ? response.text().then(valueOf)
          : pushed.has(answerId) ? Promise.resolve(takePushed(answerId))
          : Promise.reject('the answer ' + answerId + ' was not handed over');
        return read.then(function (value) {
          if (response.ok) return value;
          throw value;
        });
      });
  }

  function valueOf(text) {
    if (text.length === 0) return null;
    try { return JSON.parse(text); } catch (e) { return text; }
  }

  function takePushed(id) {
    var entry = pushed.get(id);
    pushed.delete(id);
    return 'value' in entry ? entry.value : valueOf(entry.text);
  }

  function isObject(value) { return value !== null && typeof value === 'object'; }

  // A kept document is given out again, so nothing may change it.
  function deepFreeze(value) {
    if (!isObject(value) || Object.isFrozen(value)) return;
    Object.freeze(value);
    var keys = Object.keys(value);
    for (var i = 0; i < keys.length; i++) deepFreeze(value[keys[i]]);
  }

  function isPlainObject(value) { return isObject(value) && !Array.isArray(value); }

  // The object that holds the document at `path`'s last member, or null when the
  // value has no such member.
  function parentAt(value, path) {
    var parent = value;
    for (var i = 0; i < path.length; i++) {
      if (!isPlainObject(parent) || !Object.prototype.hasOwnProperty.call(parent, path[i])) return null;
      if (i === path.length - 1) return parent;
      parent = parent[path[i]];
    }
    return null;
  }

  // The answer's value with the kept document at `path` (null there in the text), or
  // undefined when the page no longer holds that document or the text has no null there.
  function composed(text, path, digest) {
    var held = kept !== null && kept.digest === digest ? kept.ref.deref() : undefined;
    if (held === undefined) return undefined;
    var value;
    try { value = JSON.parse(text); } catch (e) { return undefined; }
    if (path.length === 0) return value === null ? held : undefined;
    var parent = parentAt(value, path);
    var last = path[path.length - 1];
    if (parent === null || parent[last] !== null) return undefined;
    parent[last] = held;
    return value;
  }

  // The shell's hand-over of a large answer; refused when it was meant for an earlier page.
  // `reuse` ({path, digest, omitted}) names the answer's document: the value at the
  // object members `path`, or the whole answer when path is empty. Handed over whole,
  // the document is kept; omitted (null in its place), the kept one goes there, and the
  // call is refused when that is gone or another, so that the shell sends the whole text.
  function answer(page, id, text, reuse) {
    if (page !== pageId || typeof id !== 'string' || typeof text !== 'string') return false;
    var named = isObject(reuse) && typeof reuse.digest === 'string' && Array.isArray(reuse.path) &&
      reuse.path.every(function (key) { return typeof key === 'string'; });
    if (isObject(reuse) && reuse.omitted === true) {
      var value = named ? composed(text, reuse.path, reuse.digest) : undefined;
      if (value === undefined) return false;
      pushed.set(id, { value: value });
      return true;
    }
    if (!named || typeof WeakRef !== 'function') {
      pushed.set(id, { text: text });
      return true;
    }
    var whole = valueOf(text);
    var path = reuse.path;
    var parent = path.length === 0 ? null : parentAt(whole, path);
    var document = path.length === 0 ? whole : parent !== null ? parent[path[path.length - 1]] : undefined;
    if (isObject(document)) {
      deepFreeze(document);
      kept = { digest: reuse.digest, ref: new WeakRef(document) };
    }
    pushed.set(id, { value: whole });
    return true;
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    return invoke('plugin:event|listen', { event: event, target: { kind: 'Any' } }).then(function (id) {
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return function unlisten() {
        var handlers = listeners.get(event);
        if (handlers) handlers.delete(id);
        return invoke('plugin:event|unlisten', { event: event, eventId: id }).catch(function () {});
      };
    });
  }

  if (config.events) {
    var source = new EventSource(config.events);
    source.onmessage = function (e) {
      try { deliver(JSON.parse(e.data)); } catch (err) { /* a malformed line changes nothing */ }
    };
  }

  Object.defineProperty(window, 'vornu', {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      Channel: Channel,
      label: config.label || '',
      __deliver: deliver,
      __answer: answer,
      // How many channels are still open (tests of the end notice).
      __openChannels: function () { return channels.size; }
    }),
    writable: false,
    configurable: false
  });
})();
