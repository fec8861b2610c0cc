// The README's run command on a machine with no display, no sound card and no
// desktop session: it brings up what is missing, and Ctrl-C ends it in order
// (the rack is stored first, then the display and the server go) leaving
// nothing running.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { makeHome, removeHome, rackUnits, processesOf, until, sleep, SOURCE_DIR } from './lib.mjs';

test('Ctrl-C on the run command stores the rack and leaves nothing running', async () => {
  const home = makeHome('run');
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), TMPDIR: path.join(home, 'tmp') };
  for (const k of ['DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'JACK_DEFAULT_SERVER', 'JACK_NO_START_SERVER']) delete env[k];
  // A process group of its own, as a terminal's foreground job, to send Ctrl-C's SIGINT to all of it.
  const run = spawn('bash', [path.join(SOURCE_DIR, 'scripts', 'run.sh')], { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  run.stdout.on('data', (d) => { output += d; });
  run.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((resolve) => run.on('exit', (code, signal) => resolve({ code, signal })));
  try {
    await until('the run command to say it is running', () => output.includes('Press Ctrl-C to stop.'), 300000, 200);
    await until('the default rack in the settings', () => (rackUnits(home) || []).length === 2, 20000);
    process.kill(-run.pid, 'SIGINT');
    const { code } = await Promise.race([exited, sleep(30000).then(() => ({ code: 'timeout' }))]);
    assert.equal(code, 130, output);
    assert.doesNotMatch(output, /ended with status/, 'the application quit in order');
    assert.deepEqual(rackUnits(home).map((u) => u.id), ['PD9', 'JW8']);
    await until('nothing left running', () => processesOf(home).length === 0, 5000)
      .catch(() => assert.deepEqual(processesOf(home).map((p) => `${p.pid} ${p.name}`), []));
  } finally {
    try { process.kill(-run.pid, 'SIGKILL'); } catch { /* already gone */ }
    for (const p of processesOf(home)) { try { process.kill(p.pid, 'SIGKILL'); } catch { /* gone */ } }
    removeHome(home);
  }
});
