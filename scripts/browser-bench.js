'use strict';
// The time of a GetText4 call from page script in headless Chromium with the zerod25od
// extension: page -> host -> plug-in -> page (the field read) -> host -> page. Median of 100
// calls, timed in the page; the reference is a bare page -> host -> page round trip (the host's
// counts request), taken in turns with the calls.
// Usage: node scripts/browser-bench.js BUILD   (prints a FIGURE line for scripts/bench.sh)
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const build = path.resolve(process.argv[2] || 'build/release');
if (!fs.existsSync(path.join(build, 'product', 'zerod25od-host'))) {
  console.error(`browser bench: no zerod25od-host in ${build}/product`);
  process.exit(2);
}
const machine = fs.mkdtempSync(path.join(os.tmpdir(), 'zerod-browser-bench-'));
Object.assign(process.env, {
  ZEROD_TEST_MACHINE: machine,
  ZEROD_TEST_BIN: path.join(build, 'bin'),
  ZEROD_TEST_PRODUCT: path.join(build, 'product'),
  ZEROD_HOST: path.join(build, 'product', 'zerod25od-host'),
});
const { start } = require('../testing/browsers/harness.js');

const PAGE = `<!DOCTYPE html><html><body><input id="password" type="password" value="s3cret pass">
<embed id="zerod" type="application/kestor/vrt/zerod25od" width="1" height="1">
<script>
var started = [];
function _brk_start_onload() {
  var p = document.getElementById('zerod');
  started.push(p.SetParam('mode', 'e2e'), p.Start());
}
</script></body></html>`;

async function main() {
  const session = await start({ browser: 'chromium' });
  try {
    const page = await session.open(session.server.page('bench.html', PAGE));
    const times = await page.evaluate(async (key) => {
      while (window.started.length < 2) await new Promise((r) => setTimeout(r, 20));
      await Promise.all(window.started);
      const p = document.getElementById('zerod');
      for (const name in key) await p.SetParam(name, key[name]);
      const field = document.getElementById('password');
      const calls = [];
      const trips = [];
      for (let i = 0; i < 110; i++) {
        let t = performance.now();
        const cipher = await p.GetText4(field, 1);
        const call = performance.now() - t;
        if (typeof cipher !== 'string') throw new Error(`GetText4 gave ${cipher}`);
        t = performance.now();
        await window.__zerod25od.counts();
        const trip = performance.now() - t;
        if (i >= 10) { calls.push(call); trips.push(trip); }  // the first ten warm up
      }
      return { calls, trips };
    }, session.decryptor.pageParameters());
    const median = (xs) => {
      const s = [...xs].sort((a, b) => a - b);
      return (s[(s.length - 1) >> 1] + s[s.length >> 1]) / 2;
    };
    const call = median(times.calls);
    const trip = median(times.trips);
    console.log(`GetText4 from page script in ${await session.browser.version()}: median ${call.toFixed(2)} ms ` +
      `over ${times.calls.length} calls; a bare page-host round trip: median ${trip.toFixed(2)} ms`);
    console.log(`FIGURE GetText4 from page script, Chromium (median of 100)|${call.toFixed(2)} ms|` +
      `round trip ${trip.toFixed(2)} ms|${(trip / call).toFixed(2)}|-`);  // speed, as every ratio
    await page.close();
  } finally {
    await session.close();
    fs.rmSync(machine, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`browser bench: ${error.message}`);
  process.exitCode = 1;
});
