'use strict';
// The cross test: a user types into the example login and Tovel pages in the page host; what the
// pages post (recorded by the example server, which decrypts with the Node kit) is decrypted
// again by the Python and the Java kit, and all three give back what was typed.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const env = process.env;
const kits = env.ZEROD_SERVER_KITS;
const node = require(path.join(kits, 'node'));

// An installation of its own: run.sh keeps its machine (installation, server key) in
// BUILD/example-machine, so this test gets a BUILD of links to the real one.
function makeBuild() {
  const real = path.dirname(env.ZEROD_TEST_BIN);
  const build = path.join(env.ZEROD_TEST_MACHINE, 'build');
  fs.rmSync(build, { recursive: true, force: true });
  fs.mkdirSync(path.join(build, 'product'), { recursive: true });
  fs.symlinkSync(env.ZEROD_TEST_BIN, path.join(build, 'bin'));
  for (const name of fs.readdirSync(path.join(real, 'product'))) {
    if (name !== 'vrtinfo.ui') fs.symlinkSync(path.join(real, 'product', name), path.join(build, 'product', name));
  }
  return build;
}

function python(keyPath, scheme, parts) {
  const code = [
    'import sys',
    `sys.path.insert(0, ${JSON.stringify(path.join(kits, 'python'))})`,
    'import zerod25od_server as kit',
    'key = kit.load_private_key(open(sys.argv[1], "rb").read())',
    'text = kit.decrypt_e2e(key, sys.argv[3], sys.argv[4]) if sys.argv[2] == "e2e" else kit.decrypt_tovel(key, sys.argv[3])',
    'print(text.hex())',
  ].join('\n');
  const r = spawnSync(env.ZEROD_SYSTEM_PYTHON, ['-c', code, keyPath, scheme, ...parts], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return Buffer.from(r.stdout.trim(), 'hex');
}

function java(keyPath, scheme, parts) {
  const r = spawnSync(env.ZEROD_JAVA, ['-cp', env.ZEROD_SERVER_JAVA_CP, 'com.kestor.zerod25od.server.CrossDecrypt', keyPath, scheme, ...parts],
    { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return Buffer.from(r.stdout.trim(), 'hex');
}

test('what the example pages post is decrypted by the Node, Python and Java kits', () => {
  const build = makeBuild();
  const record = path.join(build, 'posted.jsonl');
  const runner = path.join(env.ZEROD_EXAMPLES, 'run.sh');
  const cases = [
    ['login.html', ['--type', 'user=alice', '--type', 'password=s3cret 비밀번호', '--click', 'send'], 'password', 's3cret 비밀번호'],
    ['login.html', ['--type', 'user=bob', '--type', 'password=pw', '--click', 'send'], 'password', 'pw'],
    ['tovel.html', ['--type', 'card=4111 1111 1111 1111', '--click', 'pay'], 'card', '4111 1111 1111 1111'],
  ];
  for (const [page, args, field, typed] of cases) {
    fs.rmSync(record, { force: true });
    const r = spawnSync(runner, [build, page, ...args], { encoding: 'utf8', env: { ...env, ZEROD_EXAMPLE_RECORD: record } });
    assert.equal(r.status, 0, `${page}\n${r.stdout}${r.stderr}`);
    const posted = JSON.parse(fs.readFileSync(record, 'utf8').trim()).fields[field];
    assert.ok(!JSON.stringify(posted).includes(typed), 'the page posts no plain text');
    const keyPath = path.join(build, 'example-machine', 'server-key.pem');
    const parts = posted.scheme === 'e2e' ? posted.parts : [posted.text];
    const key = node.loadPrivateKey(fs.readFileSync(keyPath));
    const fromNode = posted.scheme === 'e2e' ? node.decryptE2E(key, ...parts) : node.decryptTovel(key, parts[0]);
    for (const [kit, text] of [['node', fromNode], ['python', python(keyPath, posted.scheme, parts)],
      ['java', java(keyPath, posted.scheme, parts)]]) {
      assert.equal(text.toString('utf8'), typed, `${kit} ${page}`);
    }
    assert.match(r.stdout, new RegExp(`server: received \\S+ .*${field}=${JSON.stringify(typed).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
  }
});
