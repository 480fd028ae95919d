'use strict';
// Pages in a real browser with the extension: the plug-in's element gets the eleven methods
// answering with promises, through the native-messaging host and the real plug-in on an
// installation of the product. Text is typed as real key events; the server decrypts it.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { start, until } = require('./support.js');

let session;
before(async () => { session = await start(); });
after(async () => { if (session) await session.close(); });

// A page written against the page API only: an element of the MIME type, _brk_start_onload,
// the methods awaited.
const LOGIN = `<!DOCTYPE html><html><head><meta charset="utf-8"><script>
var started = [];
function _brk_start_onload() {
  var p = document.getElementById('zerod');
  started.push(p.SetParam('mode', 'e2e'), p.Start());
}
async function setKey() {
  var p = document.getElementById('zerod');
  var key = await (await fetch('/key')).json();
  for (var name in key) await p.SetParam(name, key[name]);
}
// Both orders, in either sequence; from a Tovel field the whole text in one call.
async function submit(order) {
  var p = document.getElementById('zerod');
  var password = document.getElementById('password');
  var fields = { user: { scheme: 'plain', text: document.getElementById('user').value } };
  if (password.value) {
    fields.password = { scheme: 'e2e', parts: order === 'reversed'
      ? [await p.GetText4(password, 2), await p.GetText4(password, 1)].reverse()
      : [await p.GetText4(password, 1), await p.GetText4(password, 2)] };
  }
  var card = document.getElementById('card');
  if (card.value) fields.card = { scheme: 'tovel', text: await p.GetText4(card, 1) };
  var answer = await fetch('/submit', { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ page: 'login', fields: fields }) });
  return answer.status;
}
</script></head><body>
<input id="user"><input id="password" type="password"><input id="card" e2e_tovel02="true">
<embed id="zerod" type="application/kestor/vrt/zerod25od" width="10" height="10">
</body></html>`;

async function openStarted(name, html = LOGIN) {
  const page = await session.open(session.server.page(name, html));
  assert.deepEqual(await page.evaluate(async () => {
    while (window.started.length < 2) await new Promise((r) => setTimeout(r, 20));
    return Promise.all(window.started);
  }), [0, 0], 'SetParam and Start answer 0');
  return page;
}

async function typeInto(page, selector, text) {
  await page.click(selector, { clickCount: 3 });
  await page.keyboard.press('Backspace');
  await page.type(selector, text);
}

// A Tovel field is read in the Tovel scheme on a page without the e2e mode.
const TOVEL = LOGIN.replace("p.SetParam('mode', 'e2e')", "p.SetParam('page', 'tovel')");

test('typed text reaches the server encrypted: GetText4 in both orders and from a Tovel field', async () => {
  const cases = [
    ['login.html', LOGIN, 'alice', 's3cret', '', 'forward'],
    ['login.html', LOGIN, 'bob', 'a longer pass phrase!', '', 'reversed'],
    ['tovel.html', TOVEL, 'carol', '', '4111 1111 1111 1111', 'forward'],
  ];
  const pages = new Map();
  for (const [name, html, user, password, card, order] of cases) {
    if (!pages.has(name)) {
      const page = await openStarted(name, html);
      await page.evaluate(() => window.setKey());
      pages.set(name, page);
    }
    const page = pages.get(name);
    await typeInto(page, '#user', user);
    await typeInto(page, '#password', password);
    await typeInto(page, '#card', card);
    const status = await page.evaluate((o) => window.submit(o), order);
    const received = await session.server.nextSubmission();
    assert.equal(status, 200, `${name} ${order}: ${JSON.stringify(received)}`);
    const expected = { user };
    if (password) expected.password = password;
    if (card) expected.card = card;
    assert.deepEqual(received, { page: 'login', texts: expected }, `${name} ${order}`);
  }
  for (const page of pages.values()) await page.close();
});
