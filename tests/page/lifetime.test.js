'use strict';
// Hostile pages in a real DOM: page script that runs while the plug-in reads the page (a
// field's value getter, the document's URL) removes the plug-in's element or calls the plug-in
// again. The instance ends at once (the host ends it inside the getter) or, as jsdom delivers
// mutations, after the call; either way the plug-in answers and the host sees no misuse.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { useHost } = require('./support.js');

const PAGE = `<!DOCTYPE html><html><body>
<input id="user" value="s3cret">
<embed id="zerod" type="application/kestor/vrt/zerod25od" width="10" height="10">
<script>
  var plugin = document.getElementById('zerod');
  function _brk_start_onload() { plugin.Start(); }
  // The field's value getter removes the plug-in's element the first time it is read.
  function removeOnRead(field) {
    var done = false;
    Object.defineProperty(field, 'value', { configurable: true, get: function () {
      if (!done) { done = true; plugin.remove(); }
      return 's3cret';
    } });
  }
  // The field's value getter stops and starts protection again the first time it is read.
  function restartOnRead(field) {
    var done = false;
    Object.defineProperty(field, 'value', { configurable: true, get: function () {
      if (!done) { done = true; plugin.Stop(); plugin.Start(); }
      return 's3cret';
    } });
  }
</script></body></html>`;

const product = useHost('lifetime',
  '[glxcommon]\r\nglxnoti_skinurl=https://skin.example/\r\n[kesvrt]\r\nallowstop=1\r\nallowed=bank.example\r\n');

const settle = () => new Promise((resolve) => setImmediate(resolve));

// A page whose start-up function started the plug-in, with the server's key and "mode" set.
async function open(url = 'https://bank.example/login') {
  const page = await product.host.open(PAGE, { url });
  const parameters = { mode: 'e2e', ...product.decryptor.pageParameters() };
  for (const [name, value] of Object.entries(parameters)) page.window.plugin.SetParam(name, value);
  return page;
}
const ARGS = { GetText2: [], GetText3: ['option'], GetText4: [1] };

test('page script removing the plug-in while it reads a field: the instance ends after the call', async () => {
  for (const method of ['GetText2', 'GetText4']) {
    const page = await open();
    const { window, document } = page;
    const embed = document.getElementById('zerod');
    window.removeOnRead(document.getElementById('user'));
    const result = window.eval(`plugin.${method}(document.getElementById('user'), ${ARGS[method]})`);
    assert.equal(typeof result, 'string', method);
    await settle();  // the removal reaches the host
    assert.equal(page.instanceOf(embed), null, method);
    page.close();
  }
});

test('the host ending the instance inside the getter: the call fails, nothing is left behind', async () => {
  for (const method of ['GetText2', 'GetText3', 'GetText4']) {
    const page = await open();
    const { document } = page;
    const embed = document.getElementById('zerod');
    const face = page.pluginObject(embed);
    const field = document.getElementById('user');
    let reads = 0;
    const end = () => {
      if (reads++ === 0) {
        embed.remove();
        page.sync();  // NPP_Destroy now, while the plug-in is reading
        assert.equal(page.instanceOf(embed), null);
      }
    };
    // A getter of the host's own, standing in for page script that ends the instance at once.
    Object.defineProperty(field, 'value', { configurable: true, get() { end(); return 's3cret'; } });
    assert.throws(() => face[method](field, ...ARGS[method]), /Error calling method on NPObject/, method);
    assert.equal(reads, 1, method);
    page.close();
  }
});

test('page script calling the plug-in again inside a call', async () => {
  const page = await open();
  const { window, document } = page;
  window.restartOnRead(document.getElementById('user'));
  const part = window.eval("plugin.GetText4(document.getElementById('user'), 1)");
  assert.equal(product.decryptor.field({ scheme: 'e2e', parts: [part, part] }), 's3cret');
  assert.equal(window.eval('plugin.GetProtectMode()'), 1);
  page.close();
});

test('Stop takes the address from the window\'s location, not from document.URL', async () => {
  const cases = [
    // page address, what document.URL claims, stops
    ['https://evil.example/?x=https://bank.example/', 'https://bank.example/', false],
    ['https://evil.example/bank.example/', 'https://bank.example/', false],
    ['https://bank.example/login', 'https://evil.example/', true],
  ];
  for (const [url, claimed, stops] of cases) {
    const page = await open(url);
    const { window } = page;
    window.eval(`Object.defineProperty(document, 'URL', { get: function () { return ${JSON.stringify(claimed)}; } })`);
    assert.equal(window.eval('document.URL'), claimed);
    assert.equal(window.eval('plugin.GetProtectMode()'), 1, url);
    window.eval('plugin.Stop()');
    assert.equal(window.eval('plugin.GetProtectMode()'), stops ? 0 : 1, url);
    page.close();
  }
});
