// The whole application's CPU, as a user's machine pays it: the real
// application under the display in DISPLAY with a JACK dummy server and a
// private HOME, settled, then the CPU time of every process in its process
// session (the application, the web view's helper, WebKit's processes) read
// from /proc over a few seconds, first with silent inputs, then while noise
// moves every meter.
//
//   node bench/app/app-cpu.mjs [--units N] [--meters] [--editor [N]]... [--seconds S] [--settle S]
//
// --units N fills the rack with N JW-8 units spread over the server's eight
// channels (the default rack when not given). --meters opens the meter bridge
// window and --editor N the Nth unit's editor (the first when N is not given;
// may be given more than once), each as a user does, with a click on the rack
// page, before the figures are taken; the pointer then rests off every window,
// so that no hover light keeps a page drawing. Needs ZQ7_APP and ZQ7_JACK_IO.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { makeHome, removeHome, startJack, startApp, appPorts, stopProcess, sessionProcesses, sleep, until,
         writeSettings, findWindow, tapped, rackPagePoint, openEditor, windowOrigin, windowSize, xdo,
         TOOL_ENV, JACK_IO } from '../../tests/e2e/lib.mjs';

const BARS = { silent: 5, noise: 15 };
const AIMS = { silent: 2, noise: 8 };

const argv = process.argv.slice(2);
const given = (s) => s !== undefined && /^\d+$/.test(s);
function option(name, fallback) {
  const i = argv.indexOf(`--${name}`);
  return i >= 0 ? Number(argv[i + 1]) : fallback;
}
const units = option('units', 0);
const seconds = option('seconds', 8);
const settle = option('settle', 6);
const meters = argv.includes('--meters');
// The units (from 1, in rack order) whose editors are open while measured.
const editors = argv.flatMap((a, i) => (a === '--editor' ? [given(argv[i + 1]) ? Number(argv[i + 1]) : 1] : []));

const METER_TITLE = 'GW-4 Meter Bridge'; // the meter bridge window's title (rack/Windows.cpp)
const DOT = '  \u00B7  '; // between a unit's name and its label in its editor's title

const TICKS = 100; // USER_HZ on Linux

/** CPU ticks (user + system) of one process, or null once it has gone. */
function ticks(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(f[11]) + Number(f[12]);
  } catch {
    return null;
  }
}

/** The application and its web views' helpers share one binary: named apart by their arguments. */
function isHelper(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').includes('--juce-gtkwebkitfork-child');
  } catch {
    return false; // gone
  }
}

/** When a process started, in ticks since boot. */
function startTime(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  } catch {
    return Infinity;
  }
}

/** Each process's row name. Every window's web view has a helper of its own,
    started when the window opened, with WebKit's processes below it: the
    helpers in the order they started are the rack's, then the windows' in the
    order they were opened (`pages`), and a WebKit process is named after the
    helper it descends from. */
function roles(procs, pages) {
  const byPid = new Map(procs.map((p) => [p.pid, p]));
  const helpers = procs.filter((p) => isHelper(p.pid)).sort((a, b) => startTime(a.pid) - startTime(b.pid));
  const pageOf = new Map(helpers.map((h, i) => [h.pid, ['rack', ...pages][i] || `page ${i + 1}`]));
  const names = new Map();
  for (const p of procs) {
    if (pageOf.has(p.pid)) { names.set(p.pid, `web-view helper (${pageOf.get(p.pid)})`); continue; }
    let up = byPid.get(p.ppid);
    while (up && !pageOf.has(up.pid)) up = byPid.get(up.ppid);
    names.set(p.pid, up ? `${p.name} (${pageOf.get(up.pid)})` : p.name);
  }
  return names;
}

/** Per-process CPU over `s` seconds, in % of one core, keyed by "name pid". */
async function measure(sid, s, pages) {
  const before = new Map(sessionProcesses(sid).map((p) => [p.pid, { name: p.name, t: ticks(p.pid) }]));
  const start = process.hrtime.bigint();
  await sleep(s * 1000);
  const wall = Number(process.hrtime.bigint() - start) / 1e9;
  const rows = [];
  const procs = sessionProcesses(sid);
  const names = roles(procs, pages);
  for (const p of procs) {
    const now = ticks(p.pid);
    if (now === null) continue;
    const t0 = before.has(p.pid) ? before.get(p.pid).t : 0; // a process that started meanwhile counts whole
    rows.push({ name: names.get(p.pid), pid: p.pid, cpu: ((now - t0) / TICKS) / wall * 100 });
  }
  return rows;
}

function report(phase, rows, context) {
  const total = rows.reduce((a, r) => a + r.cpu, 0);
  console.log(`\n${phase === 'silent' ? 'silent inputs' : 'noise on every input'}:`);
  for (const r of rows.sort((a, b) => b.cpu - a.cpu)) console.log(`  ${r.name.padEnd(48)} ${String(r.pid).padStart(7)}  ${r.cpu.toFixed(1).padStart(6)} %`);
  for (const c of context) console.log(`  (${c.name}, not counted)`.padEnd(59) + `${c.cpu.toFixed(1).padStart(6)} %`);
  const verdict = total <= BARS[phase] ? 'within' : 'OVER';
  console.log(`  ${'whole application'.padEnd(56)} ${total.toFixed(1).padStart(6)} %   bar ${BARS[phase]} %, aim ${AIMS[phase]} %: ${verdict}`);
  return total;
}

/** The display and the JACK server, beside the application: context, not its cost. */
async function contextOf(pids, s) {
  const before = pids.map((p) => ({ ...p, t: ticks(p.pid) }));
  await sleep(s * 1000);
  return before.filter((p) => p.t !== null).map((p) => ({ name: p.name, cpu: ((ticks(p.pid) - p.t) / TICKS) / s * 100 }));
}

/** A unit's editor window's title, as the application names it: the unit's
    name, then its label if it has one. */
const editorTitle = (unit) => (unit.label ? `${unit.name}${DOT}${unit.label}` : unit.name);

/** The xdotool pattern for a window title: the separator left as "any", since
    xdotool matches its patterns in the C library's own way (not as UTF-8). */
const titlePattern = (title) => title.split(DOT).map((p) => p.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('  .+  ');

/** Whether the window is mapped and viewable. */
function shown(win) {
  try {
    return /Map State:\s+IsViewable/.test(execFileSync('xwininfo', ['-id', win], { encoding: 'utf8', env: TOOL_ENV }));
  } catch {
    return false;
  }
}

/** A corner of the screen outside every given window: where the pointer rests
    while measured, so that it hovers over no page. */
function restingPlace(windows) {
  const [w, h] = execFileSync('xdotool', ['getdisplaygeometry'], { encoding: 'utf8', env: TOOL_ENV }).trim().split(/\s+/).map(Number);
  const rects = windows.map((win) => ({ ...windowOrigin(win), ...windowSize(win) }));
  const corners = [[0, 0], [w - 1, 0], [0, h - 1], [w - 1, h - 1]];
  const free = corners.find(([x, y]) => rects.every((r) => x < r.x || x >= r.x + r.width || y < r.y || y >= r.y + r.height));
  if (!free) throw new Error('no corner of the screen lies outside the application\'s windows');
  return free;
}

/** The rack page's first "state" with the rack's units, as the application
    sends it: read from the event tap of a first start in the same HOME. The
    measured start runs without the tap, whose copies of every event a user's
    application does not make. */
async function rackState(home, jack, count) {
  const tap = path.join(home, 'tmp', 'events.tap');
  const probe = startApp({ home, jack, extraEnv: { ZQ7_EVENT_TAP: tap } });
  try {
    return await until('the rack page\'s "state"',
                       () => tapped(tap, 'rack', 'state').filter((s) => s.units.length === count).pop(), 60000, 200);
  } finally {
    await stopProcess(probe.proc);
    await probe.exited;
    fs.rmSync(tap, { force: true });
  }
}

/** Opens the windows asked for as a user does (a click on the rack page's
    METERS button, on a unit's name), each once shown; then moves the pointer
    off every window and lets the pages settle. Returns what was opened. */
async function openWindows(state, settleS) {
  const main = await until('the main window', () => findWindow(), 30000, 200);
  const opened = [];
  const windows = [main];
  const open = async (selector, title, what) => {
    const point = await rackPagePoint(state, selector);
    // Without a window manager a window opened before may lie over the place.
    xdo('windowraise', main);
    const win = await openEditor(main, point, titlePattern(title));
    await until(`the ${what} shown`, () => shown(win), 20000, 200);
    windows.push(win);
    opened.push(what);
  };
  for (const n of editors) {
    const unit = state.units[n - 1];
    if (!unit) throw new Error(`--editor ${n}: the rack holds ${state.units.length} units`);
    await open(`#rack > .unit:nth-child(${n}) .uname`, editorTitle(unit), `${unit.name} editor`);
  }
  if (meters) await open('#bMeters', METER_TITLE, 'meter bridge');
  if (opened.length) {
    const [x, y] = restingPlace(windows);
    xdo('mousemove', x, y);
    await sleep(settleS * 1000);
  }
  return opened;
}

const home = makeHome('cpu');
const jack = await startJack(`zq7-cpu-${process.pid}`);
if (units > 0) {
  const rows = [];
  for (let i = 0; i < units; i++) rows.push(`      <UNIT id="JW8" label="" ch="${(i % 8) + 1}" state=""/>`);
  writeSettings(home, `    <RACK2 manager="1">\r\n${rows.join('\r\n')}\r\n    </RACK2>`);
}
const count = units > 0 ? units : 2;
let app = null;
let failed = false;
try {
  const state = editors.length || meters ? await rackState(home, jack, count) : null;
  app = startApp({ home, jack });
  await appPorts(jack);
  await sleep(settle * 1000);
  const opened = state ? await openWindows(state, settle) : [];
  const sid = app.proc.pid;
  const context = [{ name: 'jackd', pid: jack.proc.pid }];
  if (process.env.ZQ7_XVFB_PID) context.push({ name: 'Xvfb', pid: Number(process.env.ZQ7_XVFB_PID) });

  const rack = units > 0 ? `${units} JW-8 units` : 'default rack';
  const open = opened.length ? `, ${opened.join(' and ')} open` : '';
  console.log(`ZQ-7 Valdrix, whole application CPU (${rack}${open}, ${seconds} s each, ${os.cpus().length} cores, load ${os.loadavg()[0].toFixed(1)})`);
  const [silentRows, silentContext] = await Promise.all([measure(sid, seconds, opened), contextOf(context, seconds)]);
  const silent = report('silent', silentRows, silentContext);

  const out = path.join(home, 'tmp', 'noise.txt');
  const play = [];
  for (let ch = 1; ch <= 8; ch++) play.push('--play', `${ch}:noise@${ch}`);
  const frames = Math.round(48000 * (seconds + 4));
  const noise = spawn(JACK_IO, ['--frames', String(frames), '--out', out, '--timeout', String(seconds + 30), ...play],
                      { env: jack.env, stdio: 'ignore' });
  await sleep(2000);
  const [noiseRows, noiseContext] = await Promise.all([measure(sid, seconds, opened), contextOf(context, seconds)]);
  const loud = report('noise', noiseRows, noiseContext);
  await stopProcess(noise);
  failed = silent > BARS.silent || loud > BARS.noise;
} finally {
  if (app) await stopProcess(app.proc);
  await jack.stop();
  removeHome(home);
}
process.exitCode = failed ? 1 : 0;
