'use strict';
// zerod25od-page: runs an HTML page with the zerod25od plug-in in a jsdom page host, types
// into its fields, and prints the page's console output and the plug-in's log of the run.
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { pathToFileURL } = require('node:url');

const USAGE = `usage: zerod25od-page PAGE.html [--type ID=TEXT]... [--click ID]... [--url URL]
                      [--user-agent UA] [--cookie C]... [--plugin LIB] [--strict]
                      [--install-dir DIR]

Opens PAGE.html in a jsdom page whose <object>/<embed> elements of the type
application/kestor/vrt/zerod25od get instances of the plug-in, waits for the page to load,
waits for its first requests, types TEXT into the field with the id ID (key and input
events per character), clicks the elements given with --click, waits for the page's
requests, then closes the page.

  --type ID=TEXT    type TEXT into the field ID (in the order given)
  --click ID        click the element ID after typing
  --url URL         the document's address (default: the file's own file: URL)
  --user-agent UA   navigator.userAgent and NPN_UserAgent (default: Firefox 3.6 on Windows)
  --cookie C        a cookie "name=value" set before the page's scripts run
  --plugin LIB      the plug-in library (default: ZEROD_PAGE_PLUGIN, set by the build)
  --install-dir DIR run on a throwaway installation in DIR (made when missing): the
                    registry store, log folders and Windows directory of a machine of
                    its own, InstallPath naming DIR/product, which gets a copy of the
                    engine library beside the plug-in and, unless it has one, a policy
                    file allowing Stop for the host of --url (else 127.0.0.1)
  --strict          exit 1 also when the plug-in cannot start (see "note:" lines) or logs
                    an ERR or ASS record during the run
  --help            this text
  --version         the version

Output, one line each: "console: TEXT" for console.log, "console.info: TEXT" (also warn,
error, debug), "status: TEXT", "request: METHOD URL", "error: Uncaught ... (FILE:LINE:COLUMN)"
for a script error, "note: TEXT" for a reason the plug-in could not start, then "log: LINE"
for every record the plug-in logged during the run.

Exit status: 0 the page ran without script errors; 1 the page, the plug-in or a script
failed (reason on standard error or as "error:" lines), or with --strict a "note:" or an ERR
or ASS record; 2 usage.`;

function usage(message) {
  process.stderr.write(`zerod25od-page: ${message}\nTry 'zerod25od-page --help' for more information.\n`);
  process.exit(2);
}

function parse(argv) {
  const options = { types: [], clicks: [], cookies: [], url: null, userAgent: null, plugin: null, page: null, strict: false, installDir: null };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) usage(`${arg} needs a value`);
      return argv[++i];
    };
    if (arg === '--help' || arg === '-h') {
      process.stdout.write(`${USAGE}\n`);
      process.exit(0);
    } else if (arg === '--version' || arg === '-V') {
      process.stdout.write(`zerod25od-page ${process.env.ZEROD_PAGE_VERSION || require('./package.json').version}\n`);
      process.exit(0);
    } else if (arg === '--type') {
      const typing = value();
      const eq = typing.indexOf('=');
      if (eq <= 0) usage(`--type takes ID=TEXT, not "${typing}"`);
      options.types.push([typing.slice(0, eq), typing.slice(eq + 1)]);
    } else if (arg === '--click') options.clicks.push(value());
    else if (arg === '--url') options.url = value();
    else if (arg === '--user-agent') options.userAgent = value();
    else if (arg === '--cookie') options.cookies.push(value());
    else if (arg === '--plugin') options.plugin = value();
    else if (arg === '--strict') options.strict = true;
    else if (arg === '--install-dir') options.installDir = value();
    else if (arg.startsWith('-') && arg !== '-') usage(`unknown option ${arg}`);
    else if (options.page === null) options.page = arg;
    else usage('more than one PAGE');
  }
  if (options.page === null) usage('no PAGE given');
  return options;
}

// Why the plug-in could not start, in words, from the page and the plug-in's log of the run.
function startNotes(html, logLines) {
  const notes = [];
  if (!/<(object|embed)\b[^>]*type\s*=\s*["']?application\/kestor\/vrt\/zerod25od/i.test(html))
    notes.push('the page has no <object> or <embed> of the type application/kestor/vrt/zerod25od: no plug-in runs');
  else if (!/\b_brk_start_onload\b/.test(html))
    notes.push('the page defines no _brk_start_onload function: the plug-in never starts protection');
  if (logLines.some((l) => l.includes('CBrk20AuthInfo::InitAuthInfo() fails.')))
    notes.push('no InstallPath (HKLM\\SOFTWARE\\Kestor\\VRT\\Brennick 2.5): the plug-in finds neither the engine nor the policy file');
  else if (logLines.some((l) => l.includes('CBrk20AuthInfo::GetAuthInfo() GetFile return 0')))
    notes.push('the policy file vrtinfo.ui in the install directory is missing or refused: the plug-in runs with the defaults');
  return notes;
}

// A machine and an installation of their own in dir, as examples/run.sh makes them; the
// settings of the platform layer point this process (and the tools it runs) there.
function setUpInstallation(dir, pluginPath, url) {
  const root = path.resolve(dir);
  const product = path.join(root, 'product');
  for (const sub of ['LocalLow', 'AppData', 'Windows', 'registry', 'product'])
    fs.mkdirSync(path.join(root, sub), { recursive: true });
  Object.assign(process.env, {
    ZEROD_LOCALAPPDATALOW: path.join(root, 'LocalLow'),
    APPDATA: path.join(root, 'AppData'),
    ZEROD_WINDOWS_DIR: path.join(root, 'Windows'),
    ZEROD_REGISTRY_DIR: path.join(root, 'registry'),
  });
  if (!pluginPath) throw new Error('no plug-in library given (--plugin or ZEROD_PAGE_PLUGIN)');
  const engine = path.join(path.dirname(path.resolve(pluginPath)), 'brk25tab.so');
  fs.copyFileSync(engine, path.join(product, 'brk25tab.so'));
  const tools = process.env.ZEROD_PAGE_TOOLS || __dirname;
  const runTool = (name, args, input) => {
    const r = spawnSync(path.join(tools, name), args, { input, encoding: 'utf8' });
    if (r.error) throw new Error(`cannot run ${name}: ${r.error.message}`);
    if (r.status !== 0) throw new Error(`${name} failed: ${(r.stderr || r.stdout).trim()}`);
  };
  runTool('zerod25od-reg', ['add', 'HKLM\\SOFTWARE\\Kestor\\VRT\\Brennick 2.5', '/v', 'InstallPath', '/d', product, '/f']);
  const policy = path.join(product, 'vrtinfo.ui');
  if (!fs.existsSync(policy)) {
    let allowed = '127.0.0.1';
    try {
      if (url && new URL(url).hostname) allowed = new URL(url).hostname;
    } catch {
      // not an address: the default
    }
    runTool('zerod25od-policy', ['encode', '--form', 'binary', '-', policy],
      `[glxcommon]\r\nglxnoti_skinurl=https://skin.example/\r\nfaq_url=https://faq.example/\r\n[kesvrt]\r\nallowstop=1\r\nallowed=${allowed}\r\n`);
  }
}

async function main() {
  const options = parse(process.argv.slice(2));
  if (options.installDir !== null) {
    try {
      setUpInstallation(options.installDir, options.plugin || process.env.ZEROD_PAGE_PLUGIN, options.url);
    } catch (error) {
      process.stderr.write(`zerod25od-page: cannot set up the installation in ${options.installDir}: ${error.message}\n`);
      return 1;
    }
  }
  let html;
  try {
    html = fs.readFileSync(options.page, 'utf8');
  } catch (error) {
    process.stderr.write(`zerod25od-page: cannot read ${options.page}: ${error.message}\n`);
    return 1;
  }
  const { PageHost, LogReader, FIREFOX_36 } = require('./lib/host.js');
  let failed = false;
  const print = (kind, text) => {
    if (kind === 'error') failed = true;
    process.stdout.write(`${kind}: ${text}\n`);
  };
  let host;
  try {
    const log = new LogReader().mark();
    host = new PageHost({
      pluginPath: options.plugin || process.env.ZEROD_PAGE_PLUGIN,
      userAgent: options.userAgent || FIREFOX_36,
      onOutput: print,
    });
    const url = options.url || pathToFileURL(path.resolve(options.page)).href;
    const page = await host.open(html, { url, cookie: options.cookies });
    await page.settle();  // the page's own first requests
    for (const [id, text] of options.types) page.type(id, text);
    for (const id of options.clicks) page.click(id);
    await page.settle();
    page.close();
    for (const error of host.takeErrors()) print('error', `plug-in: ${error}`);
    host.close();
    host = null;
    const { lines, torn } = log.read();
    const notes = startNotes(html, lines);
    for (const note of notes) process.stdout.write(`note: ${note}\n`);
    for (const line of lines) process.stdout.write(`log: ${line}\n`);
    if (torn) process.stderr.write('zerod25od-page: the log ends in a torn record\n');
    if (options.strict && (notes.length > 0 || lines.some((l) => /\]\[(ERR|ASS)\] /.test(l)))) failed = true;
  } catch (error) {
    process.stderr.write(`zerod25od-page: ${error.message}\n`);
    if (host) host.close();
    return 1;
  }
  return failed ? 1 : 0;
}

main().then((code) => {
  process.exitCode = code;
});
