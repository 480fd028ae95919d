'use strict';
// Helpers of the tests that run the Windows host under Wine: paths as Wine sees them, Wine's
// programs (regedit) through the runner, and an installation of the product in Wine's registry.
// Settings: ZEROD_WINE_RUN (scripts/wine32-run.sh or scripts/wine-run.sh), ZEROD_WIN_HOST (the
// host program), ZEROD_TEST_BIN (the POSIX tools), and the runner's prefix (ZEROD_WINE32_PREFIX
// or ZEROD_WINEPREFIX).
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const RUN = process.env.ZEROD_WINE_RUN;
const HOST_EXE = process.env.ZEROD_WIN_HOST;
const BIN = process.env.ZEROD_TEST_BIN;
const PREFIX = RUN && path.basename(RUN) === 'wine32-run.sh'
  ? process.env.ZEROD_WINE32_PREFIX || path.join(ROOT, 'build/wineprefix32')
  : process.env.ZEROD_WINEPREFIX || path.join(ROOT, 'build/wineprefix');

// "/a/b" as Wine's Z: drive shows it, and back (C: is the prefix's drive_c).
const winPath = (p) => 'Z:' + p.replace(/\//g, '\\');
function posixPath(p) {
  const drive = p.slice(0, 2).toUpperCase();
  const rest = p.slice(2).replace(/\\/g, '/');
  if (drive === 'Z:') return rest;
  if (drive === 'C:') return path.join(PREFIX, 'drive_c', rest);
  throw new Error(`no POSIX path for ${p}`);
}
const regString = (s) => s.replace(/\\/g, '\\\\').replace(/"/g, '\\"');

function wine(...args) {
  return spawnSync(RUN, args, { encoding: 'utf8', timeout: 600000 });
}

// Imports REGEDIT4 lines into Wine's registry (through a file in dir).
function importReg(dir, name, lines) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, ['REGEDIT4', '', ...lines, ''].join('\r\n'));
  const r = wine('regedit', '/S', winPath(file));
  assert.equal(r.status, 0, `regedit ${name}: ${r.stderr}`);
}

// The product installed as its installer leaves it: the engine and the notification library
// (from beside the host) and a policy file for the sites `allowed` in dir/install, InstallPath
// in Wine's registry; extraLines go into the same import.
function installInWine(dir, { allowed = '127.0.0.1', extraLines = [] } = {}) {
  const install = path.join(dir, 'install');
  fs.mkdirSync(install, { recursive: true });
  for (const file of ['brk25tab.dll', 'glxnoti.dll'])
    fs.copyFileSync(path.join(path.dirname(HOST_EXE), file), path.join(install, file));
  execFileSync(path.join(BIN, 'zerod25od-policy'), ['encode', '--form', 'binary', '-', path.join(install, 'vrtinfo.ui')], {
    input: '[glxcommon]\r\nglxnoti_skinurl=https://skin.example/\r\nfaq_url=https://faq.example/\r\n' +
      `[kesvrt]\r\nallowstop=1\r\nallowed=${allowed}\r\n`,
  });
  const installPath = `"InstallPath"="${regString(winPath(install))}"`;
  importReg(dir, 'install.reg', [
    '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestor\\VRT\\Brennick 2.5]', installPath, '"PolicyKey"=-', '',
    '[HKEY_LOCAL_MACHINE\\SOFTWARE\\KESTOR\\VRT\\Patchwell i]', installPath, '',
    ...extraLines,
  ]);
  return install;
}

module.exports = { ROOT, RUN, HOST_EXE, BIN, PREFIX, winPath, posixPath, regString, wine, importReg, installInWine };
