// The extension's script in its isolated world: carries the page agent's messages (JSON
// strings in DOM events) to the background, which holds the page's native-messaging port.
(function () {
  'use strict';
  const api = typeof browser !== 'undefined' ? browser : chrome;
  let port = null;
  function deliver(detail) {
    document.dispatchEvent(new CustomEvent('zerod25od:from-host', { detail }));
  }
  function connect() {
    port = api.runtime.connect({ name: 'zerod25od' });
    port.onMessage.addListener((message) => {
      if (message && typeof message.closed === 'string') deliver('closed:' + message.closed);
      else if (message && typeof message.text === 'string') deliver(message.text);
    });
    port.onDisconnect.addListener(() => {
      port = null;
      deliver('closed:zerod25od-host ended');
    });
  }
  // The page's script may run before or after this one: tell it the bridge listens, now and
  // whenever it asks.
  const announce = () => document.dispatchEvent(new CustomEvent('zerod25od:bridge'));
  document.addEventListener('zerod25od:ping', announce);
  document.addEventListener('zerod25od:to-host', (event) => {
    if (typeof event.detail !== 'string' || event.detail.length > 1024 * 1024) return;
    if (!port) connect();
    port.postMessage({ text: event.detail });
  });
  announce();
})();
