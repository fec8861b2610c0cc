// Audio through the real application and a JACK dummy server: the default
// rack processes its channels in place, and every other channel passes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { makeHome, removeHome, startApp, startJack, appPorts, stopProcess, jackIo, rackUnits, until,
         sessionProcesses } from './lib.mjs';

const firstNonZero = (x) => x.findIndex((v) => v !== 0);
// The notch rings on: a recording made again after a late cycle may begin in
// the far end of the first one's tail, under -120 dBFS.
const firstAudible = (x) => x.findIndex((v) => Math.abs(v) >= 1e-6);

test('the default rack processes channel 3 in place and passes the rest', async () => {
  const home = makeHome('audio');
  const jack = await startJack('zq7-e2e-audio');
  const app = startApp({ home, jack });
  try {
    await appPorts(jack);
    await until('the default rack', () => (rackUnits(home) || []).length === 2, 20000);
    const rec = jackIo(jack, {
      frames: 24000,
      play: ['3:impulse@4800', '5:impulse@4800', '7:impulse@9600'],
      record: [3, 5, 7, 8],
    });

    // Channel 5 has no unit: the impulse comes back once, one graph period
    // late. That position is where every aligned output must start.
    const at = firstNonZero(rec[5]);
    assert.ok(at >= 4800, `pass-through impulse at ${at} (${rec.xruns} late cycles)`);
    assert.equal(rec[5][at], 1);
    assert.equal(rec[5].filter((v) => v !== 0).length, 1, 'a pass-through channel is unchanged');

    assert.equal(firstNonZero(rec[7]), at + 4800);
    assert.equal(rec[7].filter((v) => v !== 0).length, 1);
    assert.equal(rec[8].filter((v) => v !== 0).length, 0, 'a channel without input stays silent');

    // Channel 3 goes through the harmonic notch (band 1 is on at first): the
    // same start, but the filter rings on after the impulse.
    assert.equal(firstAudible(rec[3]), at, 'aligned with the pass-through (every latency is 0)');
    const ringing = rec[3].slice(at + 1, at + 4800).reduce((s, v) => s + Math.abs(v), 0);
    assert.ok(ringing > 1e-3, `the notch rings after the impulse (${ringing})`);

    // The meters reach the page through the web-process extension beside the
    // executable, not as a script per event.
    const web = await until('the rack page\'s web process', () =>
      sessionProcesses(app.proc.pid).find((p) => p.name.startsWith('WebKitWebProces')), 20000, 200);
    assert.match(fs.readFileSync(`/proc/${web.pid}/maps`, 'utf8'), /webkit-extensions\/libzq7_event_relay\.so/);
  } finally {
    await stopProcess(app.proc);
    await jack.stop();
    removeHome(home);
  }
});
