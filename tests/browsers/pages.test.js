'use strict';
// Pages in a real browser with the extension: the plug-in's element gets the eleven methods
// answering with promises, through the native-messaging host and the real plug-in on an
// installation of the product. Text is typed as real key events; the server decrypts it.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { start, until, hostPids } = require('../../testing/browsers/harness.js');
const { LOGIN, LOGIN_CASES, openLogin, submitTyped, typeInto } = require('./login-page.js');

let session;
before(async () => { session = await start(); });
after(async () => { if (session) await session.close(); });

function openStarted(name, html = LOGIN) {
  return openLogin(session, name, html);
}

// A Tovel field is read in the Tovel scheme on a page without the e2e mode.
const TOVEL = LOGIN.replace("p.SetParam('mode', 'e2e')", "p.SetParam('page', 'tovel')");

test('typed text reaches the server encrypted: GetText4 in both orders and from a Tovel field', async () => {
  const cases = [
    ...LOGIN_CASES.map((c) => ['typed-login.html', LOGIN, c]),
    ['typed-tovel.html', TOVEL, { user: 'carol', card: '4111 1111 1111 1111', order: 'forward' }],
  ];
  const pages = new Map();
  for (const [name, html, typed] of cases) {
    if (!pages.has(name)) {
      const page = await openStarted(name, html);
      await page.evaluate(() => window.setKey());
      pages.set(name, page);
    }
    await submitTyped(session, pages.get(name), typed, name);
  }
  for (const page of pages.values()) await page.close();
});

const WRONG_TYPE = -2147418113;

test('Start, GetProtectMode and Stop on the installation and its policy; the methods keep their type rules', async () => {
  const page = await openStarted('methods.html');
  const answers = await page.evaluate(async (wrongType) => {
    const p = document.getElementById('zerod');
    const user = document.getElementById('user');
    const out = { mode: await p.GetProtectMode() };
    const cases = [
      ['SkipVerify', [true], wrongType], ['SkipVerify', [1.9], 0], ['GetParam', [5], wrongType],
      ['GetParam', ['unknown'], undefined], ['SetInitProtectLevel', [3], wrongType],
      ['GetText3', [user, 7], undefined], ['Search', [], 0],
    ];
    out.cases = [];
    for (const [method, args, expected] of cases) {
      const value = await p[method](...args);
      out.cases.push([method, String(args), value === expected ? 'ok' : `gave ${value}`]);
    }
    await p.SetParam('answer', 'forty-two');
    out.param = await p.GetParam('answer');
    out.refused = await p.Start(1).then((v) => `resolved ${v}`, (e) => `${e instanceof Error} ${e.message}`);
    // Over the host's message limit: refused at once, and the element still answers.
    out.huge = await p.SetParam('big', 'x'.repeat(1100000)).then((v) => `resolved ${v}`, (e) => `${e instanceof Error} ${e.message}`);
    out.afterHuge = await p.GetParam('answer');
    out.stop = await p.Stop();
    out.after = await p.GetProtectMode();
    return out;
  }, WRONG_TYPE);
  assert.equal(answers.mode, 1, 'protected on a site of the policy');
  for (const [method, args, verdict] of answers.cases) assert.equal(verdict, 'ok', `${method}(${args})`);
  assert.equal(answers.param, 'forty-two');
  assert.match(answers.refused, /^true .*Error calling method on NPObject/);
  assert.match(answers.huge, /^true .*too large/);
  assert.equal(answers.afterHuge, 'forty-two');
  assert.equal(answers.stop, 0);
  assert.equal(answers.after, 0, 'stopped');
  await page.close();
});

test('bypass mode by cookie: typed text comes back as it is', async () => {
  const html = LOGIN.replace('var started = [];', "document.cookie = 'VUZO=ON'; var started = [];")
    .replace("p.SetParam('mode', 'e2e')", "p.SetParam('page', 'bypass')");
  const page = await openStarted('cookie-bypass.html', html);
  await typeInto(page, '#user', 'plain text');
  assert.deepEqual(await page.evaluate(async () => {
    const p = document.getElementById('zerod');
    return [await p.GetProtectMode(), await p.GetText2(document.getElementById('user'))];
  }), [2, 'plain text']);
  // A value too large for the host's messages: the page answers the host's read with an error,
  // the call settles, and the next one works.
  const huge = await page.evaluate(async () => {
    const p = document.getElementById('zerod');
    const field = document.getElementById('card');
    field.value = 'y'.repeat(1100000);
    const outcome = await p.GetText2(field).then((v) => `resolved ${typeof v} ${String(v).length}`, (e) => `rejected ${e.message}`);
    return [outcome, await p.GetText2(document.getElementById('user'))];
  });
  assert.notEqual(huge[0], 'resolved string 1100000');
  assert.equal(huge[1], 'plain text');
  // The cookie would put the later pages of this origin in bypass mode too.
  await page.evaluate(() => { document.cookie = 'VUZO=; expires=Thu, 01 Jan 1970 00:00:00 GMT'; });
  await page.close();
});

test('an element removed from the page ends its instance and leaves nothing in the host', async () => {
  const page = await openStarted('remove.html');
  assert.equal((await page.evaluate(() => window.__zerod25od.counts())).instances, 1);
  await page.evaluate(() => document.getElementById('zerod').remove());
  const counts = await until(async () => {
    const c = await page.evaluate(() => window.__zerod25od.counts());
    return c.instances === 0 && c;
  }, 'the instance to end');
  assert.deepEqual(counts, { instances: 0, pageObjects: 0, pluginObjects: 0, handles: 0, blocks: 0, errors: [] });
  // An element added later gets an instance of its own.
  assert.equal(await page.evaluate(async () => {
    const embed = document.createElement('embed');
    embed.setAttribute('type', 'application/kestor/vrt/zerod25od');
    document.body.appendChild(embed);
    while (typeof embed.GetProtectMode !== 'function') await new Promise((r) => setTimeout(r, 20));
    return embed.GetProtectMode();
  }), 0);
  await page.close();
});

test('an element added to a page that had none gets the methods and the start-up call', async () => {
  const html = LOGIN.replace(/<embed[^>]*>/, '');
  const page = await session.open(session.server.page('later.html', html));
  assert.equal(await page.evaluate(() => window.__zerod25od), undefined, 'no host for a page without the element');
  assert.deepEqual(await page.evaluate(async () => {
    const object = document.createElement('object');
    object.id = 'zerod';
    object.setAttribute('type', 'application/kestor/vrt/zerod25od');
    document.body.appendChild(object);
    while (window.started.length < 2) await new Promise((r) => setTimeout(r, 20));
    return [...await Promise.all(window.started), await object.GetProtectMode()];
  }), [0, 0, 1]);
  await page.close();
});

test('two tabs get two hosts, and a closed tab ends its host', async () => {
  const first = await openStarted('tab1.html');
  const second = await openStarted('tab2.html');
  const pids = hostPids(session);
  assert.equal(pids.length, 2, `host processes: ${pids}`);
  for (const page of [first, second])
    assert.equal((await page.evaluate(() => window.__zerod25od.counts())).instances, 1);
  await first.close();
  await until(() => hostPids(session).length === 1, 'the first tab\'s host to end');
  assert.deepEqual(hostPids(session), pids.filter((p) => hostPids(session).includes(p)));
  await second.close();
  await until(() => hostPids(session).length === 0, 'the second tab\'s host to end');
});

test('the host killed in the middle of a call makes the page\'s promise reject', async () => {
  await until(() => hostPids(session).length === 0, 'earlier hosts to end');
  // The field's value getter asks the server (synchronously) to kill the host: the host is
  // inside GetText4, waiting for the page's answer.
  session.server.handle('kill-host', async () => {
    const pids = hostPids(session);
    for (const pid of pids) process.kill(pid, 'SIGKILL');
    await until(() => hostPids(session).length === 0, 'the host to die');
    return pids.length;
  });
  const page = await openStarted('kill.html');
  const outcome = await page.evaluate(async () => {
    const p = document.getElementById('zerod');
    const field = document.getElementById('user');
    let killed = null;
    Object.defineProperty(field, 'value', { get() {
      const xhr = new XMLHttpRequest();
      xhr.open('GET', '/kill-host', false);
      xhr.send();
      killed = xhr.responseText;
      return 'x';
    } });
    const call = await p.GetText4(field, 1).then((v) => `resolved ${v}`, (e) => `rejected ${e.message}`);
    const after = await p.GetProtectMode().then((v) => `resolved ${v}`, (e) => `rejected ${e.message}`);
    return { killed, call, after };
  });
  assert.equal(outcome.killed, '1', JSON.stringify(outcome));
  assert.match(outcome.call, /^rejected zerod25od-host ended/);
  assert.match(outcome.after, /^rejected zerod25od-host ended/);
  await page.close();
});

// The page library over the extension's element: one promise API, and what it says when the
// element has no one answering for it.
const LIBRARY = `<!DOCTYPE html><html><head><script src="/zerod25od.js"></script></head><body>
<input id="user"><embed id="zerod" type="application/kestor/vrt/zerod25od" width="1" height="1">
<object id="other" type="text/plain"></object>
<script>
var started = [];
function _brk_start_onload() {
  started.push(zerod25od.plugin('zerod').then(function (p) { return p.Start(); }));
}
</script></body></html>`;

test('the page library answers through the extension, and refuses an element nothing serves', async () => {
  const page = await session.open(session.server.page('library.html', LIBRARY));
  const result = await page.evaluate(async () => {
    while (!window.started.length) await new Promise((r) => setTimeout(r, 20));
    const p = await zerod25od.plugin(document.getElementById('zerod'));
    const other = await zerod25od.plugin('other', { timeoutMs: 300 }).then(() => 'resolved', (e) => [e.code, e.message]);
    return { kind: p.kind, start: await window.started[0], mode: await p.GetProtectMode(), other };
  });
  assert.deepEqual(result.kind, 'extension');
  assert.equal(result.start, 0);
  assert.equal(result.mode, 1);
  assert.equal(result.other[0], 'ZEROD_MISSING');
  await page.close();
});

test('the example pages run unchanged: typed text reaches the server, the page sees only ciphertext', async () => {
  const cases = [
    // page, [field, typed]..., button, what the server decrypted
    ['login.html', [['user', 'alice'], ['password', 's3cret 비밀']], 'send', { user: 'alice', password: 's3cret 비밀' }],
    ['tovel.html', [['card', '4111 1111 1111 1111']], 'pay', { card: '4111 1111 1111 1111' }],
    ['bypass.html', [['note', 'hello']], 'send', { note: 'hello' }],
  ];
  for (const [name, fields, button, texts] of cases) {
    const page = await session.open(session.server.url(name));
    // Ready once the start-up function has run and the page holds the server's key.
    if (name === 'bypass.html') {
      await until(() => page.consoleLines.includes('log: protection mode 2'), 'bypass.html to start');
    } else {
      await until(() => page.evaluate(async () => {
        const p = await zerod25od.plugin('zerod');
        return (await p.GetParam('e2e_maxdigits')) !== undefined;
      }), `${name}'s key`);
    }
    for (const [id, text] of fields) await typeInto(page, `#${id}`, text);
    await page.click(`#${button}`);
    assert.deepEqual(await session.server.nextSubmission(), { page: name.replace('.html', ''), texts }, name);
    if (name === 'login.html')
      assert.ok(!page.consoleLines.join('\n').includes('s3cret'), 'the page never sees the password');
    if (name === 'bypass.html')
      await page.evaluate(() => { document.cookie = 'VUZO=; expires=Thu, 01 Jan 1970 00:00:00 GMT'; });
    await page.close();
  }
});
