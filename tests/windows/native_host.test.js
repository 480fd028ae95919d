'use strict';
// The Windows zerod25od-host.exe under Wine, driven over its framing as a browser's extension
// drives it: a jsdom page answering through the extension's page agent, the product's
// zerod25od.dll found beside the host, GetText4's output decrypted by the POSIX tool with the
// private key; --install and --uninstall read back through Wine's registry.
// Settings (from CTest): ZEROD_HOST (tests/windows/wine-host.sh), ZEROD_WINE_RUN, ZEROD_WIN_HOST,
// ZEROD_TEST_BIN (the POSIX tools), ZEROD_TEST_WORK (a scratch folder of the build), and the
// Wine prefix of the runner (ZEROD_WINE32_PREFIX or ZEROD_WINEPREFIX).
const { test, before } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

delete process.env.ZEROD_HOST_PLUGIN;  // the host finds the plug-in itself
const { HostProcess, openPage } = require('../host/support.js');
const { BIN, HOST_EXE, winPath, posixPath, regString, wine, importReg: wineImportReg, installInWine } =
  require('./wine-support.js');

const WORK = process.env.ZEROD_TEST_WORK;
const NAME = 'com.kestor.zerod25od';
const TEST_PLUGIN_ID = '@kestor.example/zerod25od-host-test';
const importReg = (name, lines) => wineImportReg(WORK, name, lines);

// The default values of the keys below HKEY_CURRENT_USER\Software, from regedit's export.
function userSoftwareDefaults() {
  const file = path.join(WORK, 'export.reg');
  fs.rmSync(file, { force: true });
  const r = wine('regedit', '/E', winPath(file), 'HKEY_CURRENT_USER\\Software');
  assert.equal(r.status, 0, `regedit /E: ${r.stderr}`);
  const bytes = fs.readFileSync(file);
  const text = bytes[0] === 0xff && bytes[1] === 0xfe ? bytes.subarray(2).toString('utf16le') : bytes.toString('latin1');
  const defaults = new Map();
  let key = null;
  for (const line of text.split(/\r?\n/)) {
    const section = /^\[(.*)\]$/.exec(line);
    if (section) key = section[1].toLowerCase();
    const value = /^@="(.*)"$/.exec(line);
    if (key && value) defaults.set(key, value[1].replace(/\\(.)/g, '$1'));
  }
  return defaults;
}
const userKey = (browserKey) => `hkey_current_user\\software\\${browserKey}\\nativemessaginghosts\\${NAME}`;

let keyFile;
let keyParams;

before(() => {
  fs.rmSync(WORK, { recursive: true, force: true });
  fs.mkdirSync(WORK, { recursive: true });
  keyFile = path.join(WORK, 'key.pem');
  keyParams = execFileSync(path.join(BIN, 'zerod25od-e2e'), ['keygen', '--bits', '1024', '--out', keyFile], { encoding: 'utf8' })
    .trim().split('\n').map((line) => line.split(' '))
    .map(([name, value]) => [name, name === 'e2e_maxdigits' ? Number(value) : value]);
  // No plug-in of this test registered.
  installInWine(WORK, { extraLines: ['', `[-HKEY_CURRENT_USER\\Software\\MozillaPlugins\\${TEST_PLUGIN_ID}]`] });
});

const PAGE = `<!DOCTYPE html><html><body>
<input id="password" type="password">
<embed id="zerod" type="application/kestor/vrt/zerod25od" width="10" height="10">
<script>
  var started = [];
  function _brk_start_onload() {
    var p = document.getElementById('zerod');
    started.push(p.SetParam('mode', 'e2e'), p.Start());
  }
</script></body></html>`;

test('a page reads a field through the Windows host, encrypted end to end by the real DLL', async () => {
  const host = new HostProcess();
  const page = openPage(host, PAGE);
  try {
    await page.agent.ready();
    const { window, document } = page;
    const zerod = document.getElementById('zerod');
    assert.deepEqual(await Promise.all(window.started), [0, 0], `SetParam and Start answer 0\n${host.stderr}`);
    assert.equal(await zerod.GetProtectMode(), 1);
    for (const [name, value] of keyParams) assert.equal(await zerod.SetParam(name, value), 0);
    assert.equal(await zerod.GetParam('mode'), 'e2e', 'a page object round trip');
    const password = document.getElementById('password');
    for (const text of ['s3cret', 'a longer pass phrase']) {
      password.value = text;
      const second = await zerod.GetText4(password, 2);
      const first = await zerod.GetText4(password, 1);
      assert.match(first, /^[0-9]+( [0-9]+)*$/);
      const cipher = path.join(WORK, 'cipher.txt');  // order 1, then order 2
      fs.writeFileSync(cipher, `${first}\n${second}\n`);
      const plain = execFileSync(path.join(BIN, 'zerod25od-e2e'),
        ['decrypt', '--scheme', 'e2e', '--key', keyFile, cipher], { encoding: 'utf8' });
      assert.equal(plain, text);
    }
    assert.equal(await zerod.Stop(), 0);
    const counts = await page.agent.counts();
    assert.equal(counts.instances, 1);
    assert.deepEqual(counts.errors, []);
  } finally {
    page.window.close();
    const { code } = await host.close();
    assert.equal(code, 0, `the host ended badly:\n${host.stderr}`);
  }
});

test('the plug-in registered below Software\\MozillaPlugins comes before the one beside the host', async () => {
  const missing = winPath(path.join(WORK, 'nowhere', 'zerod25od.dll'));
  const key = `HKEY_CURRENT_USER\\Software\\MozillaPlugins\\${TEST_PLUGIN_ID}`;
  importReg('registered.reg', [
    `[${key}]`, `"Path"="${regString(missing)}"`, '',
    `[${key}\\MimeTypes\\application/kestor/vrt/zerod25od]`,
  ]);
  try {
    const host = new HostProcess();
    host.child.stdin.end();
    const { code } = await host.exited;
    assert.equal(code, 1);
    assert.ok(host.stderr.includes(`cannot load the plug-in ${missing}`), host.stderr);
  } finally {
    importReg('unregistered.reg', [`[-${key}]`]);
  }
});

test('--install names the manifest in the registry where each browser looks; --uninstall removes it', () => {
  const profile = path.join(WORK, 'manifests');
  const run = (...args) => {
    const r = wine(HOST_EXE, ...args);
    assert.equal(r.status, 0, `${args.join(' ')}: ${r.stderr}`);
    return r.stdout;
  };
  assert.match(run('--install', 'chromium', '--profile', winPath(profile)), /registered HKEY_CURRENT_USER\\Software\\Chromium\\NativeMessagingHosts\\com\.kestor\.zerod25od/);
  run('--install', 'firefox');  // into the user's local app-data
  let defaults = userSoftwareDefaults();
  const chromium = path.join(profile, 'chromium', `${NAME}.json`);
  for (const browserKey of ['google\\chrome', 'chromium'])
    assert.equal(defaults.get(userKey(browserKey)), winPath(chromium), browserKey);
  const firefox = defaults.get(userKey('mozilla'));
  assert.match(firefox, /^C:\\users\\[^\\]+\\AppData\\Local\\Kestor\\zerod25od\\firefox\\com\.kestor\.zerod25od\.json$/i);

  const chromiumManifest = JSON.parse(fs.readFileSync(chromium, 'utf8'));
  assert.equal(chromiumManifest.name, NAME);
  assert.equal(chromiumManifest.type, 'stdio');
  assert.equal(chromiumManifest.path, winPath(HOST_EXE));
  assert.deepEqual(chromiumManifest.allowed_origins, ['chrome-extension://cdceamgeeihpddngpiajidoaghmoihic/']);
  const firefoxManifest = JSON.parse(fs.readFileSync(posixPath(firefox), 'utf8'));
  assert.equal(firefoxManifest.path, winPath(HOST_EXE));
  assert.deepEqual(firefoxManifest.allowed_extensions, ['zerod25od@kestor']);

  assert.match(run('--uninstall', 'chromium', '--profile', winPath(profile)), /unregistered .*Google\\Chrome/);
  assert.match(run('--uninstall', 'firefox'), /removed C:/);
  defaults = userSoftwareDefaults();
  for (const browserKey of ['google\\chrome', 'chromium', 'mozilla'])
    assert.equal(defaults.has(userKey(browserKey)), false, browserKey);
  assert.equal(fs.existsSync(chromium), false);
  assert.equal(fs.existsSync(posixPath(firefox)), false);
});
