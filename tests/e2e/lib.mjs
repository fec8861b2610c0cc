// Shared helpers of the end-to-end tests: a JACK dummy server per test, the
// real application with a private HOME and temporary folder, and reading what
// it leaves behind.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const APP = process.env.ZQ7_APP;
export const JACK_IO = process.env.ZQ7_JACK_IO;
export const SOURCE_DIR = process.env.ZQ7_SOURCE_DIR;
export const BUILD_DIR = process.env.ZQ7_BUILD_DIR;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(what, test, timeoutMs = 20000, everyMs = 100) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(everyMs);
  }
}

/** A private home folder with its own config and temporary folders. */
export function makeHome(tag) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), `zq7-e2e-${tag}-`));
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  fs.mkdirSync(path.join(home, 'tmp'), { recursive: true });
  return home;
}

export function settingsPath(home) {
  return path.join(home, '.config', 'QVValdrix', 'QVValdrix.settings');
}

export function readSettings(home) {
  const p = settingsPath(home);
  return fs.existsSync(p) ? fs.readFileSync(p, 'utf8') : null;
}

/** The text of a settings value stored as a child element: unescaped XML of the child. */
export function settingsValue(settingsText, key) {
  const m = settingsText && settingsText.match(new RegExp(`<VALUE name="${key}"(?: val="([^"]*)")?\\s*(/>|>([\\s\\S]*?)</VALUE>)`));
  if (!m) return null;
  return m[1] !== undefined ? m[1] : (m[3] || '').trim();
}

/** Decodes the XML character references and named entities of an attribute value. */
export function xmlText(s) {
  return s.replace(/&#(\d+);/g, (_, d) => String.fromCodePoint(Number(d)))
          .replace(/&#x([0-9a-fA-F]+);/g, (_, h) => String.fromCodePoint(parseInt(h, 16)))
          .replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&lt;/g, '<').replace(/&gt;/g, '>')
          .replace(/&amp;/g, '&');
}

export function attributes(elementText) {
  const out = {};
  for (const m of elementText.matchAll(/(\w+)="([^"]*)"/g)) out[m[1]] = xmlText(m[2]);
  return out;
}

/** The UNIT elements of a stored rack, as attribute objects. */
export function rackUnits(home) {
  const rack = settingsValue(readSettings(home), 'rack2');
  if (rack === null) return null;
  return [...rack.matchAll(/<UNIT\b[^>]*\/?>/g)].map((m) => attributes(m[0]));
}

/** A JACK server on the dummy driver, named for this test. */
export async function startJack(name) {
  const env = { ...process.env, JACK_NO_AUDIO_RESERVATION: '1', JACK_NO_START_SERVER: '1', JACK_DEFAULT_SERVER: name };
  const proc = spawn('jackd', ['-n', name, '-d', 'dummy', '-r', '48000', '-p', '256', '-C', '8', '-P', '8'],
                     { env, stdio: 'ignore' });
  // jack_lsp can hang for good while it connects to a server that is busy
  // taking a client in; a synchronous call would stop the whole test, so each
  // call has a limit and is simply made again.
  const lsp = () => spawnSync('jack_lsp', [], { env, encoding: 'utf8', timeout: 5000, killSignal: 'SIGKILL' });
  await until('the JACK server', () => lsp().status === 0, 10000);
  return {
    name, env, proc,
    ports: () => (lsp().stdout || '').split('\n').filter(Boolean),
    /** Whether `port` appears within `timeoutMs`, watched by one client of
        zq7_jack_io's rather than a jack_lsp every few hundred milliseconds:
        clients coming and going while the application opens its own is what
        a busy server takes in slowest. Its open has a limit too. */
    waitForPort: (port, timeoutMs) => new Promise((resolve) => {
      const waiter = spawn(JACK_IO, ['--wait', port, '--timeout', String(timeoutMs / 1000)], { env, stdio: 'ignore' });
      const limit = setTimeout(() => waiter.kill('SIGKILL'), timeoutMs + 5000);
      waiter.on('exit', (code) => { clearTimeout(limit); resolve(code === 0); });
    }),
    async stop() { await stopProcess(proc); },
  };
}

/** The machine's environment without any locale variable: the application
    must work with none set, as under a service manager or in a container. */
function withoutLocale(env) {
  const out = { ...env };
  for (const k of Object.keys(out)) if (k === 'LANG' || k === 'LANGUAGE' || k.startsWith('LC_')) delete out[k];
  return out;
}

/** The environment of the tools that type and search on the display (xdotool
    reads the text it types in the locale's character set). */
export const TOOL_ENV = { ...withoutLocale(process.env), LC_ALL: 'C.UTF-8' };

/** The application's environment: a private HOME, config and temporary
    folder, and the given JACK server or none. */
function appEnv(home, jack = null) {
  return {
    ...withoutLocale(process.env),
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    TMPDIR: path.join(home, 'tmp'),
    JACK_NO_START_SERVER: '1',
    JACK_DEFAULT_SERVER: jack ? jack.name : 'zq7-e2e-none',
  };
}

/** A D-Bus session bus of the application's own, in a process group of its
    own: without it GLib launches a session bus and the accessibility bus that
    outlive the application. stop() ends the group (the bus and what it started). */
export function startSessionBus() {
  // Outside the home folder, which a test removes while the bus may still be ending.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zq7-bus-'));
  const socket = path.join(dir, 'bus');
  const proc = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', `--address=unix:path=${socket}`],
                     { detached: true, stdio: 'ignore' });
  proc.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  const up = spawnSync('sh', ['-c', 'for i in $(seq 100); do [ -S "$1" ] && exit 0; sleep 0.05; done; exit 1', 'sh', socket]);
  if (up.status !== 0) throw new Error('the session bus did not come up');
  return {
    address: `unix:path=${socket}`,
    stop() {
      try { process.kill(-proc.pid, 'SIGTERM'); } catch { /* already gone */ }
    },
  };
}

/** The application, started with a private HOME, a session bus of its own and,
    if given, a JACK server. It runs in a process session of its own (its web
    view's helper and WebKit's processes with it), which sessionProcesses reads. */
export function startApp({ home, jack = null, args = [], extraEnv = {} }) {
  const bus = startSessionBus();
  const env = { ...appEnv(home, jack), DBUS_SESSION_BUS_ADDRESS: bus.address, ...extraEnv };
  const proc = spawn(APP, args, { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  let output = '';
  proc.stdout.on('data', (d) => { output += d; });
  proc.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => { bus.stop(); resolve({ code, signal }); }));
  return { proc, env, exited, output: () => output };
}

/** Runs the application to its end: its exit code and everything it printed. */
export function runApp({ home, args = [], timeoutMs = 30000 }) {
  const bus = startSessionBus();
  try {
    return spawnSync(APP, args, { env: { ...appEnv(home), DBUS_SESSION_BUS_ADDRESS: bus.address },
                                  timeout: timeoutMs, encoding: 'utf8' });
  } finally {
    bus.stop();
  }
}

/** Every process, as { pid, ppid, sid, name, environ }, read from /proc. */
export function processes() {
  const out = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const fields = stat.slice(close + 2).split(' ');
      let environ = '';
      try { environ = fs.readFileSync(`/proc/${d}/environ`, 'utf8'); } catch { /* not ours to read */ }
      out.push({ pid: Number(d), name: stat.slice(stat.indexOf('(') + 1, close), ppid: Number(fields[1]),
                 sid: Number(fields[3]), environ: environ.split('\0') });
    } catch { /* ended while read */ }
  }
  return out;
}

/** The processes still running with this HOME: whatever the application or
    anything started for it left behind. */
export function processesOf(home) {
  return processes().filter((p) => p.pid !== process.pid && p.environ.includes(`HOME=${home}`));
}

/** The processes of one process session (the application's, with its helpers). */
export function sessionProcesses(sid) {
  return processes().filter((p) => p.sid === sid);
}

export async function stopProcess(proc, signal = 'SIGTERM', timeoutMs = 15000) {
  if (proc.exitCode !== null || proc.signalCode !== null) return;
  const done = new Promise((resolve) => proc.once('exit', resolve));
  proc.kill(signal);
  const timer = setTimeout(() => proc.kill('SIGKILL'), timeoutMs);
  await done;
  clearTimeout(timer);
}

/** Waits until the application's JACK client has its ports. */
export async function appPorts(jack, timeoutMs = 30000) {
  return until('the application\'s JACK ports', () => jack.waitForPort('JUCEJack:in_1', Math.min(timeoutMs, 10000)), timeoutMs, 0);
}

/** The X window of the application's main window (or of the window with that
    title), or null. Only a window that shows counts: the framework makes a
    window's native peer afresh for its title bar and again for its resize
    border, each under the title, and only the last one is mapped; an earlier
    one found is destroyed a moment later. Under a window manager a window is
    viewable only once the manager has mapped its frame. */
export function findWindow(title = 'ZQ-7 Valdrix') {
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { encoding: 'utf8', env: TOOL_ENV });
  const ids = r.stdout.split('\n').filter(Boolean);
  return ids.length ? ids[ids.length - 1] : null;
}

/** Plays and records through the application: returns { channel: Float64Array },
    and in `xruns` the late cycles of the last recording. A recording in which a
    client of the server was late is made again (up to `tries` in all): the
    application then lost a cycle of input, on a busy machine more often than
    not, and an impulse played in it never comes out. */
export function jackIo(jack, { frames, play = [], record = [], timeoutS = 30, tries = 4 }) {
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'zq7-io-')), 'rec.txt');
  const args = ['--frames', String(frames), '--out', out, '--timeout', String(timeoutS)];
  for (const p of play) args.push('--play', p);
  for (const r of record) args.push('--record', String(r));
  try {
    for (let attempt = 1; ; attempt++) {
      execFileSync(JACK_IO, args, { env: jack.env, stdio: 'inherit' });
      const result = {};
      for (const line of fs.readFileSync(out, 'utf8').split('\n').filter(Boolean)) {
        const [head, ...values] = line.split(' ');
        if (head === 'xruns') Object.defineProperty(result, 'xruns', { value: Number(values[0]) });
        else result[Number(head)] = Float64Array.from(values.map(Number));
      }
      if (result.xruns === 0 || attempt >= tries) return result;
    }
  } finally {
    fs.rmSync(path.dirname(out), { recursive: true, force: true });
  }
}

export function removeHome(home) {
  // Retried: a process of the application that is still ending may write there.
  fs.rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
}

/** Where an element of the rack page lies on the screen: the page laid out in
    Chromium with the same state, offset by the application window's position. */
export async function rackPagePoint(state, selector) {
  return (await rackPagePoints(state, [{ selector }]))[0];
}

/** Several places at once, each { selector, clicks }: `clicks` are selectors
    clicked first on a freshly loaded page with the state (a click on a unit's
    name selects it), each once the page has stopped moving. */
export async function rackPagePoints(state, queries) {
  const { launch, openPage } = await import('../pages/harness.mjs');
  const browser = await launch();
  try {
    const points = [];
    for (const { selector, clicks = [] } of queries) {
      const h = await openPage(browser, 'rack');
      await h.emit('state', state);
      for (const c of clicks) {
        await h.page.locator(c).first().click();
        await h.page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
      }
      const box = await h.page.locator(selector).first().boundingBox();
      await h.close();
      points.push({ x: box.x + box.width / 2, y: box.y + box.height / 2 });
    }
    return points;
  } finally {
    await browser.close();
  }
}

/** The window's position on the screen (absolute, whatever window it is a child of). */
export function windowOrigin(win) {
  const out = execFileSync('xwininfo', ['-id', win], { encoding: 'utf8' });
  const get = (k) => Number(out.match(new RegExp(`Absolute upper-left ${k}:\\s+(-?\\d+)`))[1]);
  return { x: get('X'), y: get('Y') };
}

export function xdo(...args) {
  execFileSync('xdotool', args.map(String), { env: TOOL_ENV });
}

/** A settings file holding the given rack document. */
export function writeSettings(home, rackXml) {
  const dir = path.join(home, '.config', 'QVValdrix');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'QVValdrix.settings'),
    `<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<PROPERTIES>\r\n  <VALUE name="rack2">\r\n${rackXml}\r\n  </VALUE>\r\n</PROPERTIES>\r\n`);
}

/** The framework's 32-bit string hash (String::hashCode): 31 times the hash
    plus each code point, read as signed. */
export function juceHash(text) {
  let h = 0;
  for (const ch of text) h = (Math.imul(h, 31) + ch.codePointAt(0)) | 0;
  return h;
}

/** Runs the application's scan child on one plug-in file: its exit, the
    result file's text (null when none) and the PLUGIN elements in it. */
export function scanChild(home, format, file, out) {
  const env = appEnv(home);
  delete env.DISPLAY; // a scan child opens no window, so it needs no display
  fs.mkdirSync(path.dirname(out), { recursive: true });
  const r = spawnSync(APP, ['--scan', format, file, out], { env, encoding: 'utf8', timeout: 30000 });
  const text = fs.existsSync(out) ? fs.readFileSync(out, 'utf8') : null;
  const elements = text ? [...text.matchAll(/<PLUGIN\b[^>]*\/>/g)].map((m) => m[0]) : [];
  return { status: r.status, signal: r.signal, text, elements, plugins: elements.map(attributes) };
}

/** The unit id of a plug-in description (PluginDescription::createIdentifierString). */
export function pluginId(p) {
  const hex = (n) => (n >>> 0).toString(16);
  const uid = p.uniqueId && p.uniqueId !== '0' ? p.uniqueId : p.uid;
  return `${p.format}-${p.name}-${hex(juceHash(p.file))}-${uid}`;
}

/** A settings file holding the given values, each an XML element's text. */
export function writeSettingsValues(home, values) {
  const dir = path.join(home, '.config', 'QVValdrix');
  fs.mkdirSync(dir, { recursive: true });
  const body = Object.entries(values)
    .map(([key, xml]) => `  <VALUE name="${key}">\r\n${xml}\r\n  </VALUE>\r\n`).join('');
  fs.writeFileSync(path.join(dir, 'QVValdrix.settings'),
    `<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<PROPERTIES>\r\n${body}</PROPERTIES>\r\n`);
}

/** Writes settings with these known plug-ins (their XML elements, as a scan
    child wrote them) and a stored rack of `units` ({ id, label, ch, state }). */
export function writeRack(home, knownElements, units) {
  const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
  const rows = units.map((u) => `<UNIT id="${esc(u.id)}" label="${esc(u.label || '')}" ch="${u.ch}" state="${esc(u.state || '')}"/>`);
  writeSettingsValues(home, {
    knownPlugins: `<KNOWNPLUGINS>\r\n${knownElements.join('\r\n')}\r\n</KNOWNPLUGINS>`,
    rack2: `<RACK2 manager="1">\r\n${rows.join('\r\n')}\r\n</RACK2>`,
  });
}

/** The payloads of the event tap's lines for one view and event, in order. */
export function tapped(file, view, name) {
  const text = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  const out = [];
  for (const line of text.split('\n')) {
    const [v, n, json] = line.split('\t');
    if (v === view && n === name && json) out.push(JSON.parse(json));
  }
  return out;
}

/** Opens a unit's editor with a click on its name on the rack page (`point`, in
    the main window) and returns the editor's window. A click before the page has
    drawn is lost, so it is tried again; not at once, since a second click on a
    unit only collapses it. */
export async function openEditor(main, point, title, timeoutMs = 60000) {
  return until(`the ${title} window`, async () => {
    const origin = windowOrigin(main);
    xdo('mousemove', Math.round(origin.x + point.x), Math.round(origin.y + point.y), 'click', 1);
    for (let i = 0; i < 20; i++) {
      await sleep(250);
      const win = findWindow(title);
      if (win) return win;
    }
    return null;
  }, timeoutMs, 0);
}

/** The window's size on the screen. */
export function windowSize(win) {
  const out = execFileSync('xwininfo', ['-id', win], { encoding: 'utf8' });
  const get = (k) => Number(out.match(new RegExp(`${k}:\\s+(\\d+)`))[1]);
  return { width: get('Width'), height: get('Height') };
}

/** A picture of a window as it shows on the screen: { width, height, data,
    pixel(x, y) -> [r, g, b] }, taken with ImageMagick's import as a binary PPM. */
export function windowPicture(win) {
  const data = execFileSync('import', ['-window', win, '-depth', '8', 'ppm:-'], { maxBuffer: 256 << 20 });
  // The header: "P6", width, height and the largest value, each after white space.
  const fields = [];
  let at = 0;
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(data[at]))) at++;
    const start = at;
    while (!/\s/.test(String.fromCharCode(data[at]))) at++;
    fields.push(data.toString('latin1', start, at));
  }
  at++;
  if (fields[0] !== 'P6' || fields[3] !== '255') throw new Error(`not an 8-bit PPM picture: ${fields.join(' ')}`);
  const width = Number(fields[1]), height = Number(fields[2]);
  const pixels = data.subarray(at);
  return {
    width, height, data,
    pixel(x, y) {
      const i = (y * width + x) * 3;
      return [pixels[i], pixels[i + 1], pixels[i + 2]];
    },
  };
}

/** Plays signals into the application (zq7_jack_io's --play forms) in the
    background until stop() or the given time has passed. */
export function startPlaying(jack, play, seconds = 120) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zq7-io-'));
  const args = ['--frames', String(48000 * seconds), '--out', path.join(dir, 'rec.txt'), '--timeout', String(seconds + 60)];
  for (const p of play) args.push('--play', p);
  const proc = spawn(JACK_IO, args, { env: jack.env, stdio: ['ignore', 'inherit', 'inherit'] });
  return {
    proc,
    async stop() {
      await stopProcess(proc, 'SIGTERM');
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
