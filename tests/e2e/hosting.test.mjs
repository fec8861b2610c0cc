// Hosting scanned plug-ins in the real application: the known-plug-in list is
// made the way a scan makes it (the application's own scan child on each
// file), the stored rack holds the good test plug-in, a real stereo-only
// reverb and a built-in unit, and audio goes through all of them via JACK.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { makeHome, removeHome, startApp, startJack, appPorts, stopProcess, jackIo, rackUnits, readSettings,
         scanChild, pluginId, writeRack, until, sleep, BUILD_DIR, SOURCE_DIR } from './lib.mjs';

const good = path.join(BUILD_DIR, 'fixtures', 'vst3', 'ZQ7TestGood.vst3');
const reverb = path.join(SOURCE_DIR, '.deps', 'dragonfly', 'usr', 'lib', 'vst3', 'DragonflyRoomReverb.vst3');
const fixtureLatency = 64;

const firstNonZero = (x) => x.findIndex((v) => v !== 0);
// The notch and the reverb ring on: a recording made again after a late cycle
// may begin in the far end of the first one's tail, under -120 dBFS.
const firstAudible = (x) => x.findIndex((v) => Math.abs(v) >= 1e-6);
const energy = (x, from, to) => x.slice(from, to).reduce((s, v) => s + v * v, 0);

test('scanned plug-ins load with their layouts, pass audio and have their latency compensated', async () => {
  const home = makeHome('hosting');
  const jack = await startJack('zq7-e2e-hosting');
  let app = null;
  try {
    const elements = [];
    const ids = [];
    for (const file of [good, reverb]) {
      const r = scanChild(home, 'VST3', file, path.join(home, 'tmp', 'probe', `${path.basename(file)}.xml`));
      assert.equal(r.status, 0);
      assert.equal(r.plugins.length, 1, `one type in ${file}`);
      elements.push(r.elements[0]);
      ids.push(pluginId(r.plugins[0]));
    }
    const [goodId, reverbId] = ids;

    // Good on 1 (mono: it accepts one channel), the reverb on 3 (stereo only:
    // it takes 3 and 4), the harmonic notch on 6. Channel 2 has no unit.
    writeRack(home, elements, [{ id: goodId, ch: 1 }, { id: reverbId, ch: 3 }, { id: 'JW8', ch: 6 }]);
    const written = readSettings(home);

    app = startApp({ home, jack });
    await appPorts(jack);
    // The rack is stored again once restored; a unit that did not load would be missing.
    await until('the restored rack in the settings', () => readSettings(home) !== written, 30000);
    assert.deepEqual(rackUnits(home).map((u) => [u.id, u.ch]), [[goodId, '1'], [reverbId, '3'], ['JW8', '6']],
                     app.output());
    await sleep(500);

    const rec = jackIo(jack, {
      frames: 24000,
      play: ['1:impulse@4800', '2:impulse@4800', '3:impulse@4800', '6:impulse@4800'],
      record: [1, 2, 3, 4, 6],
    });

    // Channel 2 passes unprocessed and uncompensated: the reference.
    const at = firstNonZero(rec[2]);
    assert.ok(at >= 4800, `pass-through impulse at ${at} (${rec.xruns} late cycles)`);
    assert.equal(rec[2][at], 1);
    assert.equal(rec[2].filter((v) => v !== 0).length, 1, 'the channel next to the mono plug-in is untouched');

    // The good plug-in delays by its own latency and gets no compensation.
    assert.equal(firstNonZero(rec[1]), at + fixtureLatency);
    assert.equal(rec[1][at + fixtureLatency], 1);
    assert.equal(rec[1].filter((v) => v !== 0).length, 1);

    // The notch (latency 0) is delayed by the rack's largest latency.
    assert.equal(firstAudible(rec[6]), at + fixtureLatency, 'compensated by the fixture\'s latency');

    // The reverb works on the pair: an impulse on 3 alone comes out on 3 and 4,
    // nothing before the compensation delay; its dry part (on by default) is
    // aligned with the others.
    assert.equal(firstAudible(rec[3]), at + fixtureLatency);
    for (const ch of [3, 4]) {
      const first = firstAudible(rec[ch]);
      assert.ok(first >= at + fixtureLatency, `channel ${ch} starts at ${first}, not before ${at + fixtureLatency}`);
      assert.ok(energy(rec[ch], at, rec[ch].length) > 1e-6, `the reverb sounds on channel ${ch}`);
    }
  } finally {
    if (app) await stopProcess(app.proc);
    await jack.stop();
    removeHome(home);
  }
});
