// The harmonic notch's editor in the real application: selecting the unit on
// the rack page opens its window, its page asks for the parameters, and while
// a tone plays through the unit's channel the "spectrum" payloads that the
// editor sends (read from the event tap) peak at the tone's display bins, and
// while noise plays they go out at the editor's full rate.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { makeHome, removeHome, startApp, startJack, appPorts, stopProcess, jackIo, rackUnits, findWindow,
         rackPagePoint, until, tapped, openEditor } from './lib.mjs';

const editorTitle = 'JW-8 HARMONIC NOTCH';

const loudest = (bins) => bins.reduce((best, v, i) => (v > bins[best] ? i : best), 0);

test('the JW-8 editor opens with a tone playing and its spectrum peaks at the tone', async () => {
  const home = makeHome('jw8editor');
  const tapFile = path.join(home, 'tap.txt');
  const jack = await startJack('zq7-e2e-jw8editor');
  const app = startApp({ home, jack, extraEnv: { ZQ7_EVENT_TAP: tapFile } });
  try {
    await appPorts(jack);
    await until('the default rack', () => (rackUnits(home) || []).length === 2, 20000);
    const win = await until('the main window', () => findWindow(), 30000, 200);

    // The default rack's harmonic notch is its second unit, on channel 3.
    // Selecting a unit (a click on its name) opens its editor.
    const state = await until('the rack page\'s "state"', () => tapped(tapFile, 'rack', 'state').pop(), 30000, 200);
    const name = await rackPagePoint(state, '#rack > .unit:nth-child(2) .uname');
    await openEditor(win, name, editorTitle);

    // The page has loaded and said "uiReady": a full "params" came after it.
    const params = await until('the editor\'s params', () => tapped(tapFile, 'jw8', 'params').pop(), 20000, 200);
    assert.equal(params.model, 'MONO');
    assert.equal(params.bypass, false);

    const before = tapped(tapFile, 'jw8', 'spectrum');
    assert.ok(before.length >= 1, 'a spectrum before any tone');
    assert.ok(before.every((p) => p.bins.every((v) => v === 0)), 'silence shows nothing');

    // Two seconds of a 1 kHz tone into channel 3 (band 1's cuts lie at 225 Hz
    // and its octaves, none near 1 kHz).
    jackIo(jack, { frames: 96000, play: ['3:sine@1000'], record: [3] });
    if (process.env.ZQ7_E2E_SHOTS) execFileSync('import', ['-window', 'root', `${process.env.ZQ7_E2E_SHOTS}/jw8editor-${Date.now()}.png`]);

    // While the tone plays (half scale reads about 0 dB, the top of the scale),
    // every display is loudest in the bins that read transform bins 42 and 43,
    // between which 1 kHz lies. The onset, the end and the decay after it are
    // left out: a cut-off sine spreads, and a decayed display has ties.
    const playing = tapped(tapFile, 'jw8', 'spectrum').slice(before.length)
      .filter((p) => p.live && Math.max(...p.bins) > 900);
    assert.ok(playing.length >= 20, `spectra while the tone played: ${playing.length}`);
    for (const p of playing) {
      assert.equal(p.bins.length, 256);
      const at = loudest(p.bins);
      assert.ok(at >= 144 && at <= 146, `the loudest display bin is ${at}`);
    }

    // Noise changes the display at every tick, so a spectrum goes out with each
    // one, 30 a second. Counted from a display at rest (the tone has died away
    // to silence, which the editor does not send again).
    await until('the display at rest', () => tapped(tapFile, 'jw8', 'spectrum').pop().bins.every((v) => v === 0),
                30000, 200);
    const rested = tapped(tapFile, 'jw8', 'spectrum').length;
    // One play whatever its recording (a late cycle would have it played again).
    jackIo(jack, { frames: 96000, play: ['3:noise@5'], record: [3], tries: 1 });
    // The noise's loudest bins read about 750 while it plays; once it stops
    // they fall below 650 within a tick, so its dying away is left out.
    const noisy = tapped(tapFile, 'jw8', 'spectrum').slice(rested).filter((p) => Math.max(...p.bins) > 600);
    assert.ok(noisy.length > 40, `spectra in 2 s of noise: ${noisy.length}`);

    await stopProcess(app.proc, 'SIGTERM');
    assert.equal((await app.exited).code, 0, app.output());
  } finally {
    await stopProcess(app.proc, 'SIGKILL');
    await jack.stop();
    removeHome(home);
  }
});
