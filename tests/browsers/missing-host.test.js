'use strict';
// The extension without its native-messaging host: the element's methods reject with an Error
// that names the host, and the page library still hands the page the element.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { start } = require('../../testing/browsers/harness.js');

let session;
before(async () => { session = await start({ host: false }); });
after(async () => { if (session) await session.close(); });

test('without the host the page\'s calls reject with an error naming it', async () => {
  const page = await session.open(session.server.page('nohost.html', `<!DOCTYPE html><html><head>
<script src="/zerod25od.js"></script></head><body>
<embed id="zerod" type="application/kestor/vrt/zerod25od" width="1" height="1"></body></html>`));
  const result = await page.evaluate(async () => {
    const p = await zerod25od.plugin('zerod');
    const outcome = (promise) => promise.then((v) => `resolved ${v}`, (e) => `${e instanceof Error} ${e.message}`);
    return { kind: p.kind, start: await outcome(p.Start()), mode: await outcome(p.GetProtectMode()) };
  });
  assert.equal(result.kind, 'extension');
  assert.match(result.start, /^true zerod25od-host ended/);
  assert.match(result.mode, /^true zerod25od-host ended/);
  console.log(result.start);
  await page.close();
});
