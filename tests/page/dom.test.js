'use strict';
// The DOM layer's wrappers against jsdom's DOM: a probe plug-in runs each wrapper operation
// from page script; jsdom's own answers are the oracle.
const { test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { newHost, toHex, fromHex } = require('./support.js');

const FIREFOX_36 =
  'Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.2.3) Gecko/20100401 Firefox/3.6.3';
const CHROME_5 =
  'Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US) AppleWebKit/533.4 (KHTML, like Gecko) ' +
  'Chrome/5.0.375.99 Safari/533.4';

const PAGE = `<!DOCTYPE html><html><head><title>은행 로그인</title>
<style>#user { color: #ff0080; background-color: rgb(1, 2, 3) } #loose { color: rgb(0, 128, 255) }
  #pin { color: rgba(10, 20, 30, 0.5); background-color: transparent }</style>
</head><body>
<form id="login" name="login">
  <input id="user" name="user" value="alice" maxlength="12">
  <input id="pin" name="pin" type="password">
  <select id="city" name="city"></select>
  <button id="go" name="go" type="button">Go</button>
</form>
<div id="box" title="Hello">box <span id="note">note</span></div>
<input id="loose" name="loose">
<embed id="probe" type="application/kestor/vrt/zerod25od" width="1" height="1">
<script>
  var seen = [];
  function record(where) {
    return function (e) {
      seen.push(where + ':' + e.type + ':' + e.bubbles + ':' + e.cancelable);
      if (e.type === 'veto') e.preventDefault();
    };
  }
  for (const type of ['probe', 'veto', 'quiet']) {
    document.getElementById('user').addEventListener(type, record('user'));
    document.body.addEventListener(type, record('body'));
  }
</script>
</body></html>`;

let host, page, probe, doc;

async function openPage(url = 'https://bank.example/login?step=1') {
  page = await host.open(PAGE, { url, cookie: ['sid=42', 'lang=ko'] });
  doc = page.document;
  probe = doc.getElementById('probe');
}

before(async () => {
  host = newHost(process.env.ZEROD_PAGE_PROBE);
  await openPage();
});

afterEach(() => {
  assert.deepEqual(host.takeErrors(), [], 'the plug-in used the browser functions correctly');
});

after(() => {
  page.close();
  const counts = host.counts();
  assert.equal(counts.pageObjects, 0, 'the plug-in released every page object');
  assert.equal(counts.pluginObjects, 0, 'every plug-in object ended with its instance');
  assert.equal(counts.blocks, 0, 'every NPN_MemAlloc block was freed');
  assert.equal(host.close(), 0);
});

test('the plug-in is reached through its element and its methods answer from page script', () => {
  assert.equal(page.window.eval('typeof document.getElementById("probe").docUrl'), 'function');
  assert.equal(fromHex(page.window.eval('document.getElementById("probe").docUrl()')), doc.URL);
  assert.equal(page.window.eval('document.getElementById("probe").nothing'), undefined);
});

test('document address, cookie and title', () => {
  assert.equal(fromHex(probe.docUrl()), 'https://bank.example/login?step=1');
  assert.equal(fromHex(probe.docCookie()), doc.cookie);
  assert.equal(doc.cookie, 'sid=42; lang=ko');
  assert.equal(fromHex(probe.docTitle()), '은행 로그인');
  doc.cookie = 'VUZO=ON';
  assert.equal(fromHex(probe.docCookie()), 'sid=42; lang=ko; VUZO=ON', 'the cookie is read afresh');
});

test('getElementById hands out input fields only', () => {
  for (const [id, expected] of [['user', 'yes'], ['pin', 'yes'], ['box', 'fail'], ['nothing', 'fail']])
    assert.equal(probe.exists(id), expected, id);
});

test('the active element follows the focus', () => {
  for (const id of [null, 'user', 'loose', 'go']) {
    if (id) doc.getElementById(id).focus();
    const active = doc.activeElement;
    assert.equal(probe.activeElement(), active.localName === 'input' ? `INPUT#${active.id}` : 'fail',
      `focus on ${active.localName}#${active.id}`);
  }
  doc.activeElement.blur();
});

test('a form lists its controls and finds them by name', () => {
  // Input fields come as field wrappers (their id shown), other controls as plain nodes; a name
  // without a control gives none.
  const shown = (e) => (e === null ? 'fail' : e.localName === 'input' ? e.id : 'node');
  const form = doc.getElementById('login');
  assert.equal(probe.formElements(form), [...form.elements].map(shown).join(','));
  for (const name of ['user', 'pin', 'city', 'go', 'nothing'])
    assert.equal(probe.formNamedItem(form, name), shown(form.elements.namedItem(name)), name);
  assert.equal(fromHex(probe.formName(form)), 'login');
  assert.equal(fromHex(probe.formOf('user')), 'login', 'a field knows its form');
  assert.equal(probe.formOf('loose'), 'fail', 'a field outside any form has none');
  doc.getElementById('user').value = 'mallory';
  assert.equal(probe.formReset(form), '');
  assert.equal(doc.getElementById('user').value, 'alice', 'reset restores the default value');
});

test('events are created, initialised and dispatched', () => {
  const seen = page.window.seen;
  const cases = [
    // type, bubbles, cancelable, dispatch result, listeners reached
    ['probe', 1, 1, '1', ['user:probe:true:true', 'body:probe:true:true']],
    ['veto', 1, 1, '0', ['user:veto:true:true', 'body:veto:true:true']],
    ['veto', 1, 0, '1', ['user:veto:true:false', 'body:veto:true:false']],
    ['quiet', 0, 0, '1', ['user:quiet:false:false']],
  ];
  for (const [type, bubbles, cancelable, result, reached] of cases) {
    seen.length = 0;
    assert.equal(probe.dispatch(doc.getElementById('user'), type, bubbles, cancelable), result, `${type} ${bubbles} ${cancelable}`);
    assert.deepEqual([...seen], reached);
  }
});

// A computed colour as the wrappers give it: red in the low byte.
function colorRef(cssColor) {
  const m = /^rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)$/.exec(cssColor);
  assert.ok(m, `jsdom gives ${cssColor}`);
  if (m[4] !== undefined && Number(m[4]) === 0) return 'ffffff';  // transparent reads as white
  return ((Number(m[3]) << 16) | (Number(m[2]) << 8) | Number(m[1])).toString(16).padStart(6, '0');
}

test('computed style colours', () => {
  for (const id of ['user', 'loose', 'pin']) {
    const style = page.window.getComputedStyle(doc.getElementById(id));
    assert.equal(probe.colors(doc.getElementById(id)), `${colorRef(style.color)} ${colorRef(style.backgroundColor)}`, id);
  }
});

test('attributes are read and written', () => {
  const user = doc.getElementById('user');
  assert.equal(fromHex(probe.getAttr(user, 'maxlength')), '12');
  for (const value of ['plain', '값 있음', '']) {
    assert.equal(probe.setAttr(user, 'data-note', toHex(value)), '');
    assert.equal(user.getAttribute('data-note'), value);
    assert.equal(fromHex(probe.getAttr(user, 'data-note')), value);
  }
});

test('input values with non-ASCII text cross in the code page', () => {
  const user = doc.getElementById('user');
  for (const text of ['홍길동', 'mixed 한글 text', '']) {
    user.value = text;
    assert.equal(fromHex(probe.value('user')), text);
    assert.equal(probe.setValue('loose', toHex(`${text}!`)), '');
    assert.equal(doc.getElementById('loose').value, `${text}!`);
  }
});

test('selection start and end are read and set', () => {
  const user = doc.getElementById('user');
  user.value = '가나다라마바';
  const cases = [
    // operation, arguments, expected start and end
    ['setSelectionRange', [1, 4], [1, 4]],
    ['setSelectionStart', [2], [2, 4]],
    ['setSelectionEnd', [5], [2, 5]],
    ['setSelectionRange', [3, 99], [3, 6]],
  ];
  for (const [operation, args, [start, end]] of cases) {
    assert.equal(probe[operation](user, ...args), '', operation);
    assert.deepEqual([user.selectionStart, user.selectionEnd], [start, end], `${operation}(${args})`);
    assert.equal(probe.selection(user), `${start},${end}`);
  }
});

test('selection from a worker thread runs on the main thread (Firefox 3.6)', async () => {
  const { addon } = hostInternals();
  const user = doc.getElementById('user');
  user.value = 'abcdef';
  user.setSelectionRange(1, 3);
  const face = page.pluginObject(probe);
  assert.equal(await addon.testing.invokeOnWorker(faceHandle(face), 'selection', [user]), '1,3');
  assert.equal(await addon.testing.invokeOnWorker(faceHandle(face), 'setSelectionEnd', [user, 5]), '');
  assert.deepEqual([user.selectionStart, user.selectionEnd], [1, 5]);
  assert.equal(await addon.testing.invokeOnWorker(faceHandle(face), 'setSelectionStart', [user, 4]), '');
  assert.deepEqual([user.selectionStart, user.selectionEnd], [4, 5]);
  assert.equal(await addon.testing.invokeOnWorker(faceHandle(face), 'selection', [user]), '4,5');
});

test('a browser without the main-thread rule lets the worker call the browser itself', async () => {
  // Chrome: the wrapper calls the browser on the worker; the host refuses calls off its main
  // thread, so the selection cannot be read there.
  page.close();
  host.setUserAgent(CHROME_5);
  try {
    await openPage();
    const user = doc.getElementById('user');
    const face = page.pluginObject(probe);
    const { addon } = hostInternals();
    assert.equal(await addon.testing.invokeOnWorker(faceHandle(face), 'selection', [user]), 'fail');
    const errors = host.takeErrors();
    assert.ok(errors.length > 0 && errors.every((e) => /off the main thread/.test(e)), errors.join('\n'));
  } finally {
    page.close();
    host.setUserAgent(FIREFOX_36);
    await openPage();
  }
});

function hostInternals() {
  return { addon: require('../../tools/zerod25od-page/lib/host.js').loadAddon() };
}
function faceHandle(face) {
  return require('../../tools/zerod25od-page/lib/host.js').faceHandleOf(face);
}
