// The whole application's CPU, as a user's machine pays it: the real
// application under the display in DISPLAY with a JACK dummy server and a
// private HOME, settled, then the CPU time of every process in its process
// session (the application, the web view's helper, WebKit's processes) read
// from /proc over a few seconds, first with silent inputs, then while noise
// moves every meter.
//
//   node bench/app/app-cpu.mjs [--units N] [--seconds S] [--settle S]
//
// --units N fills the rack with N JW-8 units spread over the server's eight
// channels (the default rack when not given). Needs ZQ7_APP and ZQ7_JACK_IO.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { makeHome, removeHome, startJack, startApp, appPorts, stopProcess, sessionProcesses, sleep,
         writeSettings, JACK_IO } from '../../tests/e2e/lib.mjs';

const BARS = { silent: 5, noise: 15 };
const AIMS = { silent: 2, noise: 8 };

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
}
const units = option('units', 0);
const seconds = option('seconds', 8);
const settle = option('settle', 6);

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

/** The application and its web views' helper share one binary: named apart by their arguments. */
function roleOf(p) {
  try {
    const args = fs.readFileSync(`/proc/${p.pid}/cmdline`, 'utf8').split('\0');
    if (args.includes('--juce-gtkwebkitfork-child')) return 'web-view helper';
  } catch { /* gone */ }
  return p.name;
}

/** Per-process CPU over `s` seconds, in % of one core, keyed by "name pid". */
async function measure(sid, s) {
  const before = new Map(sessionProcesses(sid).map((p) => [p.pid, { name: p.name, t: ticks(p.pid) }]));
  const start = process.hrtime.bigint();
  await sleep(s * 1000);
  const wall = Number(process.hrtime.bigint() - start) / 1e9;
  const rows = [];
  for (const p of sessionProcesses(sid)) {
    const now = ticks(p.pid);
    if (now === null) continue;
    const t0 = before.has(p.pid) ? before.get(p.pid).t : 0; // a process that started meanwhile counts whole
    rows.push({ name: roleOf(p), pid: p.pid, cpu: ((now - t0) / TICKS) / wall * 100 });
  }
  return rows;
}

function report(phase, rows, context) {
  const total = rows.reduce((a, r) => a + r.cpu, 0);
  console.log(`\n${phase === 'silent' ? 'silent inputs' : 'noise on every input'}:`);
  for (const r of rows.sort((a, b) => b.cpu - a.cpu)) console.log(`  ${r.name.padEnd(22)} ${String(r.pid).padStart(7)}  ${r.cpu.toFixed(1).padStart(6)} %`);
  for (const c of context) console.log(`  (${c.name}, not counted)`.padEnd(33) + `${c.cpu.toFixed(1).padStart(6)} %`);
  const verdict = total <= BARS[phase] ? 'within' : 'OVER';
  console.log(`  ${'whole application'.padEnd(30)} ${total.toFixed(1).padStart(6)} %   bar ${BARS[phase]} %, aim ${AIMS[phase]} %: ${verdict}`);
  return total;
}

/** The display and the JACK server, beside the application: context, not its cost. */
async function contextOf(pids, s) {
  const before = pids.map((p) => ({ ...p, t: ticks(p.pid) }));
  await sleep(s * 1000);
  return before.filter((p) => p.t !== null).map((p) => ({ name: p.name, cpu: ((ticks(p.pid) - p.t) / TICKS) / s * 100 }));
}

const home = makeHome('cpu');
const jack = await startJack(`zq7-cpu-${process.pid}`);
if (units > 0) {
  const rows = [];
  for (let i = 0; i < units; i++) rows.push(`      <UNIT id="JW8" label="" ch="${(i % 8) + 1}" state=""/>`);
  writeSettings(home, `    <RACK2 manager="1">\r\n${rows.join('\r\n')}\r\n    </RACK2>`);
}
const app = startApp({ home, jack });
let failed = false;
try {
  await appPorts(jack);
  await sleep(settle * 1000);
  const sid = app.proc.pid;
  const context = [{ name: 'jackd', pid: jack.proc.pid }];
  if (process.env.ZQ7_XVFB_PID) context.push({ name: 'Xvfb', pid: Number(process.env.ZQ7_XVFB_PID) });

  console.log(`ZQ-7 Valdrix, whole application CPU (${units > 0 ? `${units} JW-8 units` : 'default rack'}, ${seconds} s each, ${os.cpus().length} cores, load ${os.loadavg()[0].toFixed(1)})`);
  const [silentRows, silentContext] = await Promise.all([measure(sid, seconds), contextOf(context, seconds)]);
  const silent = report('silent', silentRows, silentContext);

  const out = path.join(home, 'tmp', 'noise.txt');
  const play = [];
  for (let ch = 1; ch <= 8; ch++) play.push('--play', `${ch}:noise@${ch}`);
  const frames = Math.round(48000 * (seconds + 4));
  const noise = spawn(JACK_IO, ['--frames', String(frames), '--out', out, '--timeout', String(seconds + 30), ...play],
                      { env: jack.env, stdio: 'ignore' });
  await sleep(2000);
  const [noiseRows, noiseContext] = await Promise.all([measure(sid, seconds), contextOf(context, seconds)]);
  const loud = report('noise', noiseRows, noiseContext);
  await stopProcess(noise);
  failed = silent > BARS.silent || loud > BARS.noise;
} finally {
  await stopProcess(app.proc);
  await jack.stop();
  removeHome(home);
}
process.exitCode = failed ? 1 : 0;
