'use strict';
// The example pages from end to end: examples/run.sh installs the product, starts the example
// server and runs each page in zerod25od-page; the server decrypts what the page posted.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const build = path.dirname(process.env.ZEROD_TEST_BIN);
const runner = path.join(process.env.ZEROD_EXAMPLES, 'run.sh');

function run(page, ...args) {
  const r = spawnSync(runner, [build, page, ...args], { encoding: 'utf8' });
  return { code: r.status, out: r.stdout, err: r.stderr };
}

test('the example pages post text that only the server reads', () => {
  const cases = [
    // page, options, what the server received
    ['login.html', ['--type', 'user=alice', '--type', 'password=s3cret 비밀', '--click', 'send'],
      'received login user="alice" password="s3cret 비밀"'],
    ['tovel.html', ['--type', 'card=4111 1111 1111 1111', '--click', 'pay'],
      'received tovel card="4111 1111 1111 1111"'],
    ['bypass.html', ['--type', 'note=hello', '--click', 'send'], 'received bypass note="hello"'],
  ];
  for (const [page, args, received] of cases) {
    const r = run(page, ...args);
    assert.equal(r.code, 0, `${page}\n${r.out}${r.err}`);
    assert.ok(r.out.split('\n').includes(`server: ${received}`), `${page}\n${r.out}`);
  }
  const login = run('login.html', '--type', 'user=alice', '--type', 'password=s3cret', '--click', 'send');
  assert.doesNotMatch(login.out.split('server:')[0], /s3cret/, 'the page never sees the password');
});

// Name, size and modification time of every file below dir.
function snapshot(dir) {
  const files = [];
  for (const entry of fs.readdirSync(dir, { recursive: true })) {
    const stat = fs.statSync(path.join(dir, entry));
    files.push(`${entry} ${stat.isFile() ? stat.size : 'dir'} ${stat.mtimeMs}`);
  }
  return files.sort();
}

test('run.sh runs a page given by its path, reads the build\'s product only, and answers usage errors with 2', () => {
  const product = path.join(build, 'product');
  const before = snapshot(product);
  const page = path.join(process.env.ZEROD_EXAMPLES, 'bypass.html');
  const r = run(page, '--type', 'note=by path', '--click', 'send');
  assert.equal(r.code, 0, `${r.out}${r.err}`);
  assert.ok(r.out.split('\n').includes('server: received bypass note="by path"'), r.out);
  assert.deepEqual(snapshot(product), before, 'the product directory is unchanged');

  const usage = (args, message) => {
    const u = spawnSync(runner, args, { encoding: 'utf8' });
    assert.equal(u.status, 2, `${args.join(' ')}: ${u.stderr}`);
    assert.match(u.stderr, message, args.join(' '));
    assert.equal(u.stdout, '', args.join(' '));
  };
  usage([], /^Usage: examples\/run\.sh BUILD PAGE\.html/);
  usage([build], /^Usage: examples\/run\.sh BUILD PAGE\.html/);
  usage([path.join(build, 'no-such-build'), 'login.html'], /^run\.sh: no build folder .*no-such-build\n$/);
  usage([product, 'login.html'], /^run\.sh: .*product has no bin\/zerod25od-page\n$/);
  usage([build, 'no-such-page.html'], /^run\.sh: no page no-such-page\.html \(neither a file nor an example page\)\n$/);
});
