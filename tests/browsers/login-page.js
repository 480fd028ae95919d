'use strict';
// The login page the browser tests type into, written against the page API only (an element of
// the MIME type, _brk_start_onload, the methods awaited), and what its server must receive.
const assert = require('node:assert/strict');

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

// Typed into the login page: user, password, and the order GetText4's two parts are asked in.
const LOGIN_CASES = [
  { user: 'alice', password: 's3cret', order: 'forward' },
  { user: 'bob', password: 'a longer pass phrase!', order: 'reversed' },
  { user: '김철수', password: 's3cret 비밀', order: 'reversed' },  // 13 bytes of UTF-8: two parts
];

// Opens a page of the session's server once its SetParam and Start have answered.
async function openLogin(session, name, html = LOGIN) {
  const page = await session.open(session.server.page(name, html));
  assert.deepEqual(await page.evaluate(async () => {
    while (window.started.length < 2) await new Promise((r) => setTimeout(r, 20));
    return Promise.all(window.started);
  }), [0, 0], 'SetParam and Start answer 0');
  return page;
}

// Replaces the field's text with keys: its text selected (a triple click selects nothing in
// Firefox), deleted, then typed.
async function typeInto(page, selector, text) {
  await page.click(selector);
  await page.$eval(selector, (e) => e.select());
  await page.keyboard.press('Backspace');
  await page.type(selector, text);
}

// Types a case into the page (the server's key set), submits it, and checks that the server
// decrypted exactly what was typed.
async function submitTyped(session, page, { user, password = '', card = '', order }, label = '') {
  await typeInto(page, '#user', user);
  await typeInto(page, '#password', password);
  await typeInto(page, '#card', card);
  const status = await page.evaluate((o) => window.submit(o), order);
  const received = await session.server.nextSubmission();
  assert.equal(status, 200, `${label} ${order}: ${JSON.stringify(received)}`);
  const texts = { user };
  if (password) texts.password = password;
  if (card) texts.card = card;
  assert.deepEqual(received, { page: 'login', texts }, `${label} ${order}`);
}

module.exports = { LOGIN, LOGIN_CASES, openLogin, submitTyped, typeInto };
