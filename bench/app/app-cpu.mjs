// The whole application's CPU, as a user's machine pays it: the real
// application under the display in DISPLAY, with a window manager (openbox) as
// a desktop has, a JACK dummy server and a private HOME, settled; then the CPU
// time of every process in its process session (the application, each web
// view's helper, WebKit's processes) read from /proc over a few seconds, in
// four phases: silent inputs with the pointer away from every window, then
// resting on one; then noise on every input (every meter moving) with the
// pointer away, then resting again. A resting phase starts with a real move
// onto the window, and its first seconds are given apart from the rest.
// Beside each figure: the paints a second of each web view, counted where its
// helper hands a paint to the display, and what one paint costs each of its
// processes (that process's CPU time over the phase divided by its web view's
// paints, so everything else the process did is in it).
//
//   node bench/app/app-cpu.mjs [--units N] [--meters] [--editor [N]]... [--seconds S] [--settle S] [--no-wm] [--trace]
//
// --units N fills the rack with N JW-8 units spread over the server's eight
// channels (the default rack when not given). --meters opens the meter bridge
// window and --editor N the Nth unit's editor (the first when N is not given;
// may be given more than once), each as a user does, with a click on the rack
// page, before the figures are taken. The pointer rests on the first unit's
// chassis when only the rack is open, else in the middle of the window opened
// last; away, it rests in a corner of the screen outside every window. The
// last lines sum each phase up. --no-wm runs without the window manager,
// --trace prints each web view's paints second by second. Needs ZQ7_APP and
// ZQ7_JACK_IO.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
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
const withWm = !argv.includes('--no-wm');
const trace = argv.includes('--trace');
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

/** Each process's row name and the web view it serves. Every window's web
    view has a helper of its own, started when the window opened, with WebKit's
    processes below it: the helpers in the order they started are the rack's,
    then the windows' in the order they were opened (`pages`), and a WebKit
    process is named after the helper it descends from. */
function roles(procs, pages) {
  const byPid = new Map(procs.map((p) => [p.pid, p]));
  const helpers = procs.filter((p) => isHelper(p.pid)).sort((a, b) => startTime(a.pid) - startTime(b.pid));
  const pageOf = new Map(helpers.map((h, i) => [h.pid, ['rack', ...pages][i] || `page ${i + 1}`]));
  const out = new Map();
  for (const p of procs) {
    if (pageOf.has(p.pid)) { out.set(p.pid, { name: `web-view helper (${pageOf.get(p.pid)})`, page: pageOf.get(p.pid), helper: p.pid }); continue; }
    let up = byPid.get(p.ppid);
    while (up && !pageOf.has(up.pid)) up = byPid.get(up.ppid);
    out.set(p.pid, up ? { name: `${p.name} (${pageOf.get(up.pid)})`, page: pageOf.get(up.pid), helper: up.pid } : { name: p.name });
  }
  return out;
}

/** The paints each web view's helper has handed to the display so far, by
    the helper's process id (the framework counts them when asked, see
    JUCE_WEBVIEW_PAINT_COUNTS). */
function paintCounts(dir) {
  const out = new Map();
  let files = [];
  try { files = fs.readdirSync(dir); } catch { return out; }
  for (const f of files) {
    try {
      const b = fs.readFileSync(path.join(dir, f));
      if (b.length >= 8) out.set(Number(f), Number(b.readBigUInt64LE(0)));
    } catch { /* a helper that is just starting */ }
  }
  return out;
}

/** Per-process CPU over `s` seconds, in % of one core, and each web view's
    paints a second. With `trace`, prints each web view's paints second by
    second. */
async function measure(sid, s, pages, paintDir, trace) {
  const before = new Map(sessionProcesses(sid).map((p) => [p.pid, ticks(p.pid)]));
  const paints0 = paintCounts(paintDir);
  const start = process.hrtime.bigint();
  const steps = [];
  if (trace) {
    let last = paints0;
    for (let i = 0; i < s; i++) {
      await sleep(1000);
      const now = paintCounts(paintDir);
      steps.push([...now].map(([pid, n]) => n - (last.get(pid) || 0)));
      last = now;
    }
  } else {
    await sleep(s * 1000);
  }
  const wall = Number(process.hrtime.bigint() - start) / 1e9;
  const paints1 = paintCounts(paintDir);
  const procs = sessionProcesses(sid);
  const who = roles(procs, pages);
  const rows = [];
  for (const p of procs) {
    const now = ticks(p.pid);
    if (now === null) continue;
    const t0 = before.has(p.pid) ? before.get(p.pid) : 0; // a process that started meanwhile counts whole
    rows.push({ ...who.get(p.pid), pid: p.pid, cpu: ((now - t0) / TICKS) / wall * 100 });
  }
  const views = [];
  for (const r of rows) {
    if (r.helper !== r.pid) continue;
    views.push({ page: r.page, helper: r.pid, rate: ((paints1.get(r.pid) || 0) - (paints0.get(r.pid) || 0)) / wall });
  }
  views.sort((a, b) => startTime(a.helper) - startTime(b.helper));
  if (trace) {
    const order = [...paints1.keys()];
    const name = (pid) => (views.find((v) => v.helper === pid) || { page: pid }).page;
    console.log(`  paints, second by second: ${order.map(name).join(' / ')}`);
    console.log(`    ${steps.map((st) => st.join('/')).join('  ')}`);
  }
  return { rows, views };
}

/** What one paint costs a process of a web view: its CPU time over the phase
    divided by its web view's paints, in ms. */
function perPaint(row, views) {
  const v = views.find((w) => w.helper === row.helper);
  if (!v || v.rate < 0.5) return null;
  return (row.cpu * 10) / v.rate; // % of a core is 10 ms a second
}

const PHASES = {
  'away silent': { title: 'pointer away, silent inputs', bar: 'silent' },
  'resting silent': { title: 'pointer resting, silent inputs', bar: 'silent' },
  'away noise': { title: 'pointer away, noise on every input', bar: 'noise' },
  'resting noise': { title: 'pointer resting, noise on every input', bar: 'noise' },
};
// How long the first seconds after a move onto a window are measured apart.
const MOVE_S = 3;

function report(phase, { rows, views }, context) {
  const bar = PHASES[phase].bar;
  const total = rows.reduce((a, r) => a + r.cpu, 0);
  console.log(`\n${PHASES[phase].title}:`);
  for (const r of rows.sort((a, b) => b.cpu - a.cpu)) {
    const cost = perPaint(r, views);
    const each = cost === null ? '' : `   ${cost.toFixed(2).padStart(6)} ms a paint`;
    console.log(`  ${r.name.padEnd(48)} ${String(r.pid).padStart(7)}  ${r.cpu.toFixed(1).padStart(6)} %${each}`);
  }
  for (const c of context) console.log(`  (${c.name}, not counted)`.padEnd(59) + `${c.cpu.toFixed(1).padStart(6)} %`);
  console.log(`  paints a second: ${views.map((v) => `${v.page} ${v.rate.toFixed(1)}`).join(', ')}`);
  const verdict = total <= BARS[bar] ? 'within' : 'OVER';
  console.log(`  ${'whole application'.padEnd(56)} ${total.toFixed(1).padStart(6)} %   bar ${BARS[bar]} %, aim ${AIMS[bar]} %: ${verdict}`);
  return { phase, total, views, rows, over: total > BARS[bar] };
}

/** One line a phase, as the closing table takes it: the whole application,
    and for each web view its paints a second and what a paint costs its
    page process and its helper. */
function summary(heading, results) {
  console.log(`\nsummary (${heading}):`);
  for (const r of results) {
    const views = r.views.map((v) => {
      const cost = (pred) => {
        const row = r.rows.find((x) => x.helper === v.helper && pred(x));
        const c = row ? perPaint(row, r.views) : null;
        return c === null ? '-' : c.toFixed(2);
      };
      return `${v.page}: ${v.rate.toFixed(1)} paints/s, ms a paint page ${cost((x) => /^WebKitWebProces/.test(x.name))} / helper ${cost((x) => x.pid === v.helper)}`;
    });
    console.log(`  ${r.phase.padEnd(15)} ${r.total.toFixed(1).padStart(5)} % (bar ${BARS[PHASES[r.phase].bar]})   ${views.join(';  ')}`);
    if (r.first) console.log(`  ${''.padEnd(15)} (the first ${MOVE_S} s after the move: ${r.first.total.toFixed(1)} %, ${r.first.views.map((v) => `${v.page} ${v.rate.toFixed(1)} paints/s`).join(', ')})`);
  }
}

/** The display, the window manager and the JACK server, beside the
    application: context, not its cost. */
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
    METERS button, on a unit's name), each once shown. Returns what was opened
    and the windows, the main one first. */
async function openWindows(state) {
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
  return { opened, windows };
}

/** Where the pointer rests on a window: the middle of the window opened last,
    or with only the rack open the middle of the first unit's chassis. */
async function restingPoint(state, windows) {
  const win = windows[windows.length - 1];
  const origin = windowOrigin(win);
  if (windows.length > 1) {
    const size = windowSize(win);
    return [Math.round(origin.x + size.width / 2), Math.round(origin.y + size.height / 2)];
  }
  const p = await rackPagePoint(state, '#rack > .unit:nth-child(1)');
  return [Math.round(origin.x + p.x), Math.round(origin.y + p.y)];
}

/** Moves the pointer as a hand does, in a few steps over a fifth of a second,
    from where it is to (x, y), and leaves it there. */
async function movePointer(x, y) {
  const at = execFileSync('xdotool', ['getmouselocation', '--shell'], { encoding: 'utf8', env: TOOL_ENV });
  const from = { x: Number(at.match(/X=(\d+)/)[1]), y: Number(at.match(/Y=(\d+)/)[1]) };
  const STEPS = 8;
  for (let i = 1; i <= STEPS; i++) {
    xdo('mousemove', Math.round(from.x + (x - from.x) * i / STEPS), Math.round(from.y + (y - from.y) * i / STEPS));
    await sleep(25);
  }
}

/** The window manager, once it manages the display. */
async function startWindowManager() {
  const proc = spawn('openbox', ['--sm-disable'], { stdio: 'ignore', env: TOOL_ENV });
  await until('the window manager', () => spawnSync('wmctrl', ['-m'], { env: TOOL_ENV }).status === 0, 10000);
  return proc;
}

const home = makeHome('cpu');
const paintDir = path.join(home, 'tmp', 'paints');
fs.mkdirSync(paintDir, { recursive: true });
const wm = withWm ? await startWindowManager() : null;
const jack = await startJack(`zq7-cpu-${process.pid}`);
if (units > 0) {
  const rows = [];
  for (let i = 0; i < units; i++) rows.push(`      <UNIT id="JW8" label="" ch="${(i % 8) + 1}" state=""/>`);
  writeSettings(home, `    <RACK2 manager="1">\r\n${rows.join('\r\n')}\r\n    </RACK2>`);
}
const count = units > 0 ? units : 2;
let app = null;
let failed = false;
let noise = null;
try {
  const state = await rackState(home, jack, count);
  app = startApp({ home, jack, extraEnv: { JUCE_WEBVIEW_PAINT_COUNTS: paintDir } });
  await appPorts(jack);
  await sleep(settle * 1000);
  const { opened, windows } = await openWindows(state);
  const away = restingPlace(windows);
  const resting = await restingPoint(state, windows);
  const sid = app.proc.pid;
  const context = [{ name: 'jackd', pid: jack.proc.pid }];
  if (process.env.ZQ7_XVFB_PID) context.push({ name: 'Xvfb', pid: Number(process.env.ZQ7_XVFB_PID) });
  if (wm) context.push({ name: 'openbox', pid: wm.pid });

  const rack = units > 0 ? `${units} JW-8 units` : 'default rack';
  const open = opened.length ? `, ${opened.join(' and ')} open` : '';
  const heading = `${rack}${open}`;
  console.log(`ZQ-7 Valdrix, whole application CPU (${heading}, ${wm ? 'under openbox' : 'no window manager'}, ${seconds} s each, ${os.cpus().length} cores, load ${os.loadavg()[0].toFixed(1)})`);
  console.log(`  pointer away at ${away.join(', ')}, resting at ${resting.join(', ')} (${windows.length > 1 ? `the middle of the ${opened[opened.length - 1]}` : 'the first unit\'s chassis'})`);
  const results = [];
  // A resting phase starts with a real move onto the window; what the pages
  // do while their lights and hovers settle is given first, on its own.
  const phase = async (name) => {
    const rest = name.startsWith('resting');
    await movePointer(...(rest ? resting : away));
    let first = null;
    if (rest) {
      first = await measure(sid, MOVE_S, opened, paintDir, false);
    } else {
      await sleep(1000);
    }
    const [m, ctx] = await Promise.all([measure(sid, seconds, opened, paintDir, trace), contextOf(context, seconds)]);
    const r = report(name, m, ctx);
    if (first) {
      r.first = { total: first.rows.reduce((a, x) => a + x.cpu, 0), views: first.views };
      console.log(`  the first ${MOVE_S} s after the move, before these: whole application ${r.first.total.toFixed(1)} %, paints a second: ${first.views.map((v) => `${v.page} ${v.rate.toFixed(1)}`).join(', ')}`);
    }
    results.push(r);
  };
  await movePointer(...away);
  await sleep(settle * 1000);
  await phase('away silent');
  await phase('resting silent');

  const out = path.join(home, 'tmp', 'noise.txt');
  const play = [];
  for (let ch = 1; ch <= 8; ch++) play.push('--play', `${ch}:noise@${ch}`);
  const frames = Math.round(48000 * (2 * seconds + MOVE_S + 12));
  noise = spawn(JACK_IO, ['--frames', String(frames), '--out', out, '--timeout', String(2 * seconds + MOVE_S + 40), ...play],
                { env: jack.env, stdio: 'ignore' });
  await sleep(2000);
  await phase('away noise');
  await phase('resting noise');
  summary(`${heading}, ${wm ? 'openbox' : 'no window manager'}`, results);
  failed = results.some((r) => r.over);
} finally {
  if (noise) await stopProcess(noise);
  if (app) await stopProcess(app.proc);
  await jack.stop();
  if (wm) await stopProcess(wm);
  removeHome(home);
}
process.exitCode = failed ? 1 : 0;
