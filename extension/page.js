// The extension's script in the page's world: joins the page agent (agent.js) to the
// isolated-world bridge (bridge.js) through DOM events that carry JSON strings.
(function () {
  'use strict';
  if (window.__zerod25od || typeof window.zerod25odAgent !== 'function') return;
  const listeners = [];
  const closers = [];
  document.addEventListener('zerod25od:from-host', (event) => {
    if (typeof event.detail !== 'string') return;
    if (event.detail.startsWith('closed:')) {
      for (const fn of closers) fn(event.detail.slice(7));
      return;
    }
    for (const fn of listeners) fn(event.detail);
  });
  // Messages wait until the isolated-world bridge listens.
  let bridged = false;
  const queue = [];
  const post = (text) =>
    document.dispatchEvent(new CustomEvent('zerod25od:to-host', { detail: text }));
  document.addEventListener('zerod25od:bridge', () => {
    if (bridged) return;
    bridged = true;
    for (const text of queue.splice(0)) post(text);
  });
  document.dispatchEvent(new CustomEvent('zerod25od:ping'));
  const transport = {
    send: (text) => (bridged ? post(text) : queue.push(text)),
    onMessage: (fn) => listeners.push(fn),
    onClose: (fn) => closers.push(fn),
  };
  // Only pages with an element of the plug-in's type start a host.
  const MIME_TYPE = 'application/kestor/vrt/zerod25od';
  const selector = `object[type="${MIME_TYPE}" i], embed[type="${MIME_TYPE}" i]`;
  let started = false;
  function start() {
    if (started || !document.querySelector(selector)) return;
    started = true;
    observer.disconnect();
    window.zerod25odAgent(window, transport);
  }
  const observer = new MutationObserver(start);
  observer.observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['type'] });
  // The page library asks whether the extension is there before any element exists.
  Object.defineProperty(window, '__zerod25odExtension', { value: '2.5.0', configurable: true });
  start();
})();
