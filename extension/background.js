// The extension's background (Chromium's service worker, Firefox's background script): one
// native-messaging host per page, started when the page's bridge connects and ended with it.
'use strict';
const api = typeof browser !== 'undefined' ? browser : chrome;
const HOST_NAME = 'com.kestor.zerod25od';

api.runtime.onConnect.addListener((port) => {
  if (port.name !== 'zerod25od' || !port.sender || !port.sender.tab) return;
  let native;
  try {
    native = api.runtime.connectNative(HOST_NAME);
  } catch (error) {
    port.postMessage({ closed: `zerod25od-host cannot start: ${error.message}` });
    port.disconnect();
    return;
  }
  let open = true;
  native.onMessage.addListener((message) => {
    if (open) port.postMessage({ text: JSON.stringify(message) });
  });
  native.onDisconnect.addListener(() => {
    if (!open) return;
    open = false;
    const error = api.runtime.lastError || native.error;
    port.postMessage({ closed: error && error.message ? `zerod25od-host ended: ${error.message}` : 'zerod25od-host ended' });
    port.disconnect();
  });
  port.onMessage.addListener((message) => {
    if (!open || !message || typeof message.text !== 'string') return;
    let parsed;
    try {
      parsed = JSON.parse(message.text);
    } catch (error) {
      return;  // the host would refuse it too
    }
    native.postMessage(parsed);
  });
  port.onDisconnect.addListener(() => {
    open = false;
    native.disconnect();
  });
});
