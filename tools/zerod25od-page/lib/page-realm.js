'use strict';
// What page script touches of the host is made inside the page's own realm: the faces of
// plug-in objects, their methods, the plug-in element's prototype hook and the request counter.
// Node's functions and objects stay behind `bridge`, which no page value refers to, so page
// script reaches neither Node's Function nor its globals through anything the host gives it.
//
// `installer` is evaluated in the window (its source text, so it closes over nothing of Node)
// before the page's own scripts run; it keeps the intrinsics it needs from then on.

function installer(bridge) {
  'use strict';
  const { Proxy, Error, WeakMap, Object } = globalThis;
  const apply = Reflect.apply;
  const reflectGet = Reflect.get;
  const reflectSet = Reflect.set;
  const reflectHas = Reflect.has;
  const getPrototypeOf = Object.getPrototypeOf;
  const setPrototypeOf = Object.setPrototypeOf;

  // A call of the host: its answer, or its failure thrown as an error of this realm.
  function host(name, a, b, c) {
    const outcome = bridge[name](a, b, c);
    if (outcome.failed) throw new Error(outcome.message);
    return outcome.value;
  }

  // A plug-in object as the page sees it: methods and properties answered by the plug-in,
  // callable itself (invokeDefault).
  function makeFace(handle) {
    let face = null;
    const target = function () {};
    face = new Proxy(target, {
      get(t, prop) {
        if (typeof prop !== 'string') return undefined;
        if (host('hasMethod', handle, prop)) {
          return function (...args) {
            void face;  // a method keeps its object alive
            return host('invoke', handle, prop, args);
          };
        }
        if (host('hasProperty', handle, prop)) return host('getProperty', handle, prop);
        return undefined;
      },
      has(t, prop) {
        return typeof prop === 'string' && (host('hasMethod', handle, prop) || host('hasProperty', handle, prop));
      },
      set(t, prop, value) {
        return typeof prop === 'string' && host('setProperty', handle, prop, value);
      },
      apply(t, self, args) {
        return host('invokeDefault', handle, args);
      },
      construct(t, args) {
        return host('construct', handle, args);
      },
    });
    return face;
  }

  // Members an element lacks are asked of its plug-in's scriptable object (the host answers
  // the element's face, made on first use, or null). Answers a function that undoes the hook.
  function expose(element) {
    const proto = getPrototypeOf(element);
    const face = () => host('scriptable', element);
    const hook = new Proxy(proto, {
      get(target, prop, receiver) {
        if (typeof prop === 'string' && !(prop in target)) {
          const f = face();
          if (f && prop in f) return f[prop];
        }
        return reflectGet(target, prop, receiver);
      },
      has(target, prop) {
        if (reflectHas(target, prop)) return true;
        const f = typeof prop === 'string' ? face() : null;
        return !!f && prop in f;
      },
      set(target, prop, value, receiver) {
        if (typeof prop === 'string' && !(prop in target)) {
          const f = face();
          if (f && prop in f) {
            f[prop] = value;
            return true;
          }
        }
        return reflectSet(target, prop, value, receiver);
      },
    });
    setPrototypeOf(element, hook);
    return function () {
      setPrototypeOf(element, proto);
    };
  }

  // A field guarded by the keyboard path: page script that sets its value hands the value to
  // the host (`bridge.valueSet`), which takes it into the engine; `show` writes what the field
  // shows (its placeholders). `guard` answers a function that ends the guard.
  const valueMember = Object.getOwnPropertyDescriptor(globalThis.HTMLInputElement.prototype, 'value');
  const defineProperty = Object.defineProperty;
  function guard(element) {
    defineProperty(element, 'value', {
      configurable: true,
      get() {
        return apply(valueMember.get, element, []);
      },
      set(value) {
        host('valueSet', element, String(value));
      },
    });
    return function () {
      delete element.value;
    };
  }
  function show(element, text) {
    apply(valueMember.set, element, [text]);
  }

  // Counts the page's requests under way (`bridge.requests(+1 | -1)`).
  const XMLHttpRequest = globalThis.XMLHttpRequest;
  const originalSend = XMLHttpRequest.prototype.send;
  const addEventListener = globalThis.EventTarget.prototype.addEventListener;
  const done = function () {
    bridge.requests(-1);
  };
  XMLHttpRequest.prototype.send = function send(...args) {
    bridge.requests(1);
    apply(addEventListener, this, ['loadend', done, { once: true }]);
    try {
      return apply(originalSend, this, args);
    } catch (error) {
      bridge.requests(-1);
      throw error;
    }
  };

  return { makeFace, expose, guard, show };
}

// Installs the page's side in `window`; `bridge` holds the host's functions. Each answers
// {value} or {failed, message}: no Node exception or object crosses into the page.
function installPageRealm(window, bridge) {
  return window.eval(`(${installer.toString()})`)(bridge);
}

module.exports = { installPageRealm };
