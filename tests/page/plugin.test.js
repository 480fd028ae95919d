'use strict';
// The plug-in's page methods through real page script, in a jsdom page, on an installation of
// the product (registry InstallPath, the reference engine, a policy file); GetText4's output
// is decrypted with Node's crypto and the server key.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { useHost } = require('./support.js');

const WRONG_TYPE = -2147418113;

const PAGE = `<!DOCTYPE html><html><body>
<input id="user"><input id="card" e2e_tovel02="true">
<embed id="zerod" type="application/kestor/vrt/zerod25od" width="10" height="10">
<script>
  var started = [];
  function _brk_start_onload() { started.push(document.getElementById('zerod').Start()); }
  function call(method, args) { var p = document.getElementById('zerod'); return p[method].apply(p, args); }
</script></body></html>`;

const product = useHost('plugin',
  '[glxcommon]\r\nglxnoti_skinurl=https://skin.example/\r\nfaq_url=https://faq.example/\r\n[kesvrt]\r\nallowstop=1\r\nallowed=bank.example\r\n');

async function open(options = {}) {
  return product.host.open(PAGE, { url: 'https://bank.example/login', ...options });
}

// Runs a page method from page script.
const call = (page, method, ...args) => page.window.call(method, args);

test('the start-up function runs after the window, and Start starts protection', async () => {
  const page = await open();
  assert.deepEqual([...page.window.started], [0]);
  assert.equal(call(page, 'GetProtectMode'), 1);
  page.close();
});

test('methods without arguments and their results', async () => {
  const page = await open();
  const cases = [
    // method, arguments, result
    ['SetInitProtectLevel', ['2'], 0],
    ['SkipVerify', [1], 0],
    ['SkipVerify', [1.9], 0],
    ['SkipVerify', [true], WRONG_TYPE],
    ['SetInitProtectLevel', [2], WRONG_TYPE],
    ['Search', [], 0],
    ['SetParam', ['color', 'blue'], 0],
    ['GetParam', ['color'], 'blue'],
    ['SetParam', ['count', 7], 0],
    ['GetParam', ['count'], 7],
    ['GetParam', ['unknown'], undefined],
    ['GetParam', [5], WRONG_TYPE],
    ['Stop', [], 0],
  ];
  for (const [method, args, result] of cases)
    assert.equal(call(page, method, ...args), result, `${method}(${args.map((a) => JSON.stringify(a))})`);
  assert.equal(call(page, 'GetProtectMode'), 0, 'stopped on an allowed site');
  page.close();
});

test('wrong argument counts are script errors; the object itself answers "Access Denied"', async () => {
  const page = await open();
  for (const [method, args] of [['Start', [1]], ['GetText4', [1]], ['SetParam', ['x']]])
    assert.throws(() => call(page, method, ...args), /Error calling method on NPObject/, method);
  const face = page.pluginObject(page.document.getElementById('zerod'));
  assert.equal(face(), 'Access Denied');
  assert.equal(face.nothing, undefined);
  assert.equal(page.window.eval('document.getElementById("zerod").Start.length >= 0'), true);
  page.close();
});

test('GetText2 and GetText3 answer one placeholder per character the engine holds', async () => {
  const page = await open();
  page.type('user', '홍길동 pw');
  const field = page.document.getElementById('user');
  assert.equal(call(page, 'GetText2', field), '\u2022'.repeat(6));
  assert.equal(call(page, 'GetText3', field, 'option'), '\u2022'.repeat(6));
  assert.equal(call(page, 'GetText2', 'not a field'), WRONG_TYPE);
  page.close();
});

test('GetText4 gives text that the server decrypts (E2E, both orders)', async () => {
  const page = await open();
  const keys = product.decryptor.pageParameters();
  call(page, 'SetParam', 'mode', 'e2e');
  for (const [name, value] of Object.entries(keys)) call(page, 'SetParam', name, value);
  const field = page.document.getElementById('user');
  for (const text of ['short', 'a text longer than twelve bytes', '비밀번호 0123456789']) {
    field.value = '';
    page.type('user', text);
    const parts = [call(page, 'GetText4', field, 1), call(page, 'GetText4', field, 2)];
    assert.match(parts[0], /^[0-9]+( [0-9]+)*$/);
    assert.equal(product.decryptor.field({ scheme: 'e2e', parts }), text);
  }
  page.close();
});

test('GetText4 of a Tovel field without a mode (Tovel scheme)', async () => {
  const page = await open();
  for (const [name, value] of Object.entries(product.decryptor.pageParameters())) call(page, 'SetParam', name, value);
  page.type('card', '4111 1111 1111 1111');
  const card = page.document.getElementById('card');
  const cipher = call(page, 'GetText4', card, 1);
  assert.match(cipher, /^[0-9a-f]+( [0-9a-f]+)*$/);
  assert.equal(product.decryptor.field({ scheme: 'tovel', text: cipher }), '4111 1111 1111 1111');
  assert.notEqual(call(page, 'GetText4', card, 1), cipher, 'random padding');
  page.close();
});

test('bypass mode: the cookie VUZO=ON set before the plug-in starts', async () => {
  const page = await open({ cookie: 'VUZO=ON' });
  assert.equal(call(page, 'GetProtectMode'), 2);
  call(page, 'SetParam', 'color', 'blue');
  assert.equal(call(page, 'GetParam', 'color'), undefined, 'parameters are refused');
  page.type('user', 'plain text');
  assert.equal(call(page, 'GetText2', page.document.getElementById('user')), 'plain text');
  page.close();
});

test('instances end with their element, and each element gets its own', async () => {
  const page = await open();
  const embed = page.document.createElement('embed');
  embed.setAttribute('type', 'application/kestor/vrt/zerod25od');
  embed.id = 'second';
  page.document.body.appendChild(embed);
  await new Promise((resolve) => setImmediate(resolve));  // mutation records are delivered
  assert.ok(page.instanceOf(embed), 'an added element gets an instance');
  assert.equal(page.window.started.length, 2, 'its window came with the start-up request');
  assert.equal(embed.GetProtectMode(), 0, 'the page\'s start-up function started the first one');
  assert.equal(embed.Start(), 0);
  assert.equal(embed.GetProtectMode(), 1);
  embed.remove();
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(page.instanceOf(embed), null, 'a removed element loses it');
  assert.equal(embed.GetProtectMode, undefined);
  page.close();
});
