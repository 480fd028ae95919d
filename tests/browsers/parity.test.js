'use strict';
// One page written against the page API only (an element of the MIME type, _brk_start_onload,
// the methods awaited) in the page host zerod25od-page (an NPAPI element answering at once)
// and in the browser with the extension: both print the same answers.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { start, until } = require('../../testing/browsers/harness.js');

const PAGE_HOST = path.join(process.env.ZEROD_TEST_BIN, 'zerod25od-page');

const PAGE = `<!DOCTYPE html><html><head><meta charset="utf-8"><script>
async function run() {
  var p = document.getElementById('zerod');
  var user = document.getElementById('user');
  var lines = [];
  async function record(name, call) {
    try {
      var v = await call();
      lines.push(name + ' = ' + (typeof v === 'string' && v.length > 40 ? 'a text of ' + v.split(' ').length + ' numbers'
        : v === undefined ? 'undefined' : JSON.stringify(v)));
    } catch (e) {
      lines.push(name + ' threw ' + (e instanceof Error));
    }
  }
  await record('SetParam(mode)', () => p.SetParam('mode', 'e2e'));
  await record('Start()', () => p.Start());
  await record('GetProtectMode()', () => p.GetProtectMode());
  await record('SkipVerify(true)', () => p.SkipVerify(true));
  await record('SkipVerify(1)', () => p.SkipVerify(1));
  await record('GetParam(5)', () => p.GetParam(5));
  await record('SetParam(Answer, 42)', () => p.SetParam('Answer', 42));
  await record('GetParam(answer)', () => p.GetParam('answer'));
  await record('GetParam(Answer)', () => p.GetParam('Answer'));
  await record('SetInitProtectLevel(3)', () => p.SetInitProtectLevel(3));
  await record('SetInitProtectLevel(high)', () => p.SetInitProtectLevel('high'));
  await record('GetText3(user, 7)', () => p.GetText3(user, 7));
  await record('GetText4(user, 1) without a key', () => p.GetText4(user, 1));
  var key = new URLSearchParams(location.search);
  await record('SetParam(e2e_publickey)', () => p.SetParam('e2e_publickey', key.get('e2e_publickey')));
  await record('SetParam(e2e_modulus)', () => p.SetParam('e2e_modulus', key.get('e2e_modulus')));
  await record('SetParam(e2e_maxdigits)', () => p.SetParam('e2e_maxdigits', Number(key.get('e2e_maxdigits'))));
  await record('GetText4(user, 1)', () => p.GetText4(user, 1));
  await record('GetText4(user, 5)', () => p.GetText4(user, 5));
  await record('Search()', () => p.Search());
  await record('Start(1)', () => p.Start(1));
  await record('GetText4()', () => p.GetText4());
  await record('Stop()', () => p.Stop());
  await record('GetProtectMode() after Stop', () => p.GetProtectMode());
  for (var line of lines) console.log(line);
  console.log('done');
}
function _brk_start_onload() { run(); }
</script></head><body><input id="user" value="prefilled text">
<embed id="zerod" type="application/kestor/vrt/zerod25od" width="1" height="1"></body></html>`;

let session;
before(async () => { session = await start(); });
after(async () => { if (session) await session.close(); });

test('a page of the page API answers alike in the page host and in the browser', async () => {
  const query = new URLSearchParams(session.decryptor.pageParameters()).toString();
  const url = `${session.server.page('api.html', PAGE)}?${query}`;
  const file = path.join(session.machine, 'api.html');
  fs.writeFileSync(file, PAGE);
  const r = spawnSync(PAGE_HOST, [file, '--url', url], { encoding: 'utf8', env: process.env });
  assert.equal(r.status, 0, r.stdout + r.stderr);
  const inPageHost = r.stdout.split('\n').filter((l) => l.startsWith('console: ')).map((l) => l.slice(9));
  assert.equal(inPageHost.at(-1), 'done', r.stdout);

  const page = await session.open(url);
  await until(() => page.consoleLines.includes('log: done'), 'the page to finish');
  const inBrowser = page.consoleLines.filter((l) => l.startsWith('log: ')).map((l) => l.slice(5));
  assert.deepEqual(inBrowser, inPageHost);
  // The answers are the plug-in's, not a page that gave up early.
  assert.ok(inBrowser.includes('GetProtectMode() = 1') && inBrowser.includes('GetText4(user, 1) = a text of 1 numbers'),
    inBrowser.join('\n'));
  await page.close();
});
