'use strict';
// The keyboard path of zerod25od-host with the protection engine: the host asks the page to
// guard the fields the engine protects (`protect`), takes the page's `input` notices into the
// engine, and tells the page `unprotect` and `reset`. The page side here is the test's own: a
// jsdom page answering the host's requests on its objects and guarding fields as the
// extension's field guard does (placeholders in the field, edits sent as notices).
const { test, before } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { HostProcess, install } = require('./support.js');

const { JSDOM } = require(path.join(__dirname, '../../tools/zerod25od-page/node_modules/jsdom'));

const MIME_TYPE = 'application/kestor/vrt/zerod25od';
const DOT = '\u2022';
let decryptor;

before(() => {
  ({ decryptor } = install(process.env.ZEROD_TEST_MACHINE, '127.0.0.1', process.env.ZEROD_TEST_ENGINE));
});

const PAGE = `<!DOCTYPE html><html><body>
<input id="user"><input id="password" type="password"><input id="card" e2e_tovel02="true">
<input id="cardNo"><input id="pin" type="password" maxlength="4">
<embed id="zerod" type="${MIME_TYPE}"><embed id="other" type="${MIME_TYPE}">
<script>function _brk_start_onload() {}</script></body></html>`;

class PluginRef {
  constructor(h) { this.h = h; }
}

// The page's side: answers the host, guards fields, types into guarded fields.
class Page {
  constructor(host, html) {
    this.host = host;
    this.dom = new JSDOM(html, { url: 'http://127.0.0.1/login.html', runScripts: 'dangerously' });
    this.window = this.dom.window;
    this.document = this.window.document;
    this.handles = new Map();
    this.handleOf = new Map();
    this.pending = new Map();
    this.nextId = 0;
    this.held = new Map();  // guarded field -> characters it shows
    this.notices = [];      // unprotect and reset notices, as [op, element id]
    this.protects = [];     // ids of the fields the host asked to guard
    host.listeners.push((text) => this.onMessage(JSON.parse(text)));
    host.closeListeners.push((why) => {
      for (const p of this.pending.values()) p.reject(new Error(`${why}: ${host.stderr}`));
      this.pending.clear();
    });
  }
  handle(object) {
    let h = this.handleOf.get(object);
    if (!h) {
      h = this.handles.size + 1;
      this.handles.set(h, object);
      this.handleOf.set(object, h);
    }
    return h;
  }
  toWire(v) {
    if (v === undefined) return { t: 'undefined' };
    if (v instanceof PluginRef) return { t: 'plugin', h: v.h };
    if (v !== null && (typeof v === 'object' || typeof v === 'function')) return { t: 'page', h: this.handle(v) };
    return v;
  }
  fromWire(v) {
    if (v === null || typeof v !== 'object') return v;
    if (v.t === 'page') return this.handles.get(v.h);
    if (v.t === 'plugin') return new PluginRef(v.h);
    return undefined;
  }
  request(op, fields) {
    const id = ++this.nextId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.host.send({ id, op, ...fields });
    });
  }
  onMessage(m) {
    if (m.re !== undefined) {
      const p = this.pending.get(m.re);
      if (!p) return;
      this.pending.delete(m.re);
      if (m.ok) p.resolve(m.value); else p.reject(new Error(m.error));
      return;
    }
    const field = this.handles.get(m.field);
    if (m.op === 'unprotect' || m.op === 'reset') {
      this.notices.push([m.op, field ? field.id : m.field]);
      if (field) field.value = '';
      if (m.op === 'unprotect') this.held.delete(field); else if (this.held.has(field)) this.held.set(field, 0);
      return;
    }
    if (m.id === undefined) return;
    let answer;
    try {
      answer = { re: m.id, ok: true, value: this.serve(m) };
    } catch (e) {
      answer = { re: m.id, ok: false, error: e.message };
    }
    this.host.send(answer);
  }
  serve(m) {
    const target = this.handles.get(m.object);
    const args = () => (m.args || []).map((a) => this.fromWire(a));
    switch (m.op) {
      case 'get': return this.toWire(target[m.name]);
      case 'set': target[m.name] = this.fromWire(m.value); return null;
      case 'call': return this.toWire(target[m.name](...args()));
      case 'has': return m.name in target;
      case 'hasMethod': return typeof target[m.name] === 'function';
      case 'run': this.window.eval(m.script); return null;
      case 'protect': {
        const input = this.handles.get(m.field);
        if (!(input instanceof this.window.HTMLInputElement)) throw new Error('no text-entry input');
        this.protects.push(input.id);
        const value = input.value;
        this.held.set(input, [...value].length);
        input.value = DOT.repeat(this.held.get(input));
        return value;
      }
      default: throw new Error(`unknown op ${m.op}`);
    }
  }
  async open() {
    await this.request('hello', { url: this.window.location.href, cookie: '', userAgent: 'test',
      window: this.handle(this.window), document: this.handle(this.document) });
    for (const embed of this.document.querySelectorAll('embed'))
      await this.request('new', { element: this.handle(embed), type: MIME_TYPE, attributes: [['type', MIME_TYPE]], width: 10, height: 10 });
  }
  call(embedId, method, ...args) {
    return this.request('invoke', { element: this.handle(this.document.getElementById(embedId)), method,
      args: args.map((a) => this.toWire(a)) }).then((v) => this.fromWire(v));
  }
  // An edit of a field as the guard sends it: [start, end) replaced by text.
  edit(id, start, end, text, extra = {}) {
    const input = this.document.getElementById(id);
    const length = this.held.get(input) - (end - start) + [...text].length;
    this.held.set(input, length);
    input.value = DOT.repeat(length);
    this.host.send({ op: 'input', field: this.handle(input), start, end, text, length, ...extra });
  }
  type(id, text) {
    for (const ch of text) {
      const n = this.held.get(this.document.getElementById(id));
      this.edit(id, n, n, ch);
    }
  }
  value(id) { return this.document.getElementById(id).value; }
}

async function withPage(body) {
  const host = new HostProcess();
  const page = new Page(host, PAGE);
  try {
    await page.open();
    await body(page, host);
  } finally {
    const { code } = await host.close();
    assert.equal(code, 0, `the host ended badly:\n${host.stderr}`);
  }
}

async function setKey(page, embedId) {
  for (const [name, value] of Object.entries(decryptor.pageParameters())) await page.call(embedId, 'SetParam', name, value);
}

test('the engine protects password and Tovel fields and the named ones, and encrypts what was typed', async () => {
  await withPage(async (page) => {
    await page.call('zerod', 'Start');
    assert.deepEqual(page.protects, ['password', 'card', 'pin']);
    await page.call('zerod', 'SetParam', 'brkfsc_CardNo', true);  // names compare without case
    assert.deepEqual(page.protects, ['password', 'card', 'pin', 'cardNo']);
    await setKey(page, 'zerod');

    // Tovel first (no mode yet), then E2E.
    page.type('card', '4111 1111');
    const tovel = await page.call('zerod', 'GetText4', page.document.getElementById('card'), 1);
    assert.equal(decryptor.field({ scheme: 'tovel', text: tovel }), '4111 1111');

    await page.call('zerod', 'SetParam', 'mode', 'e2e');
    const password = page.document.getElementById('password');
    page.type('password', 'a longer pass 비밀');
    assert.equal(page.value('password'), DOT.repeat(16));
    // Editing: Backspace twice, a selection replaced, a paste at the start.
    page.edit('password', 15, 16, '');
    page.edit('password', 14, 15, '');
    page.edit('password', 2, 8, 'short');
    page.edit('password', 0, 0, '>> ');
    const typed = '>> a short pass ';
    assert.equal(await page.call('zerod', 'GetText2', password), DOT.repeat([...typed].length));
    const parts = [await page.call('zerod', 'GetText4', password, 1), await page.call('zerod', 'GetText4', password, 2)];
    assert.equal(decryptor.field({ scheme: 'e2e', parts }), typed);
    assert.deepEqual(page.notices, []);

    // Withdrawing the named claim un-protects that field only; Stop un-protects the rest.
    await page.call('zerod', 'SetParam', 'brkfsc_cardno', false);
    assert.deepEqual(page.notices, [['unprotect', 'cardNo']]);
    await page.call('zerod', 'SetParam', 'brkfsc_password', false);
    assert.equal(page.notices.length, 1, 'a password field stays protected');
    await page.call('zerod', 'Stop');
    assert.deepEqual(page.notices.slice(1).map((n) => n.join(' ')).sort(),
      ['unprotect card', 'unprotect password', 'unprotect pin']);
    assert.equal(await page.call('zerod', 'GetText2', password), undefined, 'nothing held after the stop');
  });
});

test('a field belongs to the first instance that protects it; the other gets undefined', async () => {
  await withPage(async (page) => {
    await page.call('zerod', 'Start');
    await page.call('other', 'Start');
    assert.deepEqual(page.protects, ['password', 'card', 'pin'], 'the second instance is refused by the host');
    await setKey(page, 'zerod');
    await setKey(page, 'other');
    await page.call('other', 'SetParam', 'mode', 'e2e');
    page.type('password', 'mine');
    const password = page.document.getElementById('password');
    assert.equal(await page.call('zerod', 'GetText2', password), DOT.repeat(4));
    assert.equal(await page.call('other', 'GetText2', password), undefined);
    assert.equal(await page.call('other', 'GetText3', password, 'x'), undefined);
    assert.equal(await page.call('other', 'GetText4', password, 1), undefined);
    // The owner's end frees the field: a later search of the other instance takes it, empty.
    const owner = page.document.getElementById('zerod');
    owner.remove();
    await page.request('destroy', { element: page.handle(owner) });
    await page.call('other', 'GetProtectMode');  // the destroy ran after that request
    assert.ok(page.notices.some(([op, id]) => op === 'unprotect' && id === 'password'));
    await page.call('other', 'Search');
    assert.equal(await page.call('other', 'GetText2', password), '');
  });
});

test('edits that cannot be right reset the field and never crash the host', async () => {
  await withPage(async (page, host) => {
    await page.call('zerod', 'Start');
    const password = page.document.getElementById('password');
    const h = page.handle(password);
    const cases = [
      ['start after end', { start: 3, end: 2, text: '', length: 3 }],
      ['end past the text', { start: 0, end: 9, text: 'x', length: 1 }],
      ['a wrong length', { start: 4, end: 4, text: 'x', length: 9 }],
      ['over the cap', { start: 4, end: 4, text: 'y'.repeat(16384 - 3), length: 16385 }],
      ['a negative position', { start: -1, end: 4, text: '', length: 0 }],
      ['a position as text', { start: '0', end: 4, text: '', length: 0 }],
      ['no text', { start: 4, end: 4, length: 4 }],
      ['a huge position', { start: 2 ** 40, end: 2 ** 40, text: 'x', length: 5 }],
    ];
    for (const [name, edit] of cases) {
      page.type('password', 'abcd');
      page.notices = [];
      host.send({ op: 'input', field: h, ...edit });
      assert.equal(await page.call('zerod', 'GetText2', password), '', name);
      assert.deepEqual(page.notices, [['reset', 'password']], name);
      page.held.set(password, 0);
    }
    // The field's maxlength caps it too.
    page.notices = [];
    page.type('pin', '12345');
    assert.equal(await page.call('zerod', 'GetText2', page.document.getElementById('pin')), '');
    assert.deepEqual(page.notices, [['reset', 'pin']]);
    // An edit of a field no engine holds: the page is told to empty it, nothing else.
    page.notices = [];
    host.send({ op: 'input', field: page.handle(page.document.getElementById('user')), start: 0, end: 0, text: 'x', length: 1 });
    host.send({ op: 'input', field: 9999, start: 0, end: 0, text: 'x', length: 1 });
    assert.equal(await page.call('zerod', 'GetProtectMode'), 1);
    assert.deepEqual(page.notices, [['reset', 'user'], ['reset', 9999]]);
    // A field that is no handle is a bad request; the host answers and goes on.
    const answer = host.next((m) => m.re === null);
    host.send({ op: 'input', field: 'password', start: 0, end: 0, text: 'x', length: 1 });
    assert.match((await answer).error, /field "field" is no handle/);
    page.type('password', 'ok');
    assert.equal(await page.call('zerod', 'GetText2', password), DOT.repeat(2));
    const counts = await page.request('counts', {});
    assert.deepEqual(counts.errors, []);
  });
});
