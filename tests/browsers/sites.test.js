'use strict';
// Sites of other kinds: a page whose content security policy allows only its own scripts, a
// site the policy does not let stop protection, the plug-in's element in a frame, and pages
// without the plug-in's element.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { start, until, hostPids } = require('../../testing/browsers/harness.js');

// Only pages of the site bank.example may stop protection.
let session;
before(async () => { session = await start({ allowed: 'bank.example' }); });
after(async () => { if (session) await session.close(); });

// No inline script runs on this page: its start-up comes from strict.js.
const STRICT = `<!DOCTYPE html><html><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="script-src 'self'; object-src 'none'">
<script src="/zerod25od.js"></script><script src="/strict.js"></script>
<script>window.inlineRan = true;</script>
</head><body><input id="password" type="password">
<embed id="zerod" type="application/kestor/vrt/zerod25od" width="10" height="10"></body></html>`;
const STRICT_JS = `var onloadCalls = 0;
var started = null;
function _brk_start_onload() {
  onloadCalls++;
  started = zerod25od.plugin('zerod').then(function (p) {
    return Promise.all([p.SetParam('mode', 'e2e'), p.Start()]);
  });
}`;

async function openStrict(name, query = '', html = STRICT) {
  session.server.page('strict.js', STRICT_JS);
  const page = await session.open(session.server.page(name, html) + query);
  await page.waitForFunction(() => window.started !== null, { polling: 50, timeout: 20000 });
  assert.deepEqual(await page.evaluate(() => window.started), [0, 0], 'SetParam and Start answer 0');
  return page;
}

test('a page that allows only its own scripts gets the plug-in as any other', async () => {
  const page = await openStrict('strict.html');
  try {
    assert.equal(await page.evaluate(() => window.inlineRan), undefined, 'the policy is in force');
    assert.equal(await page.evaluate(() => window.onloadCalls), 1);
    await page.evaluate(async () => {
      const p = await zerod25od.plugin('zerod');
      const key = await (await fetch('/key')).json();
      for (const name of Object.keys(key)) await p.SetParam(name, key[name]);
    });
    await page.click('#password');
    await page.keyboard.type('under a policy');
    const parts = await page.evaluate(async () => {
      const p = await zerod25od.plugin('zerod');
      const field = document.getElementById('password');
      return [await p.GetText4(field, 1), await p.GetText4(field, 2)];
    });
    assert.equal(session.decryptor.field({ scheme: 'e2e', parts }), 'under a policy');
  } finally {
    await page.close();
  }
});

test('Stop leaves protection on for a site the policy does not list, whatever its address holds', async () => {
  for (const query of ['', '?next=https://bank.example/', '#bank.example']) {
    const page = await openStrict('strict.html', query);
    try {
      assert.deepEqual(await page.evaluate(async () => {
        const p = await zerod25od.plugin('zerod');
        return [await p.GetProtectMode(), await p.Stop(), await p.GetProtectMode()];
      }), [1, 0, 1], query);
    } finally {
      await page.close();
    }
  }
});

test('a page without an element of the plug-in\'s type starts no host', async () => {
  await until(() => hostPids(session).length === 0, 'earlier hosts to end');
  const plain = await session.open(session.server.page('plain.html', `<!DOCTYPE html><html><head>
<script src="/zerod25od.js"></script></head><body><input id="user"></body></html>`));
  try {
    assert.match(await plain.evaluate(() => zerod25od.plugin('zerod').catch((e) => e.message)), /no element zerod/);
    // A page with the element, opened after it, gets the only host.
    const page = await openStrict('after-plain.html');
    assert.equal(hostPids(session).length, 1, `host processes: ${hostPids(session)}`);
    await page.close();
  } finally {
    await plain.close();
  }
});

test('an element in a frame gets an instance and a host of its own, answering in that frame', async () => {
  await until(() => hostPids(session).length === 0, 'earlier hosts to end');
  session.server.page('inner.html', STRICT);
  const page = await openStrict('outer.html', '', STRICT.replace('</body>', '<iframe src="/inner.html"></iframe></body>'));
  try {
    const frame = await until(() => page.frames().find((f) => f.url().endsWith('/inner.html')), 'the frame');
    await frame.waitForFunction(() => window.started !== null, { polling: 50, timeout: 20000 });
    assert.deepEqual(await frame.evaluate(() => window.started), [0, 0]);
    const where = (context, ...args) => context.evaluate(async (args) => {
      const p = await zerod25od.plugin('zerod');
      return args.length ? p.SetParam('where', args[0]) : p.GetParam('where');
    }, args);
    await where(page, 'outer');
    assert.equal(await where(frame), undefined, 'the frame\'s instance has its own parameters');
    await where(frame, 'inner');
    assert.deepEqual([await where(page), await where(frame)], ['outer', 'inner']);
    assert.deepEqual([await page.evaluate(() => window.onloadCalls), await frame.evaluate(() => window.onloadCalls)], [1, 1]);
    assert.equal(hostPids(session).length, 2, `host processes: ${hostPids(session)}`);
  } finally {
    await page.close();
  }
});
