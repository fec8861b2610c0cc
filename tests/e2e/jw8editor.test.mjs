// The harmonic notch's editor in the real application: selecting the unit on
// the rack page opens its window, its page asks for the parameters, and while
// a tone plays through the unit's channel the "spectrum" payloads that the
// editor sends (read from the event tap) peak at the tone's display bins.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { makeHome, removeHome, startApp, startJack, appPorts, stopProcess, jackIo, rackUnits, findWindow,
         rackPagePoint, windowOrigin, xdo, until, sleep } from './lib.mjs';

const editorTitle = 'JW-8 HARMONIC NOTCH';

/** The tap's lines from the harmonic notch editor: { event, payload }. */
function editorEvents(tapFile) {
  if (!fs.existsSync(tapFile)) return [];
  return fs.readFileSync(tapFile, 'utf8').split('\n').filter(Boolean)
    .map((line) => line.split('\t'))
    .filter(([tag]) => tag === 'jw8')
    .map(([, event, json]) => ({ event, payload: JSON.parse(json) }));
}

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

    // The default rack as the page draws it: the harmonic notch is the second
    // unit, on channel 3. Selecting a unit (a click on its name) opens its editor.
    const state = {
      driverList: [], driver: '', srates: [44100, 48000, 96000], srate: 48000, buffers: [256], buffer: 256,
      channels: 8, ioLat: 0, managerOn: true, session: 'UNTITLED',
      units: [
        { name: 'PD-9 LATENCY MATCHER', brand: 'ORVELLA', own: true, cc: '#4da3ff', kind: 'pd', lat: 0, inCh: 1, outCh: 2, stereo: true, label: '' },
        { name: 'JW-8 HARMONIC NOTCH', brand: 'ORVELLA', own: true, cc: '#e9a63f', kind: 'jw', lat: 0, inCh: 3, outCh: 3, stereo: false, label: '' },
      ],
    };
    const name = await rackPagePoint(state, '#rack > :nth-child(2) .uname');

    await sleep(3000);   // the rack page loads in its own process
    let clicks = 0;
    await until('the editor window', async () => {
      if (findWindow(editorTitle)) return true;
      // A second click would deselect: click again only after a full turn.
      if (clicks % 2 === 0) {
        const origin = windowOrigin(win);
        xdo('mousemove', Math.round(origin.x + name.x), Math.round(origin.y + name.y), 'click', 1);
      }
      clicks += 1;
      await sleep(1500);
      return !!findWindow(editorTitle);
    }, 40000, 0);

    // The page has loaded and said "uiReady": a full "params" came after it.
    await until('the editor\'s params', () => editorEvents(tapFile).some((e) => e.event === 'params'), 20000, 200);
    const params = editorEvents(tapFile).filter((e) => e.event === 'params').pop().payload;
    assert.equal(params.model, 'MONO');
    assert.equal(params.bypass, false);

    const before = editorEvents(tapFile).filter((e) => e.event === 'spectrum');
    assert.ok(before.length >= 1, 'a spectrum before any tone');
    assert.ok(before.every((e) => e.payload.bins.every((v) => v === 0)), 'silence shows nothing');

    // Two seconds of a 1 kHz tone into channel 3 (band 1's cuts lie at 225 Hz
    // and its octaves, none near 1 kHz).
    jackIo(jack, { frames: 96000, play: ['3:sine@1000'], record: [3] });
    if (process.env.ZQ7_E2E_SHOTS) execFileSync('import', ['-window', 'root', `${process.env.ZQ7_E2E_SHOTS}/jw8editor-${Date.now()}.png`]);

    // While the tone plays (half scale reads about 0 dB, the top of the scale),
    // every display is loudest in the bins that read transform bins 42 and 43,
    // between which 1 kHz lies. The onset, the end and the decay after it are
    // left out: a cut-off sine spreads, and a decayed display has ties.
    const playing = editorEvents(tapFile).filter((e) => e.event === 'spectrum').slice(before.length)
      .map((e) => e.payload).filter((p) => p.live && Math.max(...p.bins) > 900);
    assert.ok(playing.length >= 20, `spectra while the tone played: ${playing.length}`);
    for (const p of playing) {
      assert.equal(p.bins.length, 256);
      const at = loudest(p.bins);
      assert.ok(at >= 144 && at <= 146, `the loudest display bin is ${at}`);
    }

    await stopProcess(app.proc, 'SIGTERM');
    assert.equal((await app.exited).code, 0, app.output());
  } finally {
    await stopProcess(app.proc, 'SIGKILL');
    await jack.stop();
    removeHome(home);
  }
});
