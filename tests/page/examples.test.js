'use strict';
// The example pages from end to end: examples/run.sh installs the product, starts the example
// server and runs each page in zerod25od-page; the server decrypts what the page posted.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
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
