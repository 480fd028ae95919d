'use strict';
// Scripting objects across the page host: page objects held by the plug-in stay alive and keep
// their identity; plug-in objects keep theirs in the page, can be called as functions (event
// listeners) and end when the page drops them. The probe plug-in holds and makes objects.
const { test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { newHost, collectGarbage } = require('./support.js');

const PAGE = `<!DOCTYPE html><html><body><input id="user">
<embed id="probe" type="application/kestor/vrt/zerod25od" width="1" height="1"></body></html>`;

let host, page, probe;

// Collects garbage until the condition holds (finalizers run as tasks after a collection).
async function collectUntil(condition) {
  for (let i = 0; i < 50 && !condition(); i++) {
    collectGarbage();
    await new Promise((resolve) => setImmediate(resolve));
  }
  return condition();
}

before(async () => {
  host = newHost(process.env.ZEROD_PAGE_PROBE);
  page = await host.open(PAGE);
  probe = page.document.getElementById('probe');
});

afterEach(() => assert.deepEqual(host.takeErrors(), []));

after(() => {
  page.close();
  assert.equal(host.counts().pageObjects, 0);
  assert.equal(host.counts().blocks, 0);
  assert.equal(host.close(), 0);
});

test('a page object held by the plug-in stays alive and comes back as itself', async () => {
  const baseline = host.counts().pageObjects;
  (() => {
    const held = { note: 'kept' };
    assert.equal(probe.keep(held), '');
    assert.equal(probe.keep(held), '', 'the same object twice');
    assert.equal(probe.keptTwice(), 'same', 'one scripting object per page object');
    assert.equal(probe.kept(), held);
  })();
  await collectUntil(() => false);  // the page dropped its own references
  assert.equal(probe.kept().note, 'kept', 'the plug-in\'s references keep it alive');
  assert.equal(host.counts().pageObjects, baseline + 1);
  assert.equal(probe.drop(), '');
  assert.equal(host.counts().pageObjects, baseline, 'released by the plug-in, dropped by the host');
});

test('a plug-in object keeps its identity and ends when the page drops it', async () => {
  const baseline = host.counts().pluginObjects;
  let made = probe.make();
  assert.equal(typeof made, 'function', 'callable, as browsers show plug-in objects');
  assert.equal(host.counts().pluginObjects, baseline + 1);
  assert.equal(probe.echo(made), made, 'the same face when it comes back');
  assert.equal(made(), 1, 'calling it calls the plug-in (invokeDefault)');
  assert.equal(made(), 2);
  made = null;
  assert.ok(await collectUntil(() => host.counts().pluginObjects === baseline),
    'the plug-in object is released once the page dropped it');
});

test('a plug-in object as an event listener', () => {
  const user = page.document.getElementById('user');
  const listener = probe.make();
  assert.equal(probe.listen(user, 'input', listener), '');
  for (const n of [1, 2]) {
    user.dispatchEvent(new page.window.Event('input'));
    assert.equal(probe.heard(listener), n);
  }
  user.dispatchEvent(new page.window.Event('change'));
  assert.equal(probe.heard(listener), 2, 'only the type it listens to');
});

test('a face whose instance ended refuses calls', async () => {
  const other = await host.open(PAGE);
  const face = other.pluginObject(other.document.getElementById('probe'));
  assert.equal(typeof face.docUrl, 'function');
  other.close();
  assert.throws(() => face.docUrl(), /the plug-in object is gone/);
});
