'use strict';
// Helpers of the native-messaging host's tests: the host as a child process spoken to with the
// native-messaging framing, an installation of the product, and jsdom pages with the
// extension's page agent on them.
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const HOST = process.env.ZEROD_HOST;
const BIN = process.env.ZEROD_TEST_BIN;
const PLUGIN = process.env.ZEROD_HOST_PLUGIN;
const ROOT = path.resolve(__dirname, '..', '..');
const { JSDOM } = require(path.join(ROOT, 'tools/zerod25od-page/node_modules/jsdom'));
const installAgent = require(path.join(ROOT, 'extension/agent.js'));
const { Decryptor } = require(path.join(ROOT, 'examples/server.js'));

// Frames one message: 4-byte length in native (little-endian here) order, then UTF-8 JSON.
function frame(message) {
  const body = Buffer.from(typeof message === 'string' ? message : JSON.stringify(message));
  const header = Buffer.alloc(4);
  header.writeUInt32LE(body.length);
  return Buffer.concat([header, body]);
}

// The host process and its messages.
class HostProcess {
  constructor(args = [], env = {}) {
    // Without ZEROD_HOST_PLUGIN the host finds the plug-in itself.
    this.child = spawn(HOST, [...(PLUGIN ? ['--plugin', PLUGIN] : []), ...args], {
      env: { ...process.env, ...env },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.buffer = Buffer.alloc(0);
    this.listeners = [];
    this.closeListeners = [];
    this.stderr = '';
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    this.child.stdout.on('data', (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      while (this.buffer.length >= 4) {
        const length = this.buffer.readUInt32LE(0);
        if (this.buffer.length < 4 + length) break;
        const text = this.buffer.subarray(4, 4 + length).toString('utf8');
        this.buffer = this.buffer.subarray(4 + length);
        for (const fn of this.listeners) fn(text);
      }
    });
    this.child.stdout.on('close', () => { for (const fn of this.closeListeners) fn('zerod25od-host ended'); });
    this.child.stdin.on('error', () => {});
  }
  write(bytes) { this.child.stdin.write(bytes); }
  send(message) { this.write(frame(message)); }
  // The transport of the page agent.
  transport() {
    return {
      send: (text) => this.send(text),
      onMessage: (fn) => this.listeners.push(fn),
      onClose: (fn) => this.closeListeners.push(fn),
    };
  }
  // The next message (parsed) that satisfies test.
  next(test = () => true, timeoutMs = 10000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no message from the host in time')), timeoutMs);
      const fn = (text) => {
        const message = JSON.parse(text);
        if (!test(message)) return;
        clearTimeout(timer);
        this.listeners.splice(this.listeners.indexOf(fn), 1);
        resolve(message);
      };
      this.listeners.push(fn);
    });
  }
  close() { this.child.stdin.end(); return this.exited; }
}

// An installation of the product for this test file: registry store, install directory with
// an engine (the product's, or the file given) and a policy, a server key. Sets the settings
// the host inherits.
function install(machineRoot, allowed = '127.0.0.1', engine = path.join(path.dirname(PLUGIN), 'brk25tab.so')) {
  const machine = fs.mkdtempSync(path.join(machineRoot, 'host-'));
  const dir = path.join(machine, 'Brennick 2.5');
  for (const d of ['registry', 'LocalLow', 'AppData', 'Windows']) fs.mkdirSync(path.join(machine, d), { recursive: true });
  fs.mkdirSync(dir, { recursive: true });
  Object.assign(process.env, {
    ZEROD_REGISTRY_DIR: path.join(machine, 'registry'),
    ZEROD_LOCALAPPDATALOW: path.join(machine, 'LocalLow'),
    APPDATA: path.join(machine, 'AppData'),
    ZEROD_WINDOWS_DIR: path.join(machine, 'Windows'),
    ZEROD_BRK25TAB_JOURNAL: path.join(machine, 'brk25tab.journal'),
  });
  fs.symlinkSync(engine, path.join(dir, 'brk25tab.so'));
  execFileSync(path.join(BIN, 'zerod25od-reg'),
    ['add', 'HKLM\\SOFTWARE\\Kestor\\VRT\\Brennick 2.5', '/v', 'InstallPath', '/d', dir, '/f']);
  execFileSync(path.join(BIN, 'zerod25od-policy'), ['encode', '--form', 'binary', '-', path.join(dir, 'vrtinfo.ui')], {
    input: '[glxcommon]\r\nglxnoti_skinurl=https://skin.example/\r\nfaq_url=https://faq.example/\r\n' +
      `[kesvrt]\r\nallowstop=1\r\nallowed=${allowed}\r\n`,
  });
  const keyFile = path.join(machine, 'key.pem');
  execFileSync(path.join(BIN, 'zerod25od-e2e'), ['keygen', '--bits', '1024', '--out', keyFile]);
  return { machine, decryptor: new Decryptor(fs.readFileSync(keyFile)) };
}

// A jsdom page joined to a host by the page agent.
function openPage(host, html, url = 'http://127.0.0.1/login.html') {
  const dom = new JSDOM(html, { url, runScripts: 'dangerously' });
  const agent = installAgent(dom.window, host.transport());
  return { dom, window: dom.window, document: dom.window.document, agent };
}

module.exports = { HostProcess, frame, install, openPage, HOST, PLUGIN };
