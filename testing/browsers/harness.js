'use strict';
// The real-browser harness of the browser tests, the demo and the browser bench: an installation of the product, the native-messaging host
// registered for a scratch profile, a 127.0.0.1 server for the pages (with the example
// server's key and decryption), and a real browser with the extension, driven by puppeteer-core.
//
// Settings (environment):
//   ZEROD_BROWSER          chromium (default) or firefox
//   ZEROD_BROWSER_PATH     the browser's executable (default: Debian's, see BROWSERS)
//   ZEROD_HOST             zerod25od-host (registered with its own --install)
//   ZEROD_HOST_MANIFEST    a host manifest to use instead (its "path" may be any command that
//                          speaks the protocol, e.g. a script starting the Windows host in Wine)
//   ZEROD_HOST_PROCESS     the executable of the host processes, for the tests that count or
//                          kill them (default: ZEROD_HOST)
//   ZEROD_TEST_BIN         the build's tools (zerod25od-reg, zerod25od-policy, zerod25od-e2e)
//   ZEROD_TEST_PRODUCT     the product directory (zerod25od.so, brk25tab.so)
//   ZEROD_TEST_MACHINE     where the scratch machines go
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const EXTENSION = path.join(ROOT, 'extension');
const puppeteer = require(path.join(__dirname, 'node_modules/puppeteer-core'));
const { Decryptor } = require(path.join(ROOT, 'examples/server.js'));

const MIME_TYPE = 'application/kestor/vrt/zerod25od';
const BROWSER = process.env.ZEROD_BROWSER || 'chromium';
const HOST = process.env.ZEROD_HOST;
const BIN = process.env.ZEROD_TEST_BIN;
const PRODUCT = process.env.ZEROD_TEST_PRODUCT;

// An installation of the product on a machine of its own: registry store, install directory
// with the reference engine and a policy, the server's key. The settings go into this
// process's environment, which the browser and so the host inherit.
function install(machine, { allowed = '127.0.0.1' } = {}) {
  const dir = path.join(machine, 'Brennick 2.5');
  for (const d of ['registry', 'LocalLow', 'AppData', 'Windows', 'home']) fs.mkdirSync(path.join(machine, d), { recursive: true });
  fs.mkdirSync(dir, { recursive: true });
  Object.assign(process.env, {
    ZEROD_REGISTRY_DIR: path.join(machine, 'registry'),
    ZEROD_LOCALAPPDATALOW: path.join(machine, 'LocalLow'),
    APPDATA: path.join(machine, 'AppData'),
    ZEROD_WINDOWS_DIR: path.join(machine, 'Windows'),
    ZEROD_BRK25TAB_JOURNAL: path.join(machine, 'brk25tab.journal'),
    ZEROD_ACP: '949',
  });
  fs.symlinkSync(path.join(PRODUCT, 'brk25tab.so'), path.join(dir, 'brk25tab.so'));
  execFileSync(path.join(BIN, 'zerod25od-reg'),
    ['add', 'HKLM\\SOFTWARE\\Kestor\\VRT\\Brennick 2.5', '/v', 'InstallPath', '/d', dir, '/f']);
  execFileSync(path.join(BIN, 'zerod25od-policy'), ['encode', '--form', 'binary', '-', path.join(dir, 'vrtinfo.ui')], {
    input: '[glxcommon]\r\nglxnoti_skinurl=https://skin.example/\r\nfaq_url=https://faq.example/\r\n' +
      `[kesvrt]\r\nallowstop=1\r\nallowed=${allowed}\r\n`,
  });
  const keyFile = path.join(machine, 'key.pem');
  execFileSync(path.join(BIN, 'zerod25od-e2e'), ['keygen', '--bits', '1024', '--out', keyFile]);
  return { machine, installDir: dir, decryptor: new Decryptor(fs.readFileSync(keyFile)) };
}

// The pages' server on 127.0.0.1: test pages by name, else the example pages; the page
// library; the example server's /key and /submit (submissions decrypted and kept).
class PageServer {
  constructor(decryptor) {
    this.decryptor = decryptor;
    this.pages = new Map();
    this.handlers = new Map();
    this.submissions = [];
    this.waiters = [];
    this.server = http.createServer((request, response) => this.serve(request, response));
  }
  listen() {
    return new Promise((resolve) => this.server.listen(0, '127.0.0.1', () => {
      this.origin = `http://127.0.0.1:${this.server.address().port}`;
      resolve(this);
    }));
  }
  close() {
    this.server.closeAllConnections?.();
    return new Promise((resolve) => this.server.close(resolve));
  }
  // A page (or, for a name ending in .js, a script) the server answers with.
  page(name, html) {
    this.pages.set(name, html);
    return `${this.origin}/${name}`;
  }
  url(name) { return `${this.origin}/${name}`; }
  // A GET route of a test: fn(request) gives the text answered.
  handle(name, fn) { this.handlers.set(name, fn); }
  // The next submission the server decrypted: { page, texts } or { error }.
  nextSubmission(timeoutMs = 15000) {
    if (this.submissions.length) return Promise.resolve(this.submissions.shift());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no submission reached the server')), timeoutMs);
      this.waiters.push((s) => { clearTimeout(timer); resolve(s); });
    });
  }
  submitted(entry) {
    const waiter = this.waiters.shift();
    if (waiter) waiter(entry);
    else this.submissions.push(entry);
  }
  serve(request, response) {
    const answer = (status, type, body) => {
      response.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
      response.end(body);
    };
    const url = new URL(request.url, this.origin);
    const name = url.pathname.slice(1);
    if (request.method === 'GET' && url.pathname === '/favicon.ico') return answer(204, 'image/x-icon', '');
    if (request.method === 'GET' && url.pathname === '/key')
      return answer(200, 'application/json', JSON.stringify(this.decryptor.pageParameters()));
    if (request.method === 'GET' && url.pathname === '/zerod25od.js')
      return answer(200, 'text/javascript', fs.readFileSync(path.join(ROOT, 'web/zerod25od.js')));
    if (request.method === 'GET' && this.handlers.has(name)) {
      Promise.resolve().then(() => this.handlers.get(name)(request))
        .then((text) => answer(200, 'text/plain', String(text)), (e) => answer(500, 'text/plain', e.message));
      return undefined;
    }
    if (request.method === 'GET' && this.pages.has(name))
      return answer(200, name.endsWith('.js') ? 'text/javascript' : 'text/html; charset=utf-8', this.pages.get(name));
    if (request.method === 'GET' && /^[\w-]+\.html$/.test(name) && fs.existsSync(path.join(ROOT, 'examples', name)))
      return answer(200, 'text/html; charset=utf-8', fs.readFileSync(path.join(ROOT, 'examples', name)));
    if (request.method === 'POST' && url.pathname === '/submit') {
      let body = '';
      request.setEncoding('utf8');
      request.on('data', (chunk) => (body += chunk));
      request.on('end', () => {
        try {
          const posted = JSON.parse(body);
          const texts = {};
          for (const [field, entry] of Object.entries(posted.fields || {})) texts[field] = this.decryptor.field(entry);
          this.submitted({ page: posted.page, texts });
          answer(200, 'application/json', JSON.stringify({ received: Object.keys(texts) }));
        } catch (error) {
          this.submitted({ error: error.message });
          answer(400, 'text/plain', `${error.message}\n`);
        }
      });
      return undefined;
    }
    return answer(404, 'text/plain', 'not found\n');
  }
}

// Firefox: every address but 127.0.0.1 goes to a proxy that refuses (port 9 of 127.0.0.1), so
// the browser's own requests (updates, remote settings) never leave the machine.
const FIREFOX_PREFS = {
  'network.proxy.type': 1,
  'network.proxy.http': '127.0.0.1',
  'network.proxy.http_port': 9,
  'network.proxy.ssl': '127.0.0.1',
  'network.proxy.ssl_port': 9,
  'network.proxy.socks': '127.0.0.1',
  'network.proxy.socks_port': 9,
  'network.proxy.no_proxies_on': '',
  'network.proxy.allow_hijacking_localhost': false,
  'network.dns.disablePrefetch': true,
  'extensions.update.enabled': false,
  'app.update.enabled': false,
};

// How each browser is started with the extension and where it reads host manifests.
const BROWSERS = {
  chromium: {
    executable: '/usr/lib/chromium/chromium',
    manifestDir: (profile) => path.join(profile, 'NativeMessagingHosts'),
    async launch({ executable, profile, env, extension }) {
      const extensionArgs = extension
        ? [`--load-extension=${EXTENSION}`, `--disable-extensions-except=${EXTENSION}`] : [];
      return puppeteer.launch({
        browser: 'chrome',
        executablePath: executable,
        headless: true,
        pipe: true,
        userDataDir: profile,
        env,
        // puppeteer turns extensions off unless told not to.
        ignoreDefaultArgs: extension ? ['--disable-extensions'] : [],
        args: ['--no-sandbox', '--headless=new', ...extensionArgs, '--no-first-run', '--no-default-browser-check',
          '--disable-gpu', '--proxy-server=direct://', '--proxy-bypass-list=*'],
        protocolTimeout: 60000,
        dumpio: !!process.env.ZEROD_BROWSER_DUMPIO,
      });
    },
  },
  // Firefox ESR over WebDriver BiDi (Debian has no geckodriver); the extension is installed as a
  // temporary add-on once the browser runs. Firefox reads host manifests from
  // $HOME/.mozilla/native-messaging-hosts only (HOME is the folder beside the profile).
  firefox: {
    executable: '/usr/lib/firefox-esr/firefox-esr',
    manifestDir: (profile) => path.join(path.dirname(profile), 'home', '.mozilla', 'native-messaging-hosts'),
    async launch({ executable, profile, env, extension }) {
      const browser = await puppeteer.launch({
        browser: 'firefox',
        executablePath: executable,
        headless: true,
        userDataDir: profile,
        env,
        extraPrefsFirefox: FIREFOX_PREFS,
        protocolTimeout: 60000,
        dumpio: !!process.env.ZEROD_BROWSER_DUMPIO,
      });
      try {
        if (extension) await browser.installExtension(EXTENSION);
      } catch (error) {
        await browser.close();
        throw error;
      }
      return browser;
    },
  },
};

// The host manifest for the browser: the host's own --install, or ZEROD_HOST_MANIFEST copied.
function registerHost(browser, profile) {
  const dir = BROWSERS[browser].manifestDir(profile);
  if (process.env.ZEROD_HOST_MANIFEST) {
    fs.mkdirSync(dir, { recursive: true });
    fs.copyFileSync(process.env.ZEROD_HOST_MANIFEST, path.join(dir, 'com.kestor.zerod25od.json'));
    return;
  }
  execFileSync(HOST, ['--install', browser, '--profile', browser === 'chromium' ? profile : path.dirname(dir)]);
}

// A browser with the extension and the host, on a fresh installation and profile. Returns
// { browser, server, decryptor, machine, open(url), close() }. extension: false starts the
// browser without it; host: false registers no host.
async function start({ browser = BROWSER, allowed, extension = true, host = true } = {}) {
  const entry = BROWSERS[browser];
  if (!entry) throw new Error(`no browser "${browser}" in the harness (${Object.keys(BROWSERS).join(', ')})`);
  const machine = fs.mkdtempSync(path.join(process.env.ZEROD_TEST_MACHINE, `${browser}-`));
  const installation = install(machine, { allowed });
  const home = path.join(machine, 'home');
  const profile = path.join(machine, 'profile');
  fs.mkdirSync(profile);
  if (host) registerHost(browser, profile);
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_RUNTIME_DIR: path.join(home, 'run'),
  };
  // A sanitized host writes its reports here (the browser itself is not instrumented).
  const reports = path.join(machine, 'sanitizer');
  env.ASAN_OPTIONS = [process.env.ASAN_OPTIONS, `log_path=${reports}`].filter(Boolean).join(':');
  env.UBSAN_OPTIONS = [process.env.UBSAN_OPTIONS, `log_path=${reports}`].filter(Boolean).join(':');
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  const server = await new PageServer(installation.decryptor).listen();
  const instance = await entry.launch({ executable: process.env.ZEROD_BROWSER_PATH || entry.executable, profile, env, extension });
  const session = {
    ...installation,
    browser: instance,
    server,
    profile,
    async open(url) {
      const page = await instance.newPage();
      page.consoleLines = [];
      page.on('console', (m) => page.consoleLines.push(`${m.type()}: ${m.text()}`));
      page.on('pageerror', (e) => page.consoleLines.push(`pageerror: ${e.message}`));
      await page.goto(url, { waitUntil: 'load' });
      return page;
    },
    // Reports the sanitizers wrote for hosts of this session (leaks at exit, errors).
    sanitizerReports() {
      return fs.readdirSync(machine).filter((f) => f.startsWith('sanitizer.'))
        .map((f) => fs.readFileSync(path.join(machine, f), 'utf8'));
    },
    // Ends the browser (and so its hosts) and throws when a host left a sanitizer report.
    async close() {
      await instance.close().catch(() => {});
      await server.close();
      await until(() => hostPids(session).length === 0, 'the hosts to end', 10000).catch(() => {});
      // The profile (tens of MB for Firefox) goes; the installation, its log and reports stay.
      fs.rmSync(profile, { recursive: true, force: true });
      const found = session.sanitizerReports();
      if (found.length) throw new Error(`zerod25od-host left sanitizer reports:\n${found.join('\n')}`);
    },
  };
  return session;
}

// The host processes of this session: this build's host with this machine's registry.
function hostPids(session) {
  const exe = fs.realpathSync(process.env.ZEROD_HOST_PROCESS || HOST);
  const mark = `ZEROD_REGISTRY_DIR=${path.join(session.machine, 'registry')}`;
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) !== exe) continue;
      if (fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(mark)) pids.push(Number(entry));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return pids;
}

// Polls fn until it gives a truthy value (in page or test code) or the time is up.
async function until(fn, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

module.exports = { start, until, hostPids, install, PageServer, BROWSERS, BROWSER, MIME_TYPE, ROOT };
