// The page's side of zerod25od-host (tools/zerod25od-host/PROTOCOL.md), in the page's world:
// gives every <object>/<embed> of the plug-in's type the plug-in's eleven methods (each
// returning a Promise), starts an instance per element, and answers the host's requests on
// the page's objects. It talks to the host through a transport: { send(text), onMessage(fn),
// onClose(fn) }, where text is one JSON message.
//
//   zerod25odAgent(window, transport)
//
// Loaded as a classic script in the page's world by the extension; required by Node tests.
(function (root) {
  'use strict';

  const MIME_TYPE = 'application/kestor/vrt/zerod25od';
  const METHODS = ['Start', 'Stop', 'Search', 'GetProtectMode', 'SetInitProtectLevel', 'SkipVerify',
    'SetParam', 'GetParam', 'GetText2', 'GetText3', 'GetText4'];

  function install(window, transport) {
    const document = window.document;
    const handles = new Map();      // page handle -> page object (held while the host holds it)
    const handleOf = new Map();     // page object -> page handle
    let nextHandle = 0;
    const pending = new Map();      // request id -> { resolve, reject }
    let nextId = 0;
    const faces = new Map();        // plug-in handle -> face
    const instances = new Map();    // element -> { ready: Promise }
    let closed = null;              // why the host is gone
    const ready = [];

    const faceRegistry = typeof FinalizationRegistry === 'function'
      ? new FinalizationRegistry((h) => { if (!closed) notify({ op: 'release', object: h }); })
      : null;

    function handleFor(object) {
      let h = handleOf.get(object);
      if (!h) {
        h = ++nextHandle;
        handleOf.set(object, h);
        handles.set(h, object);
      }
      return h;
    }

    function isFace(value) { return value && value.__zerod25odHandle !== undefined; }

    function toWire(value) {
      switch (typeof value) {
        case 'undefined': return { t: 'undefined' };
        case 'boolean': case 'string': return value;
        case 'number':
          return Number.isFinite(value) ? value : { t: 'double', v: String(value) };
        case 'object': case 'function':
          if (value === null) return null;
          if (isFace(value)) return { t: 'plugin', h: value.__zerod25odHandle };
          return { t: 'page', h: handleFor(value) };
        default:
          return { t: 'undefined' };  // symbols and big integers have no form
      }
    }

    function face(h) {
      let f = faces.get(h);
      const live = f && f.deref ? f.deref() : f;
      if (live) return live;
      const object = {
        __zerod25odHandle: h,
        invoke: (method, ...args) => request('invoke', { object: h, method, args: args.map(toWire) }),
        call: (...args) => request('invokeDefault', { object: h, args: args.map(toWire) }),
        get: (name) => request('getProperty', { object: h, name: String(name) }),
      };
      faces.set(h, typeof WeakRef === 'function' ? new WeakRef(object) : object);
      if (faceRegistry) faceRegistry.register(object, h);
      return object;
    }

    function fromWire(value) {
      if (value === null || typeof value !== 'object') return value;
      if (value.t === 'undefined') return undefined;
      if (value.t === 'double') return Number(value.v);
      if (value.t === 'page') {
        if (!handles.has(value.h)) throw new Error('unknown page object ' + value.h);
        return handles.get(value.h);
      }
      if (value.t === 'plugin') return face(value.h);
      throw new Error('a value of no known form');
    }

    // The host refuses messages over 1 MiB of UTF-8; such a message is not sent at all.
    const LIMIT = 1024 * 1024;
    const tooLarge = (text) => text.length > LIMIT / 3 &&
      (text.length > LIMIT || new TextEncoder().encode(text).length > LIMIT);

    function send(message) {
      if (closed) return false;
      const text = JSON.stringify(message);
      if (tooLarge(text)) return false;
      transport.send(text);
      return true;
    }
    function notify(message) { send(message); }

    // raw: the answer is a record of the host (hello, new, counts), not a script value.
    function request(op, fields, raw = false) {
      if (closed) return Promise.reject(new Error(closed));
      const id = ++nextId;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject, raw });
        if (!send(Object.assign({ id, op }, fields))) {
          pending.delete(id);
          reject(new Error(closed || 'zerod25od: the call is too large to send (over 1 MiB)'));
        }
      });
    }

    // --- The host's requests on the page ------------------------------------------------
    function run(script) {
      // The plug-in asks for "name()"; a plain call needs no eval (pages' CSP may forbid it).
      const call = /^\s*([A-Za-z_$][\w$]*)\s*\(\s*\)\s*;?\s*$/.exec(script);
      if (call) {
        const fn = window[call[1]];
        if (typeof fn !== 'function') throw new window.ReferenceError(call[1] + ' is not defined');
        return fn.call(window);
      }
      return window.eval(script);
    }

    function serve(message) {
      const target = message.object !== undefined ? handles.get(message.object) : undefined;
      const needTarget = () => {
        if (target === undefined) throw new Error('unknown page object ' + message.object);
        return target;
      };
      const args = () => (Array.isArray(message.args) ? message.args.map(fromWire) : []);
      switch (message.op) {
        case 'get': return toWire(needTarget()[message.name]);
        case 'set': needTarget()[message.name] = fromWire(message.value); return null;
        case 'call': {
          const o = needTarget();
          const fn = o[message.name];
          if (typeof fn !== 'function') throw new Error(message.name + ' is not a function');
          return toWire(fn.apply(o, args()));
        }
        case 'callSelf': {
          const fn = needTarget();
          if (typeof fn !== 'function') throw new Error('the object is not a function');
          return toWire(fn.apply(undefined, args()));
        }
        case 'construct': {
          const Fn = needTarget();
          return toWire(Reflect.construct(Fn, args()));
        }
        case 'has': return message.name in needTarget();
        case 'hasMethod': return typeof needTarget()[message.name] === 'function';
        case 'remove': return delete needTarget()[message.name];
        case 'keys': {
          const names = [];
          for (const name in needTarget()) names.push(name);
          return names;
        }
        case 'evaluate': return toWire(window.eval(String(message.script)));
        case 'run': run(String(message.script)); return null;
        default: throw new Error('unknown op ' + message.op);
      }
    }

    function onMessage(text) {
      let message;
      try {
        message = JSON.parse(text);
      } catch (e) {
        return;
      }
      if (message.re !== undefined) {
        const p = pending.get(message.re);
        if (!p) {
          if (message.re === null && message.ok === false) console.error('zerod25od-host: ' + message.error);
          return;
        }
        pending.delete(message.re);
        if (message.ok) {
          try {
            p.resolve(p.raw ? message.value
              : fromWire(message.value === undefined ? { t: 'undefined' } : message.value));
          } catch (e) {
            p.reject(e);
          }
        } else {
          p.reject(new Error(message.error || 'the plug-in refused'));
        }
        return;
      }
      if (message.op === 'release') {
        for (const h of message.objects || []) {
          const o = handles.get(h);
          handles.delete(h);
          if (o !== undefined) handleOf.delete(o);
        }
        return;
      }
      if (message.op === 'status' || message.op === 'request') return;
      if (message.id === undefined) return;
      let answer;
      try {
        answer = { re: message.id, ok: true, value: serve(message) };
      } catch (e) {
        answer = { re: message.id, ok: false, error: String(e && e.message ? e.message : e) };
      }
      if (!send(answer) && !closed)
        send({ re: message.id, ok: false, error: 'the answer is too large to send (over 1 MiB)' });
    }

    function onClose(why) {
      if (closed) return;
      closed = why || 'zerod25od-host ended';
      for (const p of pending.values()) p.reject(new Error(closed));
      pending.clear();
    }

    transport.onMessage(onMessage);
    transport.onClose(onClose);

    // --- Elements -------------------------------------------------------------------------
    function isPlugin(node) {
      return node && node.nodeType === 1 && /^(object|embed)$/i.test(node.tagName) &&
        String(node.getAttribute('type') || '').toLowerCase() === MIME_TYPE;
    }

    function attach(element) {
      if (instances.has(element)) return;
      const state = {};
      instances.set(element, state);
      const h = handleFor(element);
      for (const method of METHODS) {
        Object.defineProperty(element, method, {
          configurable: true,
          value: (...args) => state.ready.then(() => request('invoke', {
            element: h, method, args: args.map(toWire) })),
        });
      }
      const attributes = [];
      for (const a of Array.from(element.attributes)) attributes.push([a.name, a.value]);
      state.ready = hello.then(() => request('new', {
        element: h, type: MIME_TYPE, attributes,
        width: element.width | 0 || 1, height: element.height | 0 || 1,
      }, true));
      state.ready.catch((e) => console.error('zerod25od: ' + e.message));
    }

    function detach(element) {
      const state = instances.get(element);
      if (!state) return;
      instances.delete(element);
      state.ready.then(() => request('destroy', { element: handleFor(element) })).catch(() => {});
    }

    const hello = request('hello', {
      url: String(window.location.href),
      cookie: String(document.cookie),
      userAgent: String(window.navigator.userAgent),
      window: handleFor(window),
      document: handleFor(document),
    }, true);
    hello.catch((e) => console.error('zerod25od: ' + e.message));

    function scan(root) {
      if (isPlugin(root)) attach(root);
      if (root.querySelectorAll)
        for (const e of root.querySelectorAll('object, embed')) if (isPlugin(e)) attach(e);
    }

    const observer = new window.MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) scan(node);
        if (record.type === 'attributes' && isPlugin(record.target)) attach(record.target);
      }
      for (const element of Array.from(instances.keys()))
        if (!element.isConnected) detach(element);
    });
    observer.observe(document, { childList: true, subtree: true, attributes: true,
      attributeFilter: ['type'] });
    scan(document);

    const agent = {
      ready: () => Promise.all(Array.from(instances.values()).map((s) => s.ready)),
      counts: () => request('counts', {}, true),
      close: (why) => { observer.disconnect(); onClose(why); },
    };
    Object.defineProperty(window, '__zerod25od', { value: agent, configurable: true });
    return agent;
  }

  if (typeof window === 'undefined' && typeof module === 'object' && module.exports) module.exports = install;
  else root.zerod25odAgent = install;
})(typeof globalThis !== 'undefined' ? globalThis : this);
