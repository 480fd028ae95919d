'use strict';
// The login page in headless Chromium with the zerod25od extension and zerod25od-host: a fresh
// installation, the host registered for the profile, the example login page typed into with
// real key events, the server's decryption, and a screenshot.
// Usage: node scripts/browser-demo.js BUILD   (writes BUILD/demo/login.png)
// Exit status: 0 when the server recovered what was typed; 1 otherwise.
const fs = require('node:fs');
const path = require('node:path');

const build = path.resolve(process.argv[2] || 'build');
if (process.argv[2] === '--help' || !fs.existsSync(path.join(build, 'product', 'zerod25od-host'))) {
  console.error('usage: node scripts/browser-demo.js BUILD   (a build with zerod25od-host: see `make demo`)');
  process.exit(2);
}
const out = path.join(build, 'demo');
fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(path.join(out, 'machine'), { recursive: true });
Object.assign(process.env, {
  ZEROD_TEST_MACHINE: path.join(out, 'machine'),
  ZEROD_TEST_BIN: path.join(build, 'bin'),
  ZEROD_TEST_PRODUCT: path.join(build, 'product'),
  ZEROD_HOST: path.join(build, 'product', 'zerod25od-host'),
});
const { start, until } = require('../testing/browsers/harness.js');

const step = (text) => console.log(`\n== ${text}`);
const say = (text) => console.log(`   ${text}`);
// The page's console, without the browser's own hints.
const pageLines = (page) => page.consoleLines.splice(0).filter((l) => !l.startsWith('verbose:'));
const typed = { user: 'alice', password: 's3cret 비밀' };

async function main() {
  step('A fresh installation, zerod25od-host registered for a Chromium profile, the example server');
  const session = await start({ browser: 'chromium' });
  try {
    say(`machine: ${session.machine}`);
    const manifest = path.join(session.profile, 'NativeMessagingHosts', 'com.kestor.zerod25od.json');
    say(`host manifest: ${manifest}`);
    for (const line of fs.readFileSync(manifest, 'utf8').trimEnd().split('\n')) say(`  ${line}`);
    say(`browser: ${await session.browser.version()} (headless, extension ${path.join(path.dirname(__dirname), 'extension')})`);
    say(`server: ${session.server.origin}/`);

    step('The login page: _brk_start_onload starts the plug-in, the page fetches the server\'s key');
    const page = await session.open(session.server.url('login.html'));
    await page.setViewport({ width: 640, height: 240 });
    await until(() => page.consoleLines.some((l) => l.startsWith('log: key of')), 'the page to get the key', 30000);
    for (const line of pageLines(page)) say(`page ${line}`);

    step('Typing as real key events');
    for (const [field, text] of Object.entries(typed)) {
      await page.type(`#${field}`, text);
      say(`#${field}: ${text.length} characters typed`);
    }
    await page.screenshot({ path: path.join(out, 'login.png') });
    say(`screenshot: ${path.join(out, 'login.png')}`);

    step('Log in: GetText4 in both orders, posted to the server, decrypted with its private key');
    await page.click('#send');
    const received = await session.server.nextSubmission(30000);
    await until(() => page.consoleLines.some((l) => l.startsWith('log: server answered')), 'the server\'s answer');
    for (const line of pageLines(page)) say(`page ${line}`);
    if (received.error) {
      say(`server: refused (${received.error})`);
      return 1;
    }
    say(`server: received ${received.page} ${Object.entries(received.texts).map(([n, t]) => `${n}=${JSON.stringify(t)}`).join(' ')}`);
    const ok = JSON.stringify(received.texts) === JSON.stringify(typed);
    say(ok ? 'the server recovered exactly what was typed' : 'the server did NOT recover what was typed');
    await page.close();
    return ok ? 0 : 1;
  } finally {
    await session.close();
  }
}

main().then((code) => { process.exitCode = code; }, (error) => {
  console.error(`browser demo: ${error.message}`);
  process.exitCode = 1;
});
