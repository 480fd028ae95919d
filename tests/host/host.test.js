'use strict';
// zerod25od-host driven as a browser's extension drives it: the native-messaging framing on its
// stdin/stdout, a jsdom page answering for the page through the extension's page agent, the
// real plug-in on an installation of the product. GetText4's output is decrypted with the
// server's key (Node's crypto).
const { test, before } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { HostProcess, frame, install, openPage, HOST } = require('./support.js');

const WRONG_TYPE = -2147418113;
let decryptor;

before(() => {
  ({ decryptor } = install(process.env.ZEROD_TEST_MACHINE));
});

const PAGE = `<!DOCTYPE html><html><body>
<input id="user"><input id="password" type="password"><input id="card" e2e_tovel02="true">
<embed id="zerod" type="application/kestor/vrt/zerod25od" width="10" height="10">
<script>
  var started = [];
  function _brk_start_onload() {
    var p = document.getElementById('zerod');
    started.push(p.SetParam('mode', 'e2e'), p.Start());
  }
</script></body></html>`;

async function withPage(html, body, { args = [] } = {}) {
  const host = new HostProcess(args);
  const page = openPage(host, html);
  try {
    await page.agent.ready();
    await body(page, host);
  } finally {
    page.window.close();
    const { code } = await host.close();
    assert.equal(code, 0, `the host ended badly:\n${host.stderr}`);
  }
}

test('the page starts the plug-in from _brk_start_onload and reads a field encrypted end to end', async () => {
  await withPage(PAGE, async ({ window, document }) => {
    const zerod = document.getElementById('zerod');
    assert.deepEqual(await Promise.all(window.started), [0, 0], 'SetParam and Start answer 0');
    assert.equal(await zerod.GetProtectMode(), 1);
    for (const [name, value] of Object.entries(decryptor.pageParameters())) await zerod.SetParam(name, value);
    const password = document.getElementById('password');
    for (const text of ['s3cret', 'a longer pass phrase', '비밀번호 ok']) {
      password.value = text;
      // Both orders, in both sequences: each call reads the field afresh.
      const second = await zerod.GetText4(password, 2);
      const first = await zerod.GetText4(password, 1);
      assert.match(first, /^[0-9]+( [0-9]+)*$/);
      assert.equal(decryptor.field({ scheme: 'e2e', parts: [first, second] }), text);
    }
    assert.equal(await zerod.Stop(), 0);
  });
});

test('a Tovel field on a page without a mode is read in the Tovel scheme', async () => {
  await withPage(PAGE.replace("p.SetParam('mode', 'e2e'), ", ''), async ({ window, document }) => {
    await Promise.all(window.started);
    const zerod = document.getElementById('zerod');
    for (const [name, value] of Object.entries(decryptor.pageParameters())) await zerod.SetParam(name, value);
    const card = document.getElementById('card');
    card.value = '4111 1111 1111 1111';
    const cipher = await zerod.GetText4(card, 1);
    assert.match(cipher, /^[0-9a-f]+( [0-9a-f]+)*$/);
    assert.equal(decryptor.field({ scheme: 'tovel', text: cipher }), '4111 1111 1111 1111');
  });
});

test('the eleven methods keep their type rules through the host', async () => {
  await withPage(PAGE, async ({ document }) => {
    const zerod = document.getElementById('zerod');
    const user = document.getElementById('user');
    const cases = [
      ['SkipVerify', [true], WRONG_TYPE],
      ['SkipVerify', [1.9], 0],
      ['GetParam', [5], WRONG_TYPE],
      ['GetParam', ['unknown'], undefined],
      ['SetInitProtectLevel', [3], WRONG_TYPE],
      ['GetText3', [user, 7], undefined],
      ['Search', [], 0],
    ];
    for (const [method, args, expected] of cases)
      assert.equal(await zerod[method](...args), expected, `${method}(${args.map(String)})`);
    await zerod.SetParam('answer', 'forty-two');
    assert.equal(await zerod.GetParam('answer'), 'forty-two');
    await assert.rejects(zerod.Start(1), /Error calling method on NPObject/, 'a wrong argument count');
  });
});

test('an element removed from the page ends its instance and leaves nothing behind', async () => {
  await withPage(PAGE, async ({ window, document, agent }) => {
    await Promise.all(window.started);
    const before = await agent.counts();
    assert.equal(before.instances, 1);
    document.getElementById('zerod').remove();
    let after;
    for (let i = 0; i < 50; i++) {
      after = await agent.counts();
      if (after.instances === 0) break;
      await new Promise((r) => setTimeout(r, 20));
    }
    assert.deepEqual(after, { instances: 0, pageObjects: 0, pluginObjects: 0, handles: 0, blocks: 0, errors: [] });
    // A second element added later gets an instance of its own.
    const embed = document.createElement('embed');
    embed.setAttribute('type', 'application/kestor/vrt/zerod25od');
    document.body.appendChild(embed);
    await agent.ready();
    assert.equal(await embed.GetProtectMode(), 0);
    assert.equal((await agent.counts()).instances, 1);
  });
});

test('bad input gets a clear error answer and the host keeps serving', async () => {
  const host = new HostProcess();
  const answer = (id) => host.next((m) => m.re === id);
  const cases = [
    [frame('{"id": 1, "op":'), null, /malformed message/],
    [frame('[1, 2]'), null, /not a JSON object/],
    [frame({ id: 2, op: 'counts' }), 2, /first request must be "hello"/],
    [frame({ id: 3, op: 'hello', url: 'http://127.0.0.1/', window: 1 }), 3, null],
    [frame({ id: 4, op: 'fly' }), 4, /unknown op "fly"/],
    [frame({ id: 5, op: 'invoke', object: 99, method: 'Start', args: [] }), 5, /unknown plug-in object/],
    [frame({ id: 6, op: 'invoke', element: 'x' }), 6, /is no handle/],
    [frame({ id: 7, op: 'new', element: 2, type: 'text/html' }), 7, /serves application\/kestor\/vrt\/zerod25od only/],
    [frame({ id: 8, op: 'destroy', instance: 5 }), 8, /no such plug-in instance/],
    [frame({ id: 9, op: 'release', object: 1 }), 9, /unknown plug-in object/],
  ];
  for (const [bytes, id, error] of cases) {
    const reply = answer(id);
    host.write(bytes);
    const m = await reply;
    if (error) {
      assert.equal(m.ok, false);
      assert.match(m.error, error);
    } else {
      assert.equal(m.ok, true, m.error);
    }
  }
  // Over 1 MiB: refused and skipped, whatever it holds.
  const big = Buffer.alloc(1024 * 1024 + 10, 0x20);
  const header = Buffer.alloc(4);
  header.writeUInt32LE(big.length);
  const refused = host.next((m) => m.re === null);
  host.write(Buffer.concat([header, big]));
  assert.match((await refused).error, /1048586 bytes refused/);
  host.send({ id: 10, op: 'counts' });
  const counts = await answer(10);
  assert.equal(counts.ok, true);
  assert.equal(counts.value.instances, 0);
  assert.equal((await host.close()).code, 0);
});

test('a page that never answers times out and the host goes on', async () => {
  const host = new HostProcess(['--timeout-ms', '300']);
  host.send({ id: 1, op: 'hello', url: 'http://127.0.0.1/', window: 1, document: 2 });
  await host.next((m) => m.re === 1);
  const started = Date.now();
  host.send({ id: 2, op: 'new', element: 3, type: 'application/kestor/vrt/zerod25od', attributes: [] });
  // The plug-in reads the page (cookie, document, ...): every request goes unanswered.
  const created = await host.next((m) => m.re === 2, 30000);
  assert.equal(created.ok, true, created.error);
  assert.ok(Date.now() - started >= 300, 'waited for the page');
  assert.match(host.stderr, /did not answer/);
  host.send({ id: 3, op: 'invoke', instance: created.value.instance, method: 'Search', args: [] });
  assert.deepEqual(await host.next((m) => m.re === 3), { re: 3, ok: true, value: 0 });
  assert.equal((await host.close()).code, 0);
});

test('a host killed in the middle of a call makes the page\'s promise reject', async () => {
  const host = new HostProcess();
  const page = openPage(host, PAGE);
  await page.agent.ready();
  const zerod = page.document.getElementById('zerod');
  const slow = page.document.getElementById('user');
  // The field's value getter never returns before the host is gone.
  Object.defineProperty(slow, 'value', { get() { host.child.kill('SIGKILL'); return 'x'; } });
  await assert.rejects(zerod.GetText4(slow, 1), /zerod25od-host ended/);
  await assert.rejects(zerod.GetProtectMode(), /zerod25od-host ended/);
  page.window.close();
  assert.equal((await host.exited).signal, 'SIGKILL');
});

test('--install writes the manifest each browser reads, allowing only this extension', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zerod-install-'));
  try {
    const run = (...args) => spawnSync(HOST, args, { encoding: 'utf8', env: { ...process.env, HOME: dir } });
    let r = run('--install', 'chromium', '--profile', path.join(dir, 'profile'));
    assert.equal(r.status, 0, r.stderr);
    const chromium = JSON.parse(fs.readFileSync(path.join(dir, 'profile/NativeMessagingHosts/com.kestor.zerod25od.json')));
    assert.deepEqual(chromium.allowed_origins, ['chrome-extension://cdceamgeeihpddngpiajidoaghmoihic/']);
    assert.equal(chromium.path, fs.realpathSync(HOST));
    assert.equal(chromium.type, 'stdio');
    r = run('--install', 'firefox');
    assert.equal(r.status, 0, r.stderr);
    const firefoxFile = path.join(dir, '.mozilla/native-messaging-hosts/com.kestor.zerod25od.json');
    assert.deepEqual(JSON.parse(fs.readFileSync(firefoxFile)).allowed_extensions, ['zerod25od@kestor']);
    r = run('--uninstall', 'firefox');
    assert.equal(r.status, 0);
    assert.equal(fs.existsSync(firefoxFile), false);
    assert.match(run('--uninstall', 'firefox').stdout, /nothing to remove/);
    assert.match(run('--help').stdout, /--install chromium\|firefox/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the host takes what each browser passes it and refuses other callers and stray arguments', () => {
  const ours = 'chrome-extension://cdceamgeeihpddngpiajidoaghmoihic/';
  const usage = (what) => new RegExp(`^zerod25od-host: ${what}\nTry 'zerod25od-host --help' for more information.\n$`);
  const cases = [
    // Chromium (on Windows with its window), Firefox (manifest path, extension id): served.
    [[ours], 0, /^$/],
    [[ours, '--parent-window=0'], 0, /^$/],
    [['--parent-window=4711', ours], 0, /^$/],
    [['/home/u/.mozilla/native-messaging-hosts/com.kestor.zerod25od.json', 'zerod25od@kestor'], 0, /^$/],
    // Started for another extension: refused before anything is loaded.
    [['chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh/'], 2,
      /refused: the caller chrome-extension:\/\/aaaabbbbccccddddeeeeffffgggghhhh\/ is not the zerod25od extension/],
    [['/some/manifest.json', 'other@example'], 2, /refused: the caller other@example is not/],
    [['stray'], 2, usage("unexpected argument 'stray'")],
    [[ours, 'stray'], 2, usage(`unexpected argument '${ours}'`)],
    [['--timeout-ms', '0'], 2, usage("--timeout-ms takes 1 to 3600000, not '0'")],
    [['--timeout-ms'], 2, usage('--timeout-ms needs a value')],
    [['--install', 'netscape'], 2, usage("--install takes chromium or firefox, not 'netscape'")],
    [['--install', 'chromium', '--uninstall', 'firefox'], 2, usage('--install and --uninstall go one at a time')],
  ];
  for (const [args, status, stderr] of cases) {
    const r = spawnSync(HOST, ['--plugin', process.env.ZEROD_HOST_PLUGIN, ...args], { input: '', encoding: 'utf8' });
    assert.equal(r.status, status, `${args.join(' ')}: ${r.stderr}`);
    assert.match(r.stderr, stderr, args.join(' '));
    assert.equal(r.stdout, '', args.join(' '));
  }
});

test('the page closing ends the host cleanly', async () => {
  const host = new HostProcess();
  const page = openPage(host, PAGE);
  await page.agent.ready();
  await Promise.all(page.window.started);
  page.window.close();
  assert.deepEqual(await host.close(), { code: 0, signal: null });
});

