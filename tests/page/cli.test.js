'use strict';
// The zerod25od-page tool as a person runs it: usage, exit codes, the page's console output
// and the plug-in's log of the run.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const tool = path.join(process.env.ZEROD_TEST_BIN, 'zerod25od-page');
const dir = fs.mkdtempSync(path.join(process.env.ZEROD_TEST_MACHINE || os.tmpdir(), 'cli-'));

function page(name, body) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, `<!DOCTYPE html><html><body>${body}</body></html>`);
  return file;
}

function run(args, env = {}) {
  const result = spawnSync(tool, args, { encoding: 'utf8', env: { ...process.env, ...env } });
  return { code: result.status, out: result.stdout, err: result.stderr };
}

const EMBED = '<embed id="plugin" type="application/kestor/vrt/zerod25od" width="10" height="10">';

test('usage and exit codes', () => {
  const typing = page('typing.html', `<input id="user">
    <button id="go" onclick="console.log('typed ' + document.getElementById('user').value)">go</button>
    ${EMBED}<script>function _brk_start_onload() { console.log('start-up'); }</script>`);
  const cases = [
    // arguments, exit code, pattern on standard output or error
    [['--help'], 0, /^usage: zerod25od-page PAGE\.html/],
    [['--version'], 0, /^zerod25od-page \d+\.\d+/],
    [[], 2, /no PAGE given/],
    [['--bogus', typing], 2, /unknown option --bogus/],
    [[typing, '--type', 'user'], 2, /--type takes ID=TEXT/],
    [[typing, '--click'], 2, /--click needs a value/],
    [[path.join(dir, 'missing.html')], 1, /cannot read .*missing\.html/],
    [[typing, '--type', 'nothing=x'], 1, /no element with the id "nothing"/],
    [[typing, '--type', 'user=홍길동', '--click', 'go'], 0, /^console: start-up\nconsole: typed 홍길동\n/],
  ];
  for (const [args, code, pattern] of cases) {
    const r = run(args);
    assert.equal(r.code, code, `${args.join(' ')}\n${r.out}${r.err}`);
    assert.match(code === 0 ? r.out : r.out + r.err, pattern, args.join(' '));
    if (code === 2) assert.match(r.err, /^zerod25od-page: .*\nTry 'zerod25od-page --help' for more information\.\n$/, args.join(' '));
  }
});

test('a page without its start-up function shows the script error and fails', () => {
  const r = run([page('bare.html', EMBED)]);
  assert.equal(r.code, 1);
  assert.match(r.out, /^error: Uncaught ReferenceError: _brk_start_onload is not defined$/m);
});

test('the plug-in\'s log of the run follows the page output', () => {
  // The probe's lookup of an element that is no input field makes the DOM layer report.
  const file = page('probe.html', `<div id="box"></div>${EMBED}
    <script>function _brk_start_onload() {}</script>
    <button id="go" onclick="console.log('lookup ' + document.getElementById('plugin').exists('box'))">go</button>`);
  const before = run([file, '--plugin', process.env.ZEROD_PAGE_PROBE]);
  assert.equal(before.code, 0, before.err);
  assert.doesNotMatch(before.out, /^log: /m, 'nothing reported, nothing shown');
  const r = run([file, '--plugin', process.env.ZEROD_PAGE_PROBE, '--click', 'go']);
  assert.equal(r.code, 0, r.err);
  const lines = r.out.trimEnd().split('\n');
  assert.equal(lines[0], 'console: lookup fail');
  assert.ok(lines.length > 1 && lines.slice(1).every((l) => /^log: \[.*\]\[ASS\] TaDom\w+\.cpp\(\d+\) : /.test(l)), r.out);
});

test('console.error is the page\'s own output; uncaught errors show where they were thrown', () => {
  const file = page('console.html', `${EMBED}<script>
function _brk_start_onload() {}
console.error('shown, not a failure');
console.warn('a warning');
</script>
<script>
var x = 1;
undefinedFunction();
</script>`);
  const r = run([file]);
  assert.match(r.out, /^console\.error: shown, not a failure$/m, r.out);
  assert.match(r.out, /^console\.warn: a warning$/m, r.out);
  assert.match(r.out, /^error: .*undefinedFunction is not defined \(file:\/\/.*console\.html:\d+:\d+\)$/m, r.out);
  assert.equal(r.code, 1, 'the uncaught error fails the run');
  const quiet = run([page('quiet.html', `${EMBED}<script>function _brk_start_onload() {} console.error('only this');</script>`)]);
  assert.equal(quiet.code, 0, quiet.out + quiet.err);
});

test('--strict: a plug-in that cannot start, and ERR or ASS records, fail the run', () => {
  const noElement = page('none.html', '<script>console.log("no plug-in here")</script>');
  const started = page('started.html', `${EMBED}<script>function _brk_start_onload() { document.getElementById('plugin').Start(); }</script>`);
  const cases = [
    // page, strict, exit code, note
    [noElement, false, 0, /^note: the page has no <object> or <embed> of the type application\/kestor\/vrt\/zerod25od/m],
    [noElement, true, 1, /^note: the page has no <object>/m],
    // This test's machine has no InstallPath: Start reports it.
    [started, false, 0, /^note: no InstallPath \(HKLM\\SOFTWARE\\Kestor\\VRT\\Brennick 2\.5\)/m],
    [started, true, 1, /^log: .*\[ERR\] /m],
  ];
  for (const [file, strict, code, pattern] of cases) {
    const r = run(strict ? [file, '--strict'] : [file], { ZEROD_REGISTRY_DIR: path.join(dir, 'empty-registry') });
    assert.equal(r.code, code, `${file} strict=${strict}\n${r.out}${r.err}`);
    assert.match(r.out, pattern, r.out);
  }
});

test('--install-dir: the page runs on a throwaway installation, and the build is only read', () => {
  const started = page('install.html', `<input id="user">${EMBED}
    <script>function _brk_start_onload() { console.log('Start ' + document.getElementById('plugin').Start()); }</script>`);
  const machine = path.join(dir, 'machine');
  const product = process.env.ZEROD_TEST_PRODUCT;
  const before = fs.readdirSync(product).sort();
  // The test's own settings point elsewhere; the installation's win.
  const env = { ZEROD_REGISTRY_DIR: path.join(dir, 'empty-registry') };
  let r = run([started, '--install-dir', machine, '--strict', '--url', 'https://bank.example/x', '--type', 'user=alice'], env);
  assert.equal(r.code, 0, r.out + r.err);
  assert.match(r.out, /^console: Start /m);
  assert.doesNotMatch(r.out, /^note: /m);
  const reg = spawnSync(path.join(process.env.ZEROD_TEST_BIN, 'zerod25od-reg'),
    ['query', 'HKLM\\SOFTWARE\\Kestor\\VRT\\Brennick 2.5', '/v', 'InstallPath'],
    { encoding: 'utf8', env: { ...process.env, ZEROD_REGISTRY_DIR: path.join(machine, 'registry') } });
  assert.match(reg.stdout, new RegExp(`InstallPath    REG_SZ    ${machine}/product\n`));
  for (const file of ['brk25tab.so', 'vrtinfo.ui']) assert.ok(fs.existsSync(path.join(machine, 'product', file)), file);
  const policy = spawnSync(path.join(process.env.ZEROD_TEST_BIN, 'zerod25od-policy'),
    ['get', path.join(machine, 'product', 'vrtinfo.ui'), 'kesvrt', 'allowed'], { encoding: 'utf8' });
  assert.equal(policy.stdout, 'bank.example\n');
  assert.ok(fs.readdirSync(path.join(machine, 'LocalLow')).length > 0, 'the log went to the machine');
  assert.deepEqual(fs.readdirSync(product).sort(), before, 'nothing written into the build');
  // Run again: the existing installation and its policy are kept.
  r = run([started, '--install-dir', machine, '--strict'], env);
  assert.equal(r.code, 0, r.out + r.err);
  // A folder that cannot be made: a failure with the reason.
  fs.writeFileSync(path.join(dir, 'a-file'), '');
  r = run([started, '--install-dir', path.join(dir, 'a-file', 'sub')]);
  assert.equal(r.code, 1);
  assert.match(r.err, /^zerod25od-page: cannot set up the installation in .*a-file\/sub: /);
});

test('a plug-in library that cannot load is reported with the loader\'s reason', () => {
  const file = page('load.html', EMBED);
  const notElf = path.join(dir, 'not-a-library.so');
  fs.writeFileSync(notElf, 'plain text');
  const cases = [
    [path.join(dir, 'missing.so'), /cannot load the plug-in .*missing\.so: .*missing\.so: no such file \(NPError \d+\)/],
    [notElf, /cannot load the plug-in .*not-a-library\.so: .*not a shared library of this machine/],
    // dlopen's own words (the platform tests' library with a symbol nothing defines).
    [path.join(path.dirname(process.env.ZEROD_TEST_BIN), 'tests', 'zerodtestunresolved.so'),
      /cannot load the plug-in .*zerodtestunresolved\.so: .*undefined symbol: /],
    // A library of this machine that is no plug-in: the loader loads it, the exports lack.
    [path.join(process.env.ZEROD_TEST_PRODUCT, 'glxnoti.so'),
      /cannot load the plug-in .*glxnoti\.so: the library lacks NP_GetEntryPoints, NP_Initialize or NP_Shutdown/],
  ];
  for (const [library, pattern] of cases) {
    const r = run([file, '--plugin', library]);
    assert.equal(r.code, 1, r.out + r.err);
    assert.match(r.err, pattern);
  }
});
