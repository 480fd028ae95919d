'use strict';
// Page script reaches nothing of Node through what the page host gives it: every function and
// object it can get from the plug-in's element, its faces, their errors and the request
// counter is of the window's own realm, so Function('return process') finds no `process`.
// (jsdom's own DOM objects are another matter: jsdom is no sandbox.)
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const tool = path.join(process.env.ZEROD_TEST_BIN, 'zerod25od-page');
const dir = fs.mkdtempSync(path.join(process.env.ZEROD_TEST_MACHINE || os.tmpdir(), 'realm-'));

// Each probe names a value the page can reach; the page logs how Function of that value's
// realm answers `typeof process` ("undefined" in the window's realm).
const PROBE_SCRIPT = `
function _brk_start_onload() {}
function realmOf(value) {
  if (value === null || value === undefined) return 'none';
  try {
    var F = Object.getPrototypeOf(value).constructor.constructor;
    return F('return typeof process')();
  } catch (e) { return 'threw ' + e; }
}
function probe(name, get) {
  var value;
  try { value = get(); } catch (e) { value = e; name += ' (thrown)'; }
  console.log(name + ': ' + realmOf(value));
}
function run() {
  var p = document.getElementById('plugin');
  var probes = PROBES;
  for (var name in probes) probe(name, probes[name]);
}`;

function runPage(probes, plugin) {
  const body = `<embed id="plugin" type="application/kestor/vrt/zerod25od" width="10" height="10">
    <button id="go" onclick="run()">go</button>
    <script>${PROBE_SCRIPT.replace('PROBES', `{${probes.map(([n, e]) => `${JSON.stringify(n)}: function () { return ${e}; }`).join(',\n')}}`)}</script>`;
  const file = path.join(dir, `page-${Math.random().toString(36).slice(2)}.html`);
  fs.writeFileSync(file, `<!DOCTYPE html><html><body>${body}</body></html>`);
  const args = [file, '--click', 'go'];
  if (plugin) args.push('--plugin', plugin);
  const r = spawnSync(tool, args, { encoding: 'utf8' });
  return { code: r.status, out: r.stdout, err: r.stderr };
}

function check(probes, plugin) {
  const r = runPage(probes, plugin);
  const lines = r.out.split('\n').filter((l) => l.startsWith('console: '));
  assert.equal(lines.length, probes.length, r.out + r.err);
  for (const line of lines) assert.match(line, /: undefined$/, `${line}\n${r.out}${r.err}`);
}

test('the plug-in\'s methods, prototype hook and errors are of the window\'s realm', () => {
  check([
    ['method', 'p.GetProtectMode'],
    ['method of a method', 'p.GetProtectMode.call'],
    ['error of a refused call', 'p.Start(1)'],
    ['error of a missing method', 'p.NoSuchMethod()'],
    ['request counter', 'XMLHttpRequest.prototype.send'],
  ]);
  // The form of the attack: Node's process through a method's constructor.
  const r = runPage([['attack', "p.GetProtectMode.constructor('return process')()"]]);
  assert.match(r.out, /^console: attack \(thrown\): undefined$/m, r.out + r.err);
});

test('plug-in objects handed to the page are of the window\'s realm', () => {
  check([
    ['made object', 'p.make()'],
    ['its prototype', 'Object.getPrototypeOf(p.make())'],
    ['echoed object', 'p.echo(p.make())'],
    ['a gone object', 'p.echo(1)'],
  ], process.env.ZEROD_PAGE_PROBE);
});
