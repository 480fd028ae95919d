'use strict';
// The page host's keyboard path with the protection engine: a password field typed into with
// page.type (zerod25od-page --type) goes through the engine; page script that listens to every
// key and input event and polls the field's value sees none of what was typed, and GetText4
// gives the server exactly that text.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { useHost } = require('./support.js');

const product = useHost('keyboard',
  '[glxcommon]\r\nglxnoti_skinurl=https://skin.example/\r\nfaq_url=https://faq.example/\r\n[kesvrt]\r\nallowstop=1\r\nallowed=bank.example\r\n',
  process.env.ZEROD_TEST_ENGINE);

const PAGE = `<!DOCTYPE html><html><body>
<input id="user"><input id="pw" type="password">
<embed id="zerod" type="application/kestor/vrt/zerod25od" width="10" height="10">
<script>
  // A skimmer: every key and input event, and the fields' values.
  var seen = [];
  for (var type of ['keydown', 'keypress', 'keyup', 'input', 'beforeinput', 'change'])
    document.addEventListener(type, function (e) {
      seen.push(e.type + ':' + (e.key || e.data || '') + ':' + e.target.value);
    }, true);
  function _brk_start_onload() { document.getElementById('zerod').Start(); }
  function call(method, args) { var p = document.getElementById('zerod'); return p[method].apply(p, args); }
</script></body></html>`;

const call = (page, method, ...args) => page.window.call(method, args);

test('typing into a protected field goes to the engine only', async () => {
  const page = await product.host.open(PAGE, { url: 'https://bank.example/login' });
  call(page, 'SetParam', 'mode', 'e2e');
  for (const [name, value] of Object.entries(product.decryptor.pageParameters())) call(page, 'SetParam', name, value);
  const pw = page.document.getElementById('pw');
  assert.equal(page.isGuarded(pw), true);
  assert.equal(page.isGuarded(page.document.getElementById('user')), false);
  const typed = 's3cret 비밀번호';
  page.type('pw', typed);
  assert.equal(pw.value, '\u2022'.repeat([...typed].length));
  assert.equal(call(page, 'GetText2', pw), '\u2022'.repeat([...typed].length));
  const parts = [call(page, 'GetText4', pw, 1), call(page, 'GetText4', pw, 2)];
  assert.equal(product.decryptor.field({ scheme: 'e2e', parts }), typed);
  const seen = [...page.window.seen].join('\n');
  for (let i = 0; i + 3 <= typed.length; i++)
    assert.ok(!seen.includes(typed.slice(i, i + 3)), `the page saw "${typed.slice(i, i + 3)}"`);
  // Page script setting the value: the engine takes it, the field shows placeholders.
  page.window.eval("document.getElementById('pw').value = 'set by page'");
  assert.equal(pw.value, '\u2022'.repeat(11));
  const again = [call(page, 'GetText4', pw, 1), call(page, 'GetText4', pw, 2)];
  assert.equal(product.decryptor.field({ scheme: 'e2e', parts: again }), 'set by page');
  // The other field is the page's as before.
  page.type('user', 'alice');
  assert.ok([...page.window.seen].some((line) => line === 'keydown:a:'));
  // A stop on this site ends the guard and empties the field.
  call(page, 'Stop');
  assert.equal(page.isGuarded(pw), false);
  assert.equal(pw.value, '');
  page.close();
});
