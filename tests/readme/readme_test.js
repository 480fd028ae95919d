'use strict';
// Runs the commands of README.md against this build, so that the README cannot drift from the
// tools. The convention (also in the README's note for contributors):
//
//   ```sh            run, in README order, by bash -e -o pipefail; a non-zero exit fails
//   ```sh exit=N     run; must end with exit status N
//   ```sh timeout=S  run; still running after S seconds is success (a command that runs until
//                    stopped); it is then ended
//   ```LANG file=F   not run: written to F in the scratch folder for the blocks after it
//   ```text          shown only; each command in it must still exist (a make target of the
//                    Makefile, a program in build/bin/, a script of the checkout)
//   ```LANG          (html, ini, json, ...) shown only
//   ```              a block without a language fails the test: say sh or text
//
// Blocks run in a scratch folder laid out like a checkout (the source folders; build/bin is this
// build's; build/product holds this build's libraries and zerod25od-host, so what a block
// writes there stays in the scratch folder) on a throwaway machine (registry store, log folders and Windows directory
// through the platform's settings; HOME too). Blocks share files, not shell variables. Before the
// first block the plug-in has run once in a page, so this user's log exists.
//
// Usage: node readme_test.js README.md SOURCE-DIR BIN-DIR PRODUCT-DIR MAKEFILE SCRATCH-DIR
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const [readme, sourceDir, binDir, productDir, makefile, scratch] = process.argv.slice(2);
if (!scratch) {
  process.stderr.write('usage: node readme_test.js README.md SOURCE BIN PRODUCT MAKEFILE SCRATCH\n');
  process.exit(2);
}
const BLOCK_SECONDS = 240;
const name = path.basename(readme);
const failures = [];
const fail = (line, message) => failures.push(`${name}:${line}: ${message}`);

// Fenced blocks: { line, lang, attrs, text }.
function parseBlocks(markdown) {
  const blocks = [];
  const lines = markdown.split('\n');
  for (let i = 0; i < lines.length; i++) {
    const open = /^```(.*)$/.exec(lines[i]);
    if (!open) continue;
    const words = open[1].trim().split(/\s+/).filter(Boolean);
    const attrs = {};
    for (const word of words.slice(1)) {
      const eq = word.indexOf('=');
      if (eq > 0) attrs[word.slice(0, eq)] = word.slice(eq + 1);
      else attrs[word] = true;
    }
    const body = [];
    let j = i + 1;
    while (j < lines.length && !/^```\s*$/.test(lines[j])) body.push(lines[j++]);
    if (j >= lines.length) fail(i + 1, 'a fenced block that never closes');
    blocks.push({ line: i + 1, lang: words[0] || '', attrs, text: body.join('\n') + '\n' });
    i = j;
  }
  return blocks;
}

function setUpScratch() {
  fs.rmSync(scratch, { recursive: true, force: true });
  fs.mkdirSync(scratch, { recursive: true });
  for (const entry of fs.readdirSync(sourceDir)) {
    if (entry === 'build' || entry === '.git') continue;
    fs.symlinkSync(path.join(sourceDir, entry), path.join(scratch, entry));
  }
  fs.mkdirSync(path.join(scratch, 'build', 'product'), { recursive: true });
  fs.symlinkSync(binDir, path.join(scratch, 'build', 'bin'));
  for (const entry of fs.readdirSync(productDir)) {
    if (entry.endsWith('.so') || entry === 'zerod25od-host')
      fs.symlinkSync(path.join(productDir, entry), path.join(scratch, 'build', 'product', entry));
  }
  const machine = path.join(scratch, '.machine');
  const env = { ...process.env };
  for (const key of Object.keys(env)) if (key.startsWith('ZEROD_')) delete env[key];
  Object.assign(env, {
    HOME: path.join(machine, 'home'),
    ZEROD_REGISTRY_DIR: path.join(machine, 'registry'),
    ZEROD_LOCALAPPDATALOW: path.join(machine, 'LocalLow'),
    APPDATA: path.join(machine, 'AppData'),
    ZEROD_WINDOWS_DIR: path.join(machine, 'Windows'),
  });
  for (const dir of ['home', 'registry', 'LocalLow', 'AppData', 'Windows'])
    fs.mkdirSync(path.join(machine, dir), { recursive: true });
  return env;
}

// One run of the plug-in in a page (Start without an installation logs why), so that the log
// the README's first commands read exists.
function makeLog(env) {
  const page = path.join(scratch, '.machine', 'start.html');
  fs.writeFileSync(page, '<!DOCTYPE html><html><head><script>function _brk_start_onload() {' +
    " document.getElementById('zerod').Start(); }</script></head><body>" +
    '<embed id="zerod" type="application/kestor/vrt/zerod25od"></body></html>\n');
  const run = spawnSync(path.join(binDir, 'zerod25od-page'), [page],
                        { cwd: scratch, env, encoding: 'utf8', timeout: BLOCK_SECONDS * 1000 });
  if (run.error || run.status !== 0)
    fail(0, `the page run that makes the log failed: ${run.error || run.stderr}`);
}

function runBlock(block, env) {
  const timeout = block.attrs.timeout ? Number(block.attrs.timeout) : BLOCK_SECONDS;
  const expected = block.attrs.exit ? Number(block.attrs.exit) : 0;
  const run = spawnSync('bash', ['-e', '-o', 'pipefail', '-c', block.text],
                        { cwd: scratch, env, encoding: 'utf8', timeout: timeout * 1000,
                          killSignal: 'SIGTERM', maxBuffer: 64 << 20 });
  const output = `${run.stdout || ''}${run.stderr || ''}`;
  process.stdout.write(`--- ${name}:${block.line} (sh)\n${output}`);
  const timedOut = run.error && run.error.code === 'ETIMEDOUT';
  if (timedOut && block.attrs.timeout) return;
  if (timedOut) fail(block.line, `still running after ${timeout} s`);
  else if (run.error) fail(block.line, `cannot run: ${run.error.message}`);
  else if (run.status !== expected)
    fail(block.line, `exit status ${run.status === null ? run.signal : run.status}, ` +
                     `expected ${expected}:\n${block.text}${output}`);
}

// Commands of a shown-only block: each must still exist.
function checkShown(block, targets) {
  const lines = block.text.split('\n');
  lines.forEach((raw, index) => {
    const line = raw.replace(/\s#.*$/, '').trim();
    const words = line.split(/\s+/);
    const at = block.line + 1 + index;
    if (words[0] === 'make') {
      const target = words.slice(1).find((w) => !w.startsWith('-') && !w.includes('='));
      if (target && !targets.has(target)) fail(at, `make has no target "${target}"`);
    } else if (/^build\/bin\//.test(words[0])) {
      if (!fs.existsSync(path.join(binDir, words[0].slice('build/bin/'.length))))
        fail(at, `no program ${words[0]} in this build`);
    } else if (/^zerod25od-[a-z0-9-]+$/.test(words[0])) {
      if (!fs.existsSync(path.join(binDir, words[0]))) fail(at, `no program ${words[0]} in this build`);
    } else if (/^(scripts|examples|tools)\//.test(words[0])) {
      if (!fs.existsSync(path.join(sourceDir, words[0]))) fail(at, `no file ${words[0]} in the checkout`);
    }
  });
}

function makeTargets() {
  const targets = new Set();
  for (const line of fs.readFileSync(makefile, 'utf8').split('\n')) {
    const rule = /^([A-Za-z0-9_. -]+):(?!=)/.exec(line);
    if (rule) for (const target of rule[1].trim().split(/\s+/)) targets.add(target);
  }
  return targets;
}

const blocks = parseBlocks(fs.readFileSync(readme, 'utf8'));
const env = setUpScratch();
makeLog(env);
const targets = makeTargets();
let ran = 0;
for (const block of blocks) {
  if (block.attrs.file) {
    const file = path.join(scratch, block.attrs.file);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, block.text);
  } else if (block.lang === 'sh') {
    runBlock(block, env);
    ran++;
  } else if (block.lang === 'text') {
    checkShown(block, targets);
  } else if (block.lang === '') {
    fail(block.line, 'a fenced block without a language: write ```sh (run by the README test) ' +
                     'or ```text (shown; its commands checked)');
  }
}
if (ran === 0) fail(0, 'no ```sh block found');
if (failures.length) {
  process.stderr.write(`${failures.join('\n')}\n`);
  process.exit(1);
}
fs.rmSync(scratch, { recursive: true, force: true });
process.stdout.write(`readme_test: ${ran} blocks of ${name} ran\n`);
