'use strict';
// The product end to end in Chromium: the host manifest names a script that starts the Windows
// zerod25od-host.exe under Wine, so the text typed into the login page (real key events) is
// encrypted by the Windows zerod25od.dll and recovered by the page server with its private key.
// Settings: those of wine-support.js, ZEROD_TEST_WORK (a scratch folder), ZEROD_TEST_MACHINE
// (the browser harness's machines).
const { test, before, after } = require('node:test');
const fs = require('node:fs');
const path = require('node:path');
const { RUN, HOST_EXE, installInWine } = require('./wine-support.js');
const { LOGIN_CASES, openLogin, submitTyped } = require('../browsers/login-page.js');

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
  const { start } = require('../../testing/browsers/harness.js');
  session = await start({ browser: 'chromium' });
});
after(async () => { if (session) await session.close(); });

test('the login page\'s typed text is recovered by the server from what the Windows DLL encrypted', async () => {
  const page = await openLogin(session, 'login-windows.html');
  await page.evaluate(() => window.setKey());
  for (const typed of LOGIN_CASES) await submitTyped(session, page, typed, 'login-windows.html');
  await page.close();
});
