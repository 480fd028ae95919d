'use strict';
// The page host: jsdom pages whose <object>/<embed> elements of the plug-in's MIME type get
// plug-in instances through the addon (NPP_New with the element's attributes, a window,
// NPP_Destroy when the element leaves the page or the page closes). Page scripts call the
// plug-in's methods on the element.
//
//   const host = new PageHost({ pluginPath, userAgent });
//   const page = await host.open(html, { url, cookie });
//   page.type('user', 'alice'); page.click('login'); await page.settle();
//   page.close(); host.close();

const fs = require('node:fs');
const path = require('node:path');
const { JSDOM, VirtualConsole, ResourceLoader } = require('jsdom');

// Loads the <script src> of the page's own http(s) origin (the page library beside the page on
// its server), nothing else.
class PageScripts extends ResourceLoader {
  constructor(origin, userAgent) {
    super({ userAgent });
    this.origin = origin;
  }
  fetch(url, options) {
    let origin = null;
    try {
      origin = new URL(url).origin;
    } catch {}
    if (!options.element || options.element.localName !== 'script' || origin !== this.origin) return null;
    return super.fetch(url, options);
  }
}

function scriptLoader(url, userAgent) {
  const parsed = new URL(url);
  return /^https?:$/.test(parsed.protocol) ? new PageScripts(parsed.origin, userAgent) : undefined;
}
const { installPageRealm } = require('./page-realm.js');

const MIME_TYPE = 'application/kestor/vrt/zerod25od';
// Inputs a user types a line into: the ones the keyboard path guards.
const TEXT_ENTRY = new Set(['text', 'password', 'email', 'tel', 'url', 'search', 'number']);
const PLACEHOLDER = '\u2022';
const FIREFOX_36 =
  'Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.2.3) Gecko/20100401 Firefox/3.6.3';

let addon = null;
let hostInUse = null;

function loadAddon() {
  if (addon) return addon;
  const file = process.env.ZEROD_PAGE_ADDON;
  if (!file) throw new Error('ZEROD_PAGE_ADDON does not name the page host addon (zerod25od_page.node)');
  addon = require(path.resolve(file));
  return addon;
}

// --- Faces of plug-in objects -------------------------------------------------------------

// A face (made in its page's realm, lib/page-realm.js) is released when the page drops it.
const faceHandles = new WeakMap();
const faceRegistry = new FinalizationRegistry((handle) => addon.dropFace(handle));

// The host's side of a page: each call answers {value} or {failed, message}, so no Node
// exception or object reaches page script.
function pageBridge(page) {
  const guarded = (call) => (...args) => {
    try {
      return { value: call(...args) };
    } catch (error) {
      let message = 'the page host failed';
      try {
        message = error instanceof Error ? error.message : String(error);
      } catch {}
      return { failed: true, message };
    }
  };
  return {
    hasMethod: guarded((handle, name) => addon.hasMethod(handle, name)),
    hasProperty: guarded((handle, name) => addon.hasProperty(handle, name)),
    getProperty: guarded((handle, name) => addon.getProperty(handle, name)),
    setProperty: guarded((handle, name, value) => addon.setProperty(handle, name, value)),
    invoke: guarded((handle, name, args) => addon.invoke(handle, name, args)),
    invokeDefault: guarded((handle, args) => addon.invokeDefault(handle, args)),
    construct: guarded((handle, args) => addon.construct(handle, args)),
    scriptable: guarded((element) => page.pluginObject(element)),
    valueSet: guarded((element, text) => page.valueSet(element, text)),
    requests: (delta) => {
      if (delta > 0) page.pendingRequests++;
      else page.requestDone();
    },
  };
}

// FILE:LINE:COLUMN of the first frame of an error's stack, or ''.
function whereThrown(error) {
  let stack = '';
  try {
    stack = error && typeof error === 'object' ? String(error.stack || '') : '';
  } catch {
    return '';
  }
  const frame = stack.split('\n').find((line) => /^\s+at /.test(line));
  const match = frame && frame.match(/\(?((?:[a-z][a-z0-9+.-]*:)?[^()\s]+:\d+:\d+)\)?\s*$/i);
  return match ? match[1] : '';
}

function describeError(error) {
  if (error && typeof error === 'object' && 'name' in error && 'message' in error)
    return `${error.name}: ${error.message}`;
  return String(error);
}

// --- Host -------------------------------------------------------------------------------------

class PageHost {
  // pluginPath: the plug-in library (default ZEROD_PAGE_PLUGIN); userAgent: NPN_UserAgent and
  // navigator.userAgent; onOutput(kind, text): every console line, status text and request.
  constructor({ pluginPath = process.env.ZEROD_PAGE_PLUGIN, userAgent = FIREFOX_36, onOutput } = {}) {
    if (hostInUse) throw new Error('one page host per process');
    loadAddon();
    this.userAgent = userAgent;
    this.onOutput = onOutput || (() => {});
    this.pages = new Set();
    this.pageOfWindow = new WeakMap();
    addon.setUserAgent(userAgent);
    addon.setHooks(this.hooks());
    if (!pluginPath) throw new Error('no plug-in library given (ZEROD_PAGE_PLUGIN)');
    const result = addon.loadPlugin(pluginPath);
    if (result !== 0) throw new Error(`cannot load the plug-in ${pluginPath}: ${addon.loadError()} (NPError ${result})`);
    hostInUse = this;
  }

  hooks() {
    const pageOf = (window) => this.pageOfWindow.get(window);
    return {
      makeFace: (handle, window) => {
        const page = pageOf(window);
        if (!page || page.closed) return null;
        const face = page.realm.makeFace(handle);
        faceHandles.set(face, handle);
        faceRegistry.register(face, handle);
        return face;
      },
      faceHandle: (object) => faceHandles.get(object),
      runScript: (window, code) => {
        try {
          window.eval(code);
        } catch (error) {
          pageOf(window)?.output('error', `Uncaught ${describeError(error)}`);
        }
      },
      evaluate: (window, code) => {
        try {
          return { value: window.eval(code) };
        } catch (error) {
          pageOf(window)?.output('error', `Uncaught ${describeError(error)}`);
          return null;
        }
      },
      scriptError: (error) => this.output('error', `Uncaught ${describeError(error)}`),
      urlRequest: (method, url, target, body) =>
        this.output('request', `${method} ${url}${target ? ` ${target}` : ''}${body ? ` ${body}` : ''}`),
      status: (text) => this.output('status', text),
      // The keyboard path: the engine's fields are guarded by their page.
      guardField: (field) => pageOf(field.ownerDocument?.defaultView)?.guard(field) ?? null,
      unguardField: (field) => pageOf(field.ownerDocument?.defaultView)?.unguard(field),
      resetField: (field) => pageOf(field.ownerDocument?.defaultView)?.resetGuarded(field),
      cookieFor: (window) => window.document.cookie,
      setCookieFor: (window, url, cookie) => {
        window.document.cookie = cookie;
        return true;
      },
    };
  }

  output(kind, text) {
    this.onOutput(kind, text);
  }

  // The user agent of pages opened from now on (the plug-in classifies it per instance).
  setUserAgent(userAgent) {
    this.userAgent = userAgent;
    addon.setUserAgent(userAgent);
  }

  // Opens a page from HTML text; resolves once the page has loaded and its plug-in instances
  // exist. url: the document's address; cookie: cookies set before any script runs.
  async open(html, { url = 'http://localhost/', cookie = [] } = {}) {
    const page = new Page(this, html, url, [].concat(cookie));
    this.pages.add(page);
    await page.loaded;
    return page;
  }

  // The addon's figures: what the plug-in holds of the page and the page of the plug-in.
  counts() {
    return addon.counts();
  }

  // Misuse of the browser functions by the plug-in; takeErrors also forgets them.
  errors() {
    return addon.errors(false);
  }

  takeErrors() {
    return addon.errors(true);
  }

  close() {
    for (const page of [...this.pages]) page.close();
    const result = addon.shutdownPlugin();
    hostInUse = null;
    return result;
  }
}

// --- Page -------------------------------------------------------------------------------------

class Page {
  constructor(host, html, url, cookies) {
    this.host = host;
    this.lines = [];
    this.instances = new Map();  // element -> instance record
    this.guards = new Map();     // guarded field -> { count: characters held, end: ends the guard }
    this.pendingRequests = 0;
    this.settleWaiters = [];
    const virtualConsole = new VirtualConsole();
    // The page's own console output, console.error too, is the page's output, not a failure.
    for (const level of ['log', 'info', 'warn', 'error', 'debug'])
      virtualConsole.on(level, (...args) => this.output(level === 'log' ? 'console' : `console.${level}`, args.map(String).join(' ')));
    virtualConsole.on('jsdomError', (error) => {
      const detail = error.detail ? describeError(error.detail) : error.message;
      const where = error.detail ? whereThrown(error.detail) : '';
      this.output('error', where ? `${detail} (${where})` : detail);
    });
    const cookieJar = new (require('jsdom').CookieJar)();
    for (const c of cookies) cookieJar.setCookieSync(c, url);
    let resolveLoaded;
    this.loaded = new Promise((resolve) => (resolveLoaded = resolve));
    this.dom = new JSDOM(html, {
      url,
      cookieJar,
      runScripts: 'dangerously',
      resources: scriptLoader(url, host.userAgent),
      pretendToBeVisual: true,
      userAgent: host.userAgent,
      virtualConsole,
      beforeParse: (window) => {
        host.pageOfWindow.set(window, this);
        this.realm = installPageRealm(window, pageBridge(this));
      },
    });
    this.window = this.dom.window;
    this.document = this.window.document;
    this.observer = new this.window.MutationObserver(() => this.sync());
    this.observer.observe(this.document, { childList: true, subtree: true, attributes: true, attributeFilter: ['type'] });
    // Scripts the page loads run before its elements get their instances, as in a browser
    // whose parser waits for them.
    if (this.document.readyState === 'loading')
      this.document.addEventListener('DOMContentLoaded', () => this.sync(), { once: true });
    else
      this.sync();
    const done = () => resolveLoaded();
    if (this.document.readyState === 'complete') done();
    else this.window.addEventListener('load', done, { once: true });
  }

  output(kind, text) {
    this.lines.push({ kind, text });
    this.host.output(kind, text);
  }

  // Console output of the page so far, as "kind: text" lines.
  consoleLines() {
    return this.lines.map((l) => `${l.kind}: ${l.text}`);
  }

  requestDone() {
    this.pendingRequests--;
    if (this.pendingRequests === 0) for (const resolve of this.settleWaiters.splice(0)) this.whenIdle(resolve);
  }

  // resolve() once the page's promise jobs ran and left no request under way (a job may start
  // one: an async function sends its request after an await).
  whenIdle(resolve) {
    setImmediate(() => {
      if (this.pendingRequests === 0) resolve();
      else this.settleWaiters.push(resolve);
    });
  }

  // Resolves when no request of the page is under way.
  settle() {
    return new Promise((resolve) => {
      if (this.pendingRequests === 0) this.whenIdle(resolve);
      else this.settleWaiters.push(resolve);
    });
  }

  isPluginElement(element) {
    const tag = element.localName;
    return (tag === 'object' || tag === 'embed') &&
      (element.getAttribute('type') || '').trim().toLowerCase() === MIME_TYPE;
  }

  // Instances for the plug-in elements in the document; instances of elements that left it
  // (or changed their type) end.
  sync() {
    if (this.closed) return;
    for (const [element, record] of [...this.instances])
      if (!element.isConnected || !this.isPluginElement(element)) this.destroy(element, record);
    for (const element of this.document.querySelectorAll('object, embed'))
      if (!this.instances.has(element) && this.isPluginElement(element)) this.instantiate(element);
  }

  instantiate(element) {
    const argn = [], argv = [];
    for (const attribute of element.attributes) {
      argn.push(attribute.name);
      argv.push(attribute.value);
    }
    const { id, result } = addon.newInstance(element, this.window, MIME_TYPE, argn, argv);
    const record = { id, result, face: null, restore: null };
    this.instances.set(element, record);
    if (result !== 0) {
      this.output('error', `the plug-in refused its instance (NPError ${result})`);
      return;
    }
    this.expose(element, record);
    const size = (name, fallback) => {
      const n = parseInt(element.getAttribute(name), 10);
      return Number.isFinite(n) && n >= 0 ? n : fallback;
    };
    record.windowResult = addon.setWindow(id, size('width', 300), size('height', 150));
  }

  // Page scripts reach the plug-in's scriptable object through the element: members the
  // element itself lacks are asked of the plug-in (the hook lives in the page's realm).
  expose(element, record) {
    record.scriptable = () => {
      if (!record.face) record.face = addon.scriptable(record.id);
      return record.face;
    };
    record.restore = this.realm.expose(element);
  }

  destroy(element, record) {
    this.instances.delete(element);
    if (record.restore) record.restore();
    record.face = null;
    if (record.result === 0) record.destroyResult = addon.destroyInstance(record.id);
  }

  // The plug-in's scriptable object of an element (null without an instance).
  pluginObject(element) {
    const record = this.instances.get(element);
    return record && record.scriptable ? record.scriptable() : null;
  }

  instanceOf(element) {
    return this.instances.get(element) || null;
  }

  element(id) {
    const element = this.document.getElementById(id);
    if (!element) throw new Error(`the page has no element with the id "${id}"`);
    return element;
  }

  // --- The keyboard path: fields the plug-in's engine protects ---------------------------------

  // Starts guarding a field: its value (taken into the engine), or null for anything that is no
  // text-entry input of this page.
  guard(field) {
    const { HTMLInputElement } = this.window;
    if (this.closed || !(field instanceof HTMLInputElement) || field.ownerDocument !== this.document ||
        !TEXT_ENTRY.has(field.type) || this.guards.has(field))
      return null;
    const value = field.value;
    this.guards.set(field, { count: [...value].length, end: this.realm.guard(field) });
    this.show(field, this.guards.get(field).count);
    return value;
  }

  unguard(field) {
    const guard = this.guards.get(field);
    if (!guard) return;
    this.guards.delete(field);
    guard.end();
    field.value = '';
  }

  resetGuarded(field) {
    const guard = this.guards.get(field);
    if (guard) this.show(field, (guard.count = 0));
  }

  isGuarded(field) {
    return this.guards.has(field);
  }

  // The field shows one placeholder per character held, the caret at `caret`.
  show(field, count, caret = count) {
    this.realm.show(field, PLACEHOLDER.repeat(count));
    field.setSelectionRange(caret, caret);
  }

  // An edit of a guarded field: [start, end) replaced by text, in the field and in the engine.
  edit(field, start, end, text) {
    const guard = this.guards.get(field);
    const inserted = [...text].length;
    guard.count = guard.count - (end - start) + inserted;
    this.show(field, guard.count, start + inserted);
    addon.deliverEdit(field, start, end, text, guard.count);
  }

  // Page script set the value of a guarded field: it replaces the held text.
  valueSet(field, text) {
    const guard = this.guards.get(field);
    if (guard) this.edit(field, 0, guard.count, text);
    else this.realm.show(field, text);
  }

  // Types text into a field as a user would: focus, then per character the key events and the
  // input event, finally change. A guarded field gets each character through the engine's
  // keyboard path instead: the page sees no key event and no typed character, only an input
  // event without data per edit (the field shows placeholders).
  type(id, text) {
    const field = this.element(id);
    const { KeyboardEvent, InputEvent, Event } = this.window;
    field.focus();
    if (this.guards.has(field)) {
      for (const ch of text) {
        this.edit(field, field.selectionStart, field.selectionEnd, ch);
        field.dispatchEvent(new InputEvent('input', { bubbles: true }));
      }
      field.dispatchEvent(new Event('change', { bubbles: true }));
      return;
    }
    for (const ch of text) {
      field.dispatchEvent(new KeyboardEvent('keydown', { key: ch, bubbles: true, cancelable: true }));
      field.dispatchEvent(new KeyboardEvent('keypress', { key: ch, bubbles: true, cancelable: true }));
      field.value += ch;
      field.dispatchEvent(new InputEvent('input', { data: ch, inputType: 'insertText', bubbles: true }));
      field.dispatchEvent(new KeyboardEvent('keyup', { key: ch, bubbles: true, cancelable: true }));
    }
    field.dispatchEvent(new Event('change', { bubbles: true }));
  }

  click(id) {
    this.element(id).click();
  }

  // Ends every instance, then the page.
  close() {
    if (this.closed) return;
    this.observer.disconnect();
    for (const [element, record] of [...this.instances]) this.destroy(element, record);
    for (const field of [...this.guards.keys()]) this.unguard(field);
    this.closed = true;
    this.window.close();
    this.host.pages.delete(this);
  }
}

// --- The plug-in's log ---------------------------------------------------------------------

// Where the plug-in writes its log, and a reader of the records appended since `mark()`.
class LogReader {
  constructor(file = loadAddon().logPath()) {
    this.file = file;
    this.offset = 0;
  }
  mark() {
    try {
      this.offset = fs.statSync(this.file).size;
    } catch {
      this.offset = 0;
    }
    return this;
  }
  // The lines written since the mark; {lines, torn} (torn: a record cut short).
  read() {
    let bytes;
    try {
      bytes = fs.readFileSync(this.file);
    } catch {
      return { lines: [], torn: false };
    }
    if (bytes.length < this.offset) this.offset = 0;  // emptied at its size limit
    const tail = bytes.subarray(this.offset);
    const decoded = addon.decodeLog(tail);
    return { lines: decoded.lines, torn: decoded.consumed < tail.length };
  }
}

// The handle of a plug-in object's face (for the addon's test-only entries).
const faceHandleOf = (face) => faceHandles.get(face);

module.exports = { PageHost, Page, LogReader, MIME_TYPE, FIREFOX_36, loadAddon, faceHandleOf };
