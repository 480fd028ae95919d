'use strict';
// The product end to end in Chromium: the host manifest names a script that starts the Windows
// zerod25od-host.exe under Wine, so the text typed into the login page (real key events) is
// encrypted by the Windows zerod25od.dll and recovered by the page server with its private key.
// Settings: those of wine-support.js, ZEROD_TEST_WORK (a scratch folder), ZEROD_TEST_MACHINE
// (the browser harness's machines).
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { RUN, HOST_EXE, installInWine } = require('./wine-support.js');

const WORK = process.env.ZEROD_TEST_WORK;

// The script the browser starts: the runner with this test's prefix, then the host.
function hostManifest() {
  const settings = ['ZEROD_WINE32_PREFIX', 'ZEROD_WINE32_DIR', 'ZEROD_WINEPREFIX', 'ZEROD_WINE_TIMEOUT']
    .filter((name) => process.env[name])
    .map((name) => `${name}='${process.env[name]}'`);
  const script = path.join(WORK, 'zerod25od-host-wine.sh');
  fs.writeFileSync(script, `#!/bin/sh\nexec env ${settings.join(' ')} '${RUN}' '${HOST_EXE}' "$@"\n`, { mode: 0o755 });
  const manifest = path.join(WORK, 'com.kestor.zerod25od.json');
  fs.writeFileSync(manifest, JSON.stringify({
    name: 'com.kestor.zerod25od',
    description: 'Paxwell ZERod25od (Windows host under Wine)',
    path: script,
    type: 'stdio',
    allowed_origins: ['chrome-extension://cdceamgeeihpddngpiajidoaghmoihic/'],
  }, null, 2));
  return manifest;
}

let session;
before(async () => {
  fs.rmSync(WORK, { recursive: true, force: true });
  fs.mkdirSync(WORK, { recursive: true });
  installInWine(WORK);
  process.env.ZEROD_HOST_MANIFEST = hostManifest();
  // The hosts are QEMU processes running Wine.
  process.env.ZEROD_HOST_PROCESS = fs.realpathSync(require('node:child_process')
    .execFileSync('sh', ['-c', 'command -v qemu-i386-static || command -v wine64'], { encoding: 'utf8' }).trim());
  const { start } = require('../browsers/support.js');
  session = await start({ browser: 'chromium' });
});
after(async () => { if (session) await session.close(); });

// A page written against the page API only.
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
async function submit(order) {
  var p = document.getElementById('zerod');
  var password = document.getElementById('password');
  var parts = order === 'reversed'
    ? [await p.GetText4(password, 2), await p.GetText4(password, 1)].reverse()
    : [await p.GetText4(password, 1), await p.GetText4(password, 2)];
  var fields = { user: { scheme: 'plain', text: document.getElementById('user').value },
                 password: { scheme: 'e2e', parts: parts } };
  var answer = await fetch('/submit', { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ page: 'login', fields: fields }) });
  return answer.status;
}
</script></head><body>
<input id="user"><input id="password" type="password">
<embed id="zerod" type="application/kestor/vrt/zerod25od" width="10" height="10">
</body></html>`;

test('the login page\'s typed text is recovered by the server from what the Windows DLL encrypted', async () => {
  const page = await session.open(session.server.page('login-windows.html', LOGIN));
  assert.deepEqual(await page.evaluate(async () => {
    while (window.started.length < 2) await new Promise((r) => setTimeout(r, 20));
    return Promise.all(window.started);
  }), [0, 0], 'SetParam and Start answer 0');
  await page.evaluate(() => window.setKey());
  for (const [user, password, order] of [['alice', 's3cret', 'forward'], ['bob', 'a longer pass phrase!', 'reversed']]) {
    for (const [selector, text] of [['#user', user], ['#password', password]]) {
      await page.click(selector);
      await page.$eval(selector, (e) => e.select());
      await page.keyboard.press('Backspace');
      await page.type(selector, text);
    }
    const status = await page.evaluate((o) => window.submit(o), order);
    const received = await session.server.nextSubmission();
    assert.equal(status, 200, JSON.stringify(received));
    assert.deepEqual(received, { page: 'login', texts: { user, password } }, order);
  }
  await page.close();
});
