// The harmonic notch's response screen in the real application: while a tone
// plays into the unit's channel, a picture of the editor window shows the
// analyser's peak where the screen's log scale puts the tone's frequency.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome, removeHome, startApp, startJack, appPorts, stopProcess, findWindow, until, rackPagePoint,
         tapped, openEditor, windowOrigin, windowSize, windowPicture, startPlaying, xdo, TOOL_ENV } from './lib.mjs';

const EDITOR_TITLE = 'JW-8 HARMONIC NOTCH';

// One low and one high tone, both away from band 1's cuts (225 Hz and its
// octaves): a peak in the right place twice is no coincidence.
const TONES = [1000, 6000];

// The analyser's shape has a corner for each of its 256 bins at the bin's lower
// edge, and a transform bin on an edge counts for both bins beside it: the
// tallest corner lies within two bins of the tone.
const BINS = 256;
const BINS_OFF = 2;

/** Where the response screen lies in the editor's page laid out at the window's size. */
async function screenBox(size) {
  const { launch, openPage } = await import('../pages/harness.mjs');
  const browser = await launch();
  try {
    const h = await openPage(browser, 'jw8', { viewport: size });
    const box = await h.page.locator('#scope').boundingBox();
    await h.close();
    return box;
  } finally {
    await browser.close();
  }
}

/** The screen's position of a frequency, 0..1: 20 Hz to 20 kHz on a log scale. */
const scaleOf = (hz) => Math.log(hz / 20) / Math.log(1000);

/** Whether the picture shows the screen's grid where the page's layout puts it:
    the 0 dB line (or the flat response curve over it) across the screen, and the
    100 Hz, 1 kHz and 10 kHz lines in their columns, brighter than beside them. */
function gridShown(pic, box) {
  const left = Math.ceil(box.x) + 2, right = Math.floor(box.x + box.width) - 2;
  const zeroDb = Math.round(box.y + box.height / 8);
  let lit = 0;
  for (let x = left; x < right; x++) {
    let found = false;
    for (let y = zeroDb - 3; y <= zeroDb + 3; y++) if (pic.pixel(x, y)[0] >= 0x30) found = true;
    if (found) lit++;
  }
  if (lit < 0.9 * (right - left)) return false;

  // The median red of a column over the lower half, where only the grid is drawn.
  const median = (x) => {
    const reds = [];
    for (let y = Math.round(box.y + box.height * 0.5); y < box.y + box.height * 0.85; y++) reds.push(pic.pixel(x, y)[0]);
    reds.sort((a, b) => a - b);
    return reds[reds.length >> 1];
  };
  return [100, 1000, 10000].every((hz) => {
    const x = Math.floor(box.x + scaleOf(hz) * box.width);
    const line = Math.max(median(x - 1), median(x), median(x + 1));
    return line >= Math.max(median(x - 4), median(x + 4)) + 5;
  });
}

/** Whether two pictures show the same screen, pixel for pixel. */
function sameScreen(a, b, box) {
  for (let y = Math.ceil(box.y); y < Math.floor(box.y + box.height); y++)
    for (let x = Math.ceil(box.x); x < Math.floor(box.x + box.width); x++)
      if (a.pixel(x, y).some((v, i) => v !== b.pixel(x, y)[i])) return false;
  return true;
}

/** The analyser's peak in a picture: the column where its filled shape is
    tallest, { column, rows } or null when none shows. The shape is told from
    everything else on the screen by comparing with a picture taken in silence:
    its warm fill raises red above blue wherever it lies, the more the higher up
    (a thin spike's column is only partly covered near its tip). */
function analyserPeak(pic, silent, box) {
  const left = Math.ceil(box.x) + 2, right = Math.floor(box.x + box.width) - 2;
  const top = Math.ceil(box.y) + 2, bottom = Math.floor(box.y + box.height) - 2;
  const warmth = (p, x, y) => { const [r, , b] = p.pixel(x, y); return r - b; };
  let best = null;
  for (let x = left; x < right; x++) {
    let rows = 0;
    for (let y = top; y < bottom; y++) if (warmth(pic, x, y) - warmth(silent, x, y) > 12) rows++;
    if (rows === 0) continue;
    if (!best || rows > best.rows) best = { columns: [x], rows };
    else if (rows === best.rows) best.columns.push(x);
  }
  if (!best) return null;
  // A flat top between two equal bins spans a few columns: its middle.
  return { column: best.columns.reduce((a, b) => a + b, 0) / best.columns.length, rows: best.rows };
}

/** Moves the pointer to a corner of the screen outside the window, so that
    nothing on the page follows it. */
function pointerAway(win) {
  const [width, height] = execFileSync('xdotool', ['getdisplaygeometry'], { encoding: 'utf8', env: TOOL_ENV })
    .trim().split(/\s+/).map(Number);
  const o = windowOrigin(win), s = windowSize(win);
  const corners = [[0, 0], [width - 1, 0], [0, height - 1], [width - 1, height - 1]];
  const outside = corners.find(([x, y]) => x < o.x || x >= o.x + s.width || y < o.y || y >= o.y + s.height);
  xdo('mousemove', ...outside);
}

test('the JW-8 editor\'s screen shows a tone as the analyser\'s peak at the tone\'s frequency', async () => {
  const home = makeHome('jw8screen');
  const tap = path.join(home, 'events.tap');
  const jack = await startJack('zq7-e2e-jw8screen');
  const shots = process.env.ZQ7_E2E_SHOTS;
  let app = null;
  let player = null;
  try {
    app = startApp({ home, jack, extraEnv: { ZQ7_EVENT_TAP: tap } });
    await appPorts(jack);
    const main = await until('the main window', () => findWindow(), 30000, 200);
    const state = await until('the rack page\'s "state"', () => tapped(tap, 'rack', 'state').pop(), 30000, 200);
    assert.deepEqual(state.units.map((u) => u.kind), ['pd', 'jw'], app.output());

    // The default rack's harmonic notch is its second unit, on channel 3.
    const name = await rackPagePoint(state, '#rack > .unit:nth-child(2) .uname');
    const editor = await openEditor(main, name, EDITOR_TITLE);
    pointerAway(editor);
    const box = await screenBox(windowSize(editor));

    // Silence first: the screen as drawn without the analyser's shape, once it
    // has settled (its fonts loaded, nothing fading any more).
    let last = null;
    const silent = await until('the screen\'s grid in the editor window, settled', () => {
      const pic = windowPicture(editor);
      const settled = last && gridShown(pic, box) && sameScreen(pic, last, box);
      last = pic;
      return settled ? pic : null;
    }, 40000, 250);

    for (const hz of TONES) {
      player = startPlaying(jack, [`3:sine@${hz}`]);
      let pic = null;
      const peak = await until(`the ${hz} Hz tone on the screen`, () => {
        pic = windowPicture(editor);
        const p = analyserPeak(pic, silent, box);
        // A shape over half the screen's height: the tone is on, not still rising.
        return p && p.rows >= box.height / 2 ? p : null;
      }, 40000, 100);
      if (shots) fs.writeFileSync(path.join(shots, `jw8screen-${hz}.ppm`), pic.data);

      const at = (peak.column + 0.5 - box.x) / box.width;
      const shownHz = 20 * Math.pow(1000, at);
      assert.ok(Math.abs(at - scaleOf(hz)) * BINS <= BINS_OFF,
                `the peak is at ${shownHz.toFixed(0)} Hz (column ${peak.column.toFixed(1)}), the tone at ${hz} Hz`);

      await player.stop();
      player = null;
      // Nothing is left of the shape once the analyser has fallen.
      await until('the screen falling silent', () => {
        const p = analyserPeak(windowPicture(editor), silent, box);
        return !p || p.rows < 3;
      }, 40000, 100);
    }

    await stopProcess(app.proc, 'SIGTERM');
    assert.equal((await app.exited).code, 0, app.output());
  } finally {
    if (player) await player.stop();
    if (app) await stopProcess(app.proc, 'SIGKILL');
    await jack.stop();
    removeHome(home);
  }
});
