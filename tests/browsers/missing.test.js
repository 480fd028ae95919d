'use strict';
// A browser without the extension: the page library tells the page that nothing answers for
// the plug-in's element, and the element has none of the plug-in's methods.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { start } = require('../../testing/browsers/harness.js');

let session;
before(async () => { session = await start({ extension: false }); });
after(async () => { if (session) await session.close(); });

test('a page without the extension is told so by the page library', async () => {
  const page = await session.open(session.server.page('missing.html', `<!DOCTYPE html><html><head>
<script src="/zerod25od.js"></script></head><body>
<embed id="zerod" type="application/kestor/vrt/zerod25od" width="1" height="1"></body></html>`));
  const result = await page.evaluate(async () => {
    const missing = await zerod25od.plugin('zerod', { timeoutMs: 500 }).then(() => null, (e) => [e instanceof Error, e.code, e.message]);
    const absent = await zerod25od.plugin('nothing').then(() => null, (e) => e.message);
    return { missing, methods: typeof document.getElementById('zerod').GetText4, absent };
  });
  assert.deepEqual(result.missing.slice(0, 2), [true, 'ZEROD_MISSING']);
  assert.match(result.missing[2], /neither the ZERod25od plug-in nor the ZERod25od browser extension is installed/);
  assert.equal(result.methods, 'undefined');
  assert.match(result.absent, /no element nothing/);
  await page.close();
});
