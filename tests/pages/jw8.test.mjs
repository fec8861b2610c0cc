import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { compareShadows, launch, opacitiesOver, openPage, REPO, shadowedParts, startedAt } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

// Opens the harmonic notch page with its canvas recorded; `run` gets the harness
// and the page, and the test then checks that the page raised no error and
// requested nothing outside its provider.
async function withPage(options, run) {
  const h = await openPage(browser, 'jw8', { canvas: true, ...options });
  try {
    await run(h, h.page);
    h.assertClean();
  } finally {
    await h.close();
  }
}

const text = (page, sel) => page.locator(sel).first().textContent();
const sentAfter = async (h, act) => { await h.clearSent(); await act(); return h.sent(); };
const setParams = (sent) => sent.filter((e) => e.name === 'setParam').map((e) => e.payload);
const near = (a, b, tol, what) => assert.ok(Math.abs(a - b) <= tol, `${what}: ${a} is not within ${tol} of ${b}`);

async function centre(page, sel) {
  const b = await page.locator(sel).boundingBox();
  // Whole pixels: the engine hands the page rounded positions, so a drag measures exactly.
  return { x: Math.round(b.x + b.width / 2), y: Math.round(b.y + b.height / 2) };
}

/** Presses a knob, moves the pointer up by each of `dys` in turn (shift held when asked), releases. */
async function dragKnob(page, id, dys, { shift = false } = {}) {
  const c = await centre(page, `.knob[data-p="${id}"]`);
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  if (shift) await page.keyboard.down('Shift');
  for (const dy of dys) await page.mouse.move(c.x, c.y - dy);
  if (shift) await page.keyboard.up('Shift');
  await page.mouse.up();
}

// The screen's axes, in the canvas's device pixels (W x H).
const xOf = (f, W) => Math.log(f / 20) / Math.log(1000) * W;
const yOf = (db, H) => (6 - db) / 48 * H;

/** Where a frequency and level lie on the screen, in page coordinates. */
async function onScreen(page, f, db) {
  const b = await page.locator('#scope').boundingBox();
  return { x: b.x + xOf(f, b.width), y: b.y + yOf(db, b.height) };
}

const TOTAL = '#efe8d5';
const strokes = (c, style) => c.ops.filter((o) => o.op === 'stroke' && o.style === style);
const texts = (c) => c.ops.filter((o) => o.op === 'text').map((o) => o.text);
const discs = (c, style) => c.ops.filter((o) => o.op === 'fill' && o.style === style && o.path.length === 1
                                             && o.path[0].length === 3).map((o) => o.path[0]);
const TIP = '225 Hz  -10.0 dB  Q 40.0  ×0.50';

/** The frame the screen draws next, once what the page was given has reached it. */
async function nextFrame(h) {
  await h.frames(2);
  return h.canvas('scope');
}

/** Two or more fingers on the page, through the browser's own touch input. Each
    step waits until the page has had the pointer event it makes. */
async function fingers(page) {
  const cdp = await page.context().newCDPSession(page);
  await page.evaluate(() => {
    window.__touchEvents = 0;
    for (const type of ['pointerdown', 'pointermove', 'pointerup', 'pointercancel'])
      document.addEventListener(type, (e) => { if (e.pointerType === 'touch') window.__touchEvents++; }, true);
  });
  const at = new Map();
  let events = 0;
  const list = (ids) => ids.map((id) => ({ id, x: at.get(id).x, y: at.get(id).y }));
  const dispatch = async (type, touchPoints) => {
    await cdp.send('Input.dispatchTouchEvent', { type, touchPoints });
    events++;
    await page.waitForFunction((n) => window.__touchEvents >= n, events);
  };
  return {
    down: (id, p) => { at.set(id, p); return dispatch('touchStart', list([...at.keys()])); },
    move: (id, p) => { at.set(id, p); return dispatch('touchMove', list([...at.keys()])); },
    up: async (id) => { const end = list([id]); at.delete(id); await dispatch('touchEnd', end); },
  };
}

/** From now on, the page's time (performance.now) at each frame of the screen. */
const recordFrameTimes = (page) => page.evaluate(() => {
  window.__frameTimes = [];
  const proto = CanvasRenderingContext2D.prototype, clear = proto.clearRect;
  proto.clearRect = function (...args) {
    if (this.canvas.id === 'scope') window.__frameTimes.push(performance.now());
    return clear.apply(this, args);
  };
});
const frameTimes = (page) => page.evaluate(() => window.__frameTimes);

const pointerAngle = (page, id) => page.$eval(`.knob[data-p="${id}"] .krot`, (k) => k.style.transform);

describe('harmonic notch page', { concurrency: 4 }, () => {
  describe('start-up', () => {
    it('listens for "params" and "spectrum", then sends "uiReady" once, last', () =>
      withPage({}, async (h, page) => {
        await h.frames(3);
        const log = await h.log();
        assert.deepEqual(log.filter((e) => e.op === 'listen').map((e) => e.name).sort(), ['params', 'spectrum']);
        assert.deepEqual(log[log.length - 1], { op: 'send', name: 'uiReady' });
        assert.deepEqual(await h.sent(), [{ name: 'uiReady', payload: {} }]);
        assert.equal(await page.title(), 'JW-8 Harmonic Notch');
        assert.equal(await text(page, '#insStatus'), 'stereo insert · running');
        assert.equal(await text(page, '#outVal'), '0.0 dB');
        assert.equal(await text(page, '#band1 [data-v="b1_freq"]'), '225 Hz');
        assert.equal(await text(page, '#band6 [data-v="b6_freq"]'), '1 kHz');
        assert.equal(await text(page, '[data-v="decay"]'), '× 0.50');
        assert.deepEqual(await page.$$eval('#bands > .strip', (s) => s.map((x) => x.classList.contains('on'))),
                         [true, false, false, false, false, false]);
      }));

    it('takes "params" values that are numbers and shows them in each display format', () =>
      withPage({}, async (h, page) => {
        await h.emit('params', { b1_freq: 12345, b2_freq: 47.5, b3_freq: 1500, b1_gain: -3.25, b1_q: 4.5,
                                 b2_q: 12.4, decay: 0.333, out: 'loud', b4_on: 1, series: 1, width: 1 });
        const shown = {
          '[data-v="b1_freq"]': '12.35 kHz', '[data-v="b2_freq"]': '47.5 Hz', '[data-v="b3_freq"]': '1.5 kHz',
          '[data-v="b1_gain"]': '-3.3 dB', '[data-v="b1_q"]': 'Q 4.5', '[data-v="b2_q"]': 'Q 12',
          '[data-v="decay"]': '× 0.33', '#outVal': '0.0 dB', '#seriesBtn': 'HARMONIC', '#widthBtn': 'PROP Q',
        };
        for (const [sel, want] of Object.entries(shown)) assert.equal(await text(page, sel), want, sel);
        assert.equal(await page.$eval('#band4', (s) => s.classList.contains('on')), true);
      }));

    it('shows the images and hides their stand-ins; an image that fails removes itself', async () => {
      const cases = [
        { respond: undefined, images: 2, medal: false, name: false },
        { respond: (key) => !key.startsWith('logo'), images: 0, medal: true, name: true },
      ];
      for (const c of cases) {
        await withPage({ respond: c.respond }, async (h, page) => {
          await page.waitForFunction((n) => document.querySelectorAll('.brand img').length === n
            && [...document.querySelectorAll('.brand img')].every((i) => i.complete), c.images);
          assert.equal(await page.isVisible('#medal'), c.medal);
          assert.equal(await page.isVisible('#bname'), c.name);
          assert.equal(await page.isVisible('#bsub'), c.name);
          h.errors.splice(0, h.errors.length, ...h.errors.filter((e) => !/404/.test(e)));
        });
      }
    });

    it('scales the faceplate to fit: 650 x 650 shows it at half size at the top left', async () => {
      for (const [viewport, want] of [[{ width: 650, height: 650 }, { x: 0, y: 0, width: 650, height: 325 }],
                                      [{ width: 1300, height: 1300 }, { x: 0, y: 0, width: 1300, height: 650 }],
                                      [{ width: 2600, height: 975 }, { x: 0, y: 0, width: 1950, height: 975 }]]) {
        await withPage({ viewport }, async (h, page) => {
          const b = await page.locator('#root').boundingBox();
          for (const k of ['x', 'y', 'width', 'height']) near(b[k], want[k], 0.5, `${viewport.width}x${viewport.height} ${k}`);
        });
      }
    });
  });

  describe('layout', () => {
    it('spaces the model row, the output panel and the band row as designed', () =>
      withPage({ viewport: { width: 1300, height: 650 } }, async (h, page) => {
        const m = await page.evaluate(() => {
          const box = (e) => e.getBoundingClientRect();
          const label = (sel, t) => [...document.querySelectorAll(sel)].find((e) => e.textContent === t);
          const strips = [...document.querySelectorAll('#bands > .strip')].map((e) => box(e).width);
          return {
            modelGap: box(label('.row .lbl', 'INSERT PATCH')).left - box(document.getElementById('m51')).right,
            outputGap: box(label('.outp .lbl', 'POWER')).top - box(document.getElementById('outVal')).bottom,
            strips,
            master: box(document.querySelector('#bands > .master')).width,
          };
        });
        near(m.modelGap, 26, 0.05, 'from 5.1 to INSERT PATCH');
        near(m.outputGap, 10, 0.05, 'from the output value to POWER');
        for (const w of m.strips) near(w, m.strips[0], 0.01, 'band strips alike');
        near(m.master / m.strips[0], 1.15, 0.001, 'master against a band strip');
      }));
  });

  describe('knobs', () => {
    it('sweeps the whole range in 170 px, about 632 Hz half way, inside one gesture', () =>
      withPage({}, async (h, page) => {
        await h.emit('params', { b1_freq: 20 });
        const sent = await sentAfter(h, () => dragKnob(page, 'b1_freq', [85, 170, 400]));
        assert.deepEqual(sent[0], { name: 'gesture', payload: { id: 'b1_freq', begin: true } });
        assert.deepEqual(sent[sent.length - 1], { name: 'gesture', payload: { id: 'b1_freq', begin: false } });
        const values = setParams(sent).map((p) => p.value);
        assert.equal(sent.length, values.length + 2);
        near(values[0], 632.46, 0.01, 'half way');
        near(values[1], 20000, 1e-6, 'full travel');
        assert.equal(values[2], 20000, 'held at the top');
        assert.equal(await text(page, '[data-v="b1_freq"]'), '20 kHz');
        assert.equal(await pointerAngle(page, 'b1_freq'), 'rotate(135deg)');
      }));

    it('moves 0.18 of the way with Shift held, and a press without a move still sends its gesture', () =>
      withPage({}, async (h, page) => {
        await h.emit('params', { b1_freq: 20, out: -24 });
        let values = setParams(await sentAfter(h, () => dragKnob(page, 'b1_freq', [170], { shift: true })));
        near(values[values.length - 1].value, 20 * Math.pow(1000, 0.18), 1e-6, 'shift');
        values = setParams(await sentAfter(h, () => dragKnob(page, 'out', [170], { shift: true })));
        near(values[values.length - 1].value, -24 + 0.18 * 36, 1e-9, 'linear shift');
        const sent = await sentAfter(h, () => dragKnob(page, 'decay', []));
        assert.deepEqual(sent, [{ name: 'gesture', payload: { id: 'decay', begin: true } },
                                { name: 'gesture', payload: { id: 'decay', begin: false } }]);
      }));

    it('steps 0.015 of the range per wheel event, without a gesture', () =>
      withPage({}, async (h, page) => {
        const c = await centre(page, '.knob[data-p="out"]');
        await page.mouse.move(c.x, c.y);
        const cases = [[-100, 0.54], [-3, 1.08], [250, 0.54]];
        for (const [delta, want] of cases) {
          const sent = await sentAfter(h, () => page.mouse.wheel(0, delta));
          assert.equal(sent.length, 1);
          assert.equal(sent[0].payload.id, 'out');
          near(sent[0].payload.value, want, 1e-9, `wheel ${delta}`);
        }
        // 0.54 and the processor's snapped 0.5 read alike: the knob tells them apart.
        const angle = (v) => `rotate(${(-135 + 270 * (v + 24) / 36).toFixed(2)}deg)`;
        assert.equal(await text(page, '#outVal'), '0.5 dB');
        assert.equal(await pointerAngle(page, 'out'), angle(0.54));
        await h.emit('params', { out: 0.5 });
        assert.equal(await pointerAngle(page, 'out'), angle(0.5), 'the snapped value taken');
        assert.equal(await text(page, '#outVal'), '0.5 dB');
        assert.equal(await page.evaluate(() => window.scrollY), 0);
      }));

    it('resets to the default on double-click, outside the gestures of the two presses', () =>
      withPage({}, async (h, page) => {
        await h.emit('params', { b2_q: 7 });
        const c = await centre(page, '.knob[data-p="b2_q"]');
        const sent = await sentAfter(h, () => page.mouse.dblclick(c.x, c.y));
        const g = (begin) => ({ name: 'gesture', payload: { id: 'b2_q', begin } });
        assert.deepEqual(sent, [g(true), g(false), g(true), g(false),
                                { name: 'setParam', payload: { id: 'b2_q', value: 30 } }]);
        assert.equal(await text(page, '[data-v="b2_q"]'), 'Q 30');
      }));

    it('shows a frequency or Q below 0 as it came, and drags and wheels it from the bottom of the range', () =>
      withPage({}, async (h, page) => {
        await h.emit('params', { b1_freq: -5, b1_q: -1, b2_q: -3 });
        assert.equal(await text(page, '[data-v="b1_freq"]'), '-5.0 Hz');
        assert.equal(await text(page, '[data-v="b1_q"]'), 'Q -1.0');
        assert.equal(await pointerAngle(page, 'b1_freq'), 'rotate(-135deg)');
        // The screen's wheel moves the selected band's (band 1's) Q, the knob's wheel band 2's.
        const p = await onScreen(page, 5000, -30);
        await page.mouse.move(p.x, p.y);
        let sent = setParams(await sentAfter(h, () => page.mouse.wheel(0, -100)));
        assert.equal(sent.length, 1);
        near(sent[0].value, 0.5 * Math.pow(200, 0.03), 1e-9, 'screen wheel');
        const c = await centre(page, '.knob[data-p="b2_q"]');
        await page.mouse.move(c.x, c.y);
        sent = setParams(await sentAfter(h, () => page.mouse.wheel(0, -100)));
        assert.equal(sent.length, 1);
        near(sent[0].value, 0.5 * Math.pow(200, 0.015), 1e-9, 'knob wheel');
        sent = setParams(await sentAfter(h, () => dragKnob(page, 'b1_freq', [85])));
        assert.equal(sent.length, 1);
        near(sent[0].value, 632.46, 0.01, 'drag half way from 20 Hz');
      }));

    it('keeps a held knob where the user has it when "params" brings another value', () =>
      withPage({}, async (h, page) => {
        const c = await centre(page, '.knob[data-p="b1_gain"]');
        await page.mouse.move(c.x, c.y);
        await page.mouse.down();
        await page.mouse.move(c.x, c.y - 17);
        const angle = await pointerAngle(page, 'b1_gain');
        await h.emit('params', { b1_gain: -30, b1_q: 5 });
        assert.equal(await pointerAngle(page, 'b1_gain'), angle);
        assert.equal(await text(page, '[data-v="b1_gain"]'), '-6.0 dB');
        assert.equal(await text(page, '[data-v="b1_q"]'), 'Q 5.0', 'other controls follow');
        await page.mouse.up();
        await h.emit('params', { b1_gain: -30 });
        assert.equal(await text(page, '[data-v="b1_gain"]'), '-30.0 dB');
      }));
  });

  describe('numeric entry', () => {
    // [value text, value before, typed, keys that finish, value sent or null, text shown after, box text at start]
    const cases = [
      ['b1_freq', 1500, '2.5k', 'Enter', 2500, '2.5 kHz', '1.5k'],
      ['b1_freq', 225, '  1,2 K ', 'Enter', 1200, '1.2 kHz', '225'],
      ['b1_gain', -10, '12,5', 'Enter', 0, '0.0 dB', '-10'],
      ['b1_gain', -10, 'abc', 'Enter', null, '-10.0 dB', '-10'],
      ['b1_q', 40, '7', 'Escape', null, 'Q 40', '40'],
      ['decay', 0.5, '0.25', 'Tab', 0.25, '× 0.25', '0.50'],
      ['out', 0, '-30', 'Enter', -24, '-24.0 dB', '0'],
    ];
    for (const [id, before, typed, finish, value, shown, start] of cases) {
      it(`"${typed}" then ${finish} into ${id}`, () => withPage({}, async (h, page) => {
        await h.emit('params', { [id]: before });
        const sel = `[data-v="${id}"]`;
        await page.dblclick(sel);
        assert.equal(await page.inputValue(`${sel} input`), start);
        // The box is the active control: "params" leaves it alone while it is open.
        await h.emit('params', { [id]: before / 2 + 1 });
        await page.keyboard.type(typed);
        const sent = await sentAfter(h, () => page.keyboard.press(finish));
        const g = (begin) => ({ name: 'gesture', payload: { id, begin } });
        assert.deepEqual(sent, value === null ? []
          : [g(true), { name: 'setParam', payload: { id, value } }, g(false)]);
        assert.equal(await page.locator(`${sel} input`).count(), 0);
        assert.equal(await text(page, sel), shown);
      }));
    }

    it('stays protected from "params" after a knob is pressed and released while it is open', () =>
      withPage({}, async (h, page) => {
        await page.dblclick('[data-v="b1_gain"]');
        await dragKnob(page, 'out', []);
        assert.equal(await page.locator('[data-v="b1_gain"] input').count(), 1, 'the box is still open');
        await h.emit('params', { b1_gain: -20 });
        const sent = await sentAfter(h, () => page.keyboard.press('Escape'));
        assert.deepEqual(sent, []);
        assert.equal(await text(page, '[data-v="b1_gain"]'), '-10.0 dB');
      }));

    it('keeps its keys to itself and opens only once per value text', () =>
      withPage({}, async (h, page) => {
        await page.evaluate(() => {
          window.__keysSeen = 0;
          document.addEventListener('keydown', () => { window.__keysSeen++; });
        });
        await page.dblclick('#outVal');
        await page.dblclick('#outVal input');
        assert.equal(await page.locator('#outVal input').count(), 1);
        await page.keyboard.type('3');
        await page.keyboard.press('Enter');
        assert.equal(await page.evaluate(() => window.__keysSeen), 0);
        assert.equal(await text(page, '#outVal'), '3.0 dB');
      }));
  });

  describe('touch', () => {
    const g = (id, begin) => ({ name: 'gesture', payload: { id, begin } });

    it('opens one gesture per knob: a second finger on a held knob is ignored', () =>
      withPage({}, async (h, page) => {
        const c = await centre(page, '.knob[data-p="b1_gain"]');
        const f = await fingers(page);
        const sent = await sentAfter(h, async () => {
          await f.down(1, c);
          await f.down(2, { x: c.x + 3, y: c.y + 3 });
          await f.move(2, { x: c.x + 3, y: c.y - 30 });
          await f.up(2);
          // Still held by the first finger: "params" leaves it alone.
          await h.emit('params', { b1_gain: -30 });
          await f.move(1, { x: c.x, y: c.y - 17 });
          await f.up(1);
        });
        assert.deepEqual(sent, [g('b1_gain', true), { name: 'setParam', payload: { id: 'b1_gain', value: -6 } },
                                g('b1_gain', false)]);
        assert.equal(await text(page, '[data-v="b1_gain"]'), '-6.0 dB');
      }));

    it('holds two knobs with two fingers, each ended by its own finger', () =>
      withPage({}, async (h, page) => {
        const gain = await centre(page, '.knob[data-p="b1_gain"]');
        const q = await centre(page, '.knob[data-p="b1_q"]');
        const f = await fingers(page);
        const sent = await sentAfter(h, async () => {
          await f.down(1, gain);
          await f.down(2, q);
          await f.up(1);
          await h.emit('params', { b1_gain: -30, b1_q: 5 });
          await f.up(2);
        });
        assert.deepEqual(sent, [g('b1_gain', true), g('b1_q', true), g('b1_gain', false), g('b1_q', false)]);
        assert.equal(await text(page, '[data-v="b1_gain"]'), '-30.0 dB', 'let go, it follows "params"');
        assert.equal(await text(page, '[data-v="b1_q"]'), 'Q 40', 'still held then');
      }));

    it('drags a node with one finger; a second finger while it is held is ignored', () =>
      withPage({}, async (h, page) => {
        await h.emit('params', { b2_on: 1 });
        const node = await onScreen(page, 225, -10);
        const other = await onScreen(page, 100, -8);
        const to = await onScreen(page, 1000, -20);
        const f = await fingers(page);
        const sent = await sentAfter(h, async () => {
          await f.down(1, node);
          await f.down(2, other);
          await f.move(2, { x: other.x + 40, y: other.y + 40 });
          await f.up(2);
          await f.move(1, to);
          await f.up(1);
        });
        const pair = (begin) => [g('b1_freq', begin), g('b1_gain', begin)];
        assert.deepEqual(sent.slice(0, 2), pair(true));
        assert.deepEqual(sent.slice(-2), pair(false));
        const values = setParams(sent);
        assert.deepEqual(values.map((v) => v.id), ['b1_freq', 'b1_gain']);
        near(values[0].value, 1000, 15, 'frequency under the finger');
        near(values[1].value, -20, 0.2, 'cut under the finger');
        assert.equal(sent.length, 6);
      }));

    // Touch input can report a finger that stays put as a move to the same
    // spot: a knob or node under such a finger keeps its value.
    for (const [what, held, at] of [
      ['a knob', '.knob[data-p="b1_gain"]', (page) => centre(page, '.knob[data-p="b1_gain"]')],
      ['a node', '#scope', (page) => onScreen(page, 233, -11)],
    ]) {
      it(`leaves ${what} alone under a finger that moves to where it already is`, () =>
        withPage({}, async (h, page) => {
          const p = await at(page);
          const f = await fingers(page);
          await page.evaluate(() => document.addEventListener('pointerdown', (e) => { window.__press = e; }, true));
          const sent = await sentAfter(h, async () => {
            await f.down(1, p);
            await page.evaluate((sel) => {
              const { pointerId, clientX, clientY } = window.__press;
              for (let i = 0; i < 3; i++)
                document.querySelector(sel).dispatchEvent(new PointerEvent('pointermove',
                  { pointerId, pointerType: 'touch', clientX, clientY, bubbles: true }));
            }, held);
            await f.up(1);
          });
          assert.deepEqual(setParams(sent), []);
          assert.ok(sent.length >= 2 && sent.every((e) => e.name === 'gesture'), JSON.stringify(sent));
        }));
    }
  });

  describe('buttons and lights', () => {
    it('lights the model and words the status from "params"', () =>
      withPage({}, async (h, page) => {
        const lit = () => page.$$eval('#mMono, #mStereo, #m51', (b) => b.map((x) => x.classList.contains('lit')));
        // A "model" that is not a string is ignored: the model before it stays.
        const cases = [
          ['MONO', [true, false, false], 'mono insert · running'],
          [51, [true, false, false], 'mono insert · running'],
          ['5.1 (LFE THRU)', [false, false, true], '5.1 insert · running'],
          [{ x: 1 }, [false, false, true], '5.1 insert · running'],
          ['', [false, true, false], 'stereo insert · running'],
          ['STEREO', [false, true, false], 'stereo insert · running'],
          ['<b>MONO</b>', [false, false, false], '<b>mono</b> insert · running'],
          [null, [false, false, false], '<b>mono</b> insert · running'],
        ];
        for (const [model, want, status] of cases) {
          await h.emit('params', { model });
          assert.deepEqual(await lit(), want, JSON.stringify(model));
          assert.equal(await text(page, '#insStatus'), status);
        }
        assert.equal(await page.locator('#insStatus *').count(), 0);
        await h.emit('params', { b1_q: 3 });
        assert.equal(await text(page, '#insStatus'), '<b>mono</b> insert · running', 'no "model", no change');
      }));

    it('switches bypass with BYPASS, clears it with ON, and follows "params"', () =>
      withPage({}, async (h, page) => {
        const lit = () => page.$$eval('#pwrBtn, #bypBtn', (b) => b.map((x) => x.classList.contains('lit')));
        assert.deepEqual(await sentAfter(h, () => page.click('#pwrBtn')), []);
        assert.deepEqual(await sentAfter(h, () => page.click('#bypBtn')), [{ name: 'bypass', payload: { on: true } }]);
        assert.deepEqual(await lit(), [false, true]);
        assert.deepEqual(await sentAfter(h, () => page.click('#bypBtn')), [{ name: 'bypass', payload: { on: false } }]);
        await page.click('#bypBtn');
        assert.deepEqual(await sentAfter(h, () => page.click('#pwrBtn')), [{ name: 'bypass', payload: { on: false } }]);
        assert.deepEqual(await lit(), [true, false]);
        await h.emit('params', { bypass: true });
        assert.deepEqual(await lit(), [false, true]);
        await h.emit('params', { b1_q: 20 });
        assert.deepEqual(await lit(), [false, true], 'no "bypass", no change');
      }));

    it('cycles the analyser mode FFT, 64 BAND, ANA OFF and sends nothing', () =>
      withPage({}, async (h, page) => {
        const state = () => page.$eval('#anaBtn', (b) => [b.textContent, b.classList.contains('lit')]);
        assert.deepEqual(await state(), ['FFT', false]);
        const seen = [];
        const sent = await sentAfter(h, async () => {
          for (let i = 0; i < 3; i++) { await page.click('#anaBtn'); seen.push(await state()); }
        });
        assert.deepEqual(seen, [['64 BAND', true], ['ANA OFF', false], ['FFT', true]]);
        assert.deepEqual(sent, []);
      }));

    it('switches bands from their heads and series and width from their buttons, without gestures', () =>
      withPage({}, async (h, page) => {
        const sent = await sentAfter(h, async () => {
          await page.click('#band3 .title');
          await page.click('#band1 .light');
          await page.click('#seriesBtn');
          await page.click('#widthBtn');
          await page.click('#seriesBtn');
        });
        assert.deepEqual(setParams(sent), [{ id: 'b3_on', value: 1 }, { id: 'b1_on', value: 0 },
                                           { id: 'series', value: 1 }, { id: 'width', value: 1 }, { id: 'series', value: 0 }]);
        assert.equal(sent.length, 5);
        assert.deepEqual(await page.$$eval('#bands > .strip', (s) => s.map((x) => x.classList.contains('on'))),
                         [false, false, true, false, false, false]);
        assert.equal(await text(page, '#seriesBtn'), 'OCTAVE');
        assert.equal(await text(page, '#widthBtn'), 'PROP Q');
      }));
  });

  describe('response screen', () => {
    it('drags a node inside frequency and cut gestures, clamped at the edges, and "params" leaves it alone', () =>
      withPage({}, async (h, page) => {
        const from = await onScreen(page, 225, -10);
        const to = await onScreen(page, 1000, -20);
        const b = await page.locator('#scope').boundingBox();
        await page.mouse.move(from.x + 3, from.y - 3);
        const sent = await sentAfter(h, async () => {
          await page.mouse.down();
          await page.mouse.move(to.x, to.y);
          await h.emit('params', { b1_freq: 300, b1_gain: -5, b1_q: 12 });
          await page.mouse.move(b.x + b.width + 40, b.y - 40);
          await page.mouse.move(b.x - 40, b.y + b.height + 40);
          await page.mouse.up();
        });
        const g = (id, begin) => ({ name: 'gesture', payload: { id, begin } });
        assert.deepEqual(sent.slice(0, 2), [g('b1_freq', true), g('b1_gain', true)]);
        assert.deepEqual(sent.slice(-2), [g('b1_freq', false), g('b1_gain', false)]);
        const values = setParams(sent);
        assert.deepEqual(values.map((v) => v.id), ['b1_freq', 'b1_gain', 'b1_freq', 'b1_gain', 'b1_freq', 'b1_gain']);
        near(values[0].value, 1000, 15, 'frequency under the pointer');
        near(values[1].value, -20, 0.2, 'cut under the pointer');
        assert.deepEqual(values.slice(2).map((v) => v.value), [20000, 0, 20, -40]);
        assert.equal(sent.length, 10);
        assert.equal(await text(page, '[data-v="b1_freq"]'), '20.0 Hz', 'the drag, not the echo');
        assert.equal(await text(page, '[data-v="b1_q"]'), 'Q 12');
        // Pressing beside every node starts nothing and keeps the selection.
        const empty = await onScreen(page, 5000, -30);
        assert.deepEqual(await sentAfter(h, () => page.mouse.click(empty.x, empty.y)), []);
      }));

    it('moves the selected band\'s Q with the wheel and the decay with Shift, without gestures', () =>
      withPage({}, async (h, page) => {
        const p = await onScreen(page, 5000, -30);
        await page.mouse.move(p.x, p.y);
        const wheel = (dy, shift) => sentAfter(h, async () => {
          if (shift) await page.keyboard.down('Shift');
          await page.mouse.wheel(0, dy);
          if (shift) await page.keyboard.up('Shift');
        });
        let sent = await wheel(-100, false);
        assert.equal(sent.length, 1);
        assert.equal(sent[0].payload.id, 'b1_q');
        near(sent[0].payload.value, 40 * Math.pow(200, 0.03), 1e-9, 'Q up');
        sent = await wheel(-100, true);
        assert.deepEqual(sent.map((e) => e.payload.id), ['decay']);
        near(sent[0].payload.value, 0.52, 1e-12, 'decay up');
        sent = await wheel(100, true);
        near(sent[0].payload.value, 0.5, 1e-12, 'decay down');
        // The selection follows a band head click, and the wheel works on an off band too.
        await page.click('#band4 .title');
        await page.click('#band4 .title');
        await page.mouse.move(p.x, p.y);
        sent = await wheel(100, false);
        assert.equal(sent[0].payload.id, 'b4_q');
        near(sent[0].payload.value, 30 / Math.pow(200, 0.03), 1e-9, 'Q down');
        assert.equal(await page.evaluate(() => window.scrollY), 0);
      }));

    it('mutes a band by double-clicking its node; the presses each send their gestures', () =>
      withPage({}, async (h, page) => {
        const n = await onScreen(page, 225, -10);
        const sent = await sentAfter(h, () => page.mouse.dblclick(n.x, n.y));
        const pair = (begin) => [{ name: 'gesture', payload: { id: 'b1_freq', begin } },
                                 { name: 'gesture', payload: { id: 'b1_gain', begin } }];
        assert.deepEqual(sent, [...pair(true), ...pair(false), ...pair(true), ...pair(false),
                                { name: 'setParam', payload: { id: 'b1_on', value: 0 } }]);
        const c = await nextFrame(h);
        assert.deepEqual(discs(c, '#e9a63f'), [], 'no nodes');
        assert.equal(texts(c).includes(TIP), false, 'no tooltip');
        assert.equal(await page.$eval('#band1', (s) => s.classList.contains('on')), false);
        // A muted band has no node to hit: a second double-click does nothing.
        assert.deepEqual(setParams(await sentAfter(h, () => page.mouse.dblclick(n.x, n.y))), []);
      }));

    it('draws the grid labels, the tooltip of the selected band and the idle note', () =>
      withPage({}, async (h, page) => {
        let c = await nextFrame(h);
        assert.deepEqual(texts(c), ['30', '50', '100', '200', '300', '500', '1k', '2k', '3k', '5k', '10k', '20k',
                                    '6dB', '0dB', '-6dB', '-12dB', '-18dB', '-24dB', '-30dB', '-36dB', '-42dB',
                                    '1', TIP, 'analyzer idle — press INPUT to go live']);
        await h.emit('params', { b2_on: 1, b1_freq: 1500, b1_gain: -3.25, b1_q: 4.56, decay: 0.333 });
        c = await nextFrame(h);
        assert.ok(texts(c).includes('1.50 kHz  -3.3 dB  Q 4.6  ×0.33'));
        assert.ok(texts(c).includes('2'), 'band 2 numbered on its node');
        // Clicking band 2's node selects it: its tooltip replaces band 1's.
        const n = await onScreen(page, 100, -8);
        await page.mouse.click(n.x, n.y);
        c = await nextFrame(h);
        assert.ok(texts(c).includes('100 Hz  -8.0 dB  Q 30.0  ×0.33'));
        assert.equal(texts(c).filter((t) => t.includes(' Hz  ')).length, 1);
        // A node in the top left corner keeps its tooltip 4 device pixels inside.
        await h.emit('params', { b2_freq: 20, b2_gain: 5 });
        c = await nextFrame(h);
        const tip = c.ops.find((o) => o.op === 'text' && o.text.startsWith('20 Hz'));
        assert.deepEqual([tip.x, tip.y], [4 + 7, 4 + 13.5]);
        await h.emit('spectrum', { bins: [], live: true });
        c = await nextFrame(h);
        assert.equal(texts(c).some((t) => t.startsWith('analyzer idle')), false);
      }));

    it('draws a flat total and nothing else with every band off', () =>
      withPage({}, async (h, page) => {
        await h.emit('params', { b1_on: 0 });
        const c = await nextFrame(h);
        const [H] = [c.size[1]];
        const total = strokes(c, TOTAL);
        assert.equal(total.length, 1);
        assert.equal(total[0].path.length, 340);
        assert.ok(total[0].path.every(([, y]) => Math.abs(y - yOf(0, H)) < 1e-9));
        assert.equal(c.ops.filter((o) => o.op === 'fill' && o.path.length === 1).length, 0, 'no nodes');
        assert.equal(texts(c).filter((t) => t.includes(' dB  Q ')).length, 0, 'no tooltip');
      }));

    it('puts nodes on the harmonics below 20 kHz and leaves the rest out', async () => {
      const cases = [
        { name: 'harmonic series at 5 kHz', params: { series: 1, b1_freq: 5000 }, hz: [5000, 10000, 15000, 20000] },
        { name: 'octave series at 2 kHz', params: { b1_freq: 2000 }, hz: [2000, 4000, 8000, 16000] },
        // 22.4 kHz is still in the curve (below 23.52 kHz) but has no node.
        { name: 'octave series at 1400 Hz', params: { b1_freq: 1400 }, hz: [1400, 2800, 5600, 11200] },
        { name: 'defaults', params: {}, hz: [225, 450, 900, 1800, 3600] },
      ];
      await withPage({}, async (h) => {
        for (const cse of cases) {
          await h.emit('params', { series: 0, b1_freq: 225, ...cse.params });
          const c = await nextFrame(h);
          const [W, H] = c.size;
          const nodes = discs(c, '#e9a63f');
          assert.deepEqual(nodes.map(([x]) => Math.round(20 * Math.pow(1000, x / W))), cse.hz, cse.name);
          assert.deepEqual(nodes.map(([, , r]) => r), [8, 4.5, 4.5, 4.5, 4.5].slice(0, cse.hz.length));
          nodes.forEach(([, y], k) => near(y, yOf(-10 * Math.pow(0.5, k), H), 1e-9, `${cse.name} node ${k}`));
        }
      });
    });

    it('draws the spectrum as a filled curve or as 64 bars, only while it is live', () =>
      withPage({ clock: true }, async (h, page) => {
        // The spectrum is drawn on 50 ms steps: each look comes once a step has
        // surely passed on the page's clock, not after two frames of a real one.
        const drawn = async () => { await h.run(100); return h.canvas('scope'); };
        const bins = Array.from({ length: 256 }, (_, i) => i * 3);
        await h.emit('spectrum', { bins, live: true });
        let c = await drawn();
        const [W, H] = c.size;
        const shape = c.ops.find((o) => o.op === 'fill' && o.style === 'gradient');
        assert.equal(shape.path.length, 258);
        assert.deepEqual(shape.path[0], [0, H]);
        assert.deepEqual(shape.path[257], [W, H]);
        shape.path.slice(1, 257).forEach(([x, y], i) => {
          near(x, i / 256 * W, 1e-9, `x ${i}`);
          near(y, H - i * 3 / 1000 * H * 0.94, 1e-9, `y ${i}`);
        });
        // A shorter list replaces only its own bins.
        await h.emit('spectrum', { bins: [1000, 'x'], live: true });
        c = await drawn();
        const again = c.ops.find((o) => o.op === 'fill' && o.style === 'gradient').path;
        assert.deepEqual(again.slice(1, 4).map(([, y]) => y), [H - H * 0.94, H, H - 6 / 1000 * H * 0.94]);
        await page.click('#anaBtn');
        c = await drawn();
        const bars = c.ops.filter((o) => o.op === 'fillRect' && o.style === 'gradient');
        assert.equal(bars.length, 64);
        // Bar j stands for the largest of bins 4j to 4j + 3.
        near(bars[0].rect[3], H * 0.94, 1e-9, 'bar 0');
        near(bars[1].rect[3], 21 / 1000 * H * 0.94, 1e-9, 'bar 1');
        near(bars[0].rect[0], 2, 1e-9, 'bar 0 starts 2 px in');
        near(bars[0].rect[2], W / 64 - 4, 1e-9, 'bar width');
        await h.emit('spectrum', { bins, live: false });
        c = await drawn();
        assert.equal(c.ops.some((o) => o.style === 'gradient'), false, 'nothing while not live');
        await page.click('#anaBtn');
        await h.emit('spectrum', { bins, live: true });
        c = await drawn();
        assert.equal(c.ops.some((o) => o.style === 'gradient'), false, 'nothing in ANA OFF');
      }));

    it('redraws only for a payload or an input, and lets the peak caps fall by 0.006 per 1/60 s on 50 ms steps', () =>
      withPage({ clock: true }, async (h, page) => {
        const frames = async () => (await h.canvas('scope')).frames;
        await h.run(200);
        const idle = await frames();
        assert.ok(idle >= 1);
        await h.run(5000);
        assert.equal(await frames(), idle, 'no frames while nothing changes');
        await h.emit('params', { b1_q: 12 });
        await h.emit('spectrum', { bins: [], live: false });
        await h.run(100);
        assert.equal(await frames(), idle + 1, 'one frame for what came in together');
        await h.emit('params', { b1_q: 12 });
        await h.run(100);
        assert.equal(await frames(), idle + 1, 'a value that did not change draws nothing');

        await page.click('#anaBtn');
        await recordFrameTimes(page);
        await h.emit('spectrum', { bins: Array(256).fill(1000), live: true });
        await h.run(50);
        await h.emit('spectrum', { bins: Array(256).fill(0), live: true });
        const start = await frames();
        await h.run(16 * 20);
        const c = await h.canvas('scope');
        const H = c.size[1];
        const caps = c.ops.filter((o) => o.op === 'fillRect' && o.rect[3] === 3);
        assert.equal(caps.length, 64);
        // Counted from the frame that drew the full bars, whatever the frames between.
        const times = await frameTimes(page);
        const fallen = (1 - (H - caps[0].rect[1] - 3) / (H * 0.94)) / 0.006;
        near(fallen, (times[times.length - 1] - times[0]) / (1000 / 60), 1e-6, 'one step per 1/60 s since the full bars');
        await h.run(4000);
        const settled = await frames();
        const falling = (await frameTimes(page)).slice(1);
        for (let i = 1; i < falling.length; i++)
          assert.ok(falling[i] - falling[i - 1] >= 50, `frames ${falling[i - 1]} and ${falling[i]} ms: under 50 ms apart`);
        assert.ok(settled - start <= Math.ceil(1 / 0.36 * 20) + 1, `the caps stop once they are gone (${settled - start} frames)`);
        assert.equal((await h.canvas('scope')).ops.filter((o) => o.op === 'fillRect').length, 0);
        await h.run(3000);
        assert.equal(await frames(), settled);
      }));

    it('holds spectrum values above 1000 at the top of the screen, and their caps come down', () =>
      withPage({ clock: true }, async (h, page) => {
        const frames = async () => (await h.canvas('scope')).frames;
        const bins = [1e9, ...Array(255).fill(0)];
        await h.run(200);
        await h.emit('spectrum', { bins, live: true });
        await h.run(100);
        let c = await h.canvas('scope');
        const H = c.size[1];
        const shape = c.ops.find((o) => o.op === 'fill' && o.style === 'gradient').path;
        near(shape[1][1], H * (1 - 0.94), 1e-9, 'the filled curve at its top');

        await page.click('#anaBtn');
        await h.emit('spectrum', { bins, live: true });
        await h.run(100);
        c = await h.canvas('scope');
        near(c.ops.find((o) => o.op === 'fillRect' && o.style === 'gradient').rect[3], H * 0.94, 1e-9, 'the bar at its top');
        await h.emit('spectrum', { bins: Array(256).fill(0), live: true });
        await h.run(3000);
        const settled = await frames();
        await h.run(3000);
        assert.equal(await frames(), settled, 'no frames once the cap is down');
      }));

    // In 64 BAND the levels also fall back now and then, so that the peak caps
    // fall between the payloads: they move on the same steps.
    const MODES = [
      { mode: 'FFT', clicks: 0, top: (c) => c.ops.find((o) => o.op === 'fill' && o.style === 'gradient').path[1][1] },
      { mode: '64 BAND', clicks: 1, top: (c) => c.ops.find((o) => o.op === 'fillRect' && o.style === 'gradient').rect[1] },
    ];
    for (const { mode, clicks, top } of MODES) {
      it(`draws a moving spectrum at most every 50 ms in ${mode}, each frame with the newest values, and none it does not show`, () =>
        withPage({ clock: true }, async (h, page) => {
          const frames = async () => (await h.canvas('scope')).frames;
          for (let i = 0; i < clicks; i++) await page.click('#anaBtn');
          await h.run(200);
          // A second of payloads 33 ms apart, each a new level.
          const start = await frames();
          for (let i = 1; i <= 30; i++) {
            await h.emit('spectrum', { bins: Array(256).fill(i % 3 === 0 ? 10 * i : 5 * i), live: true });
            await h.run(33);
          }
          const drawn = (await frames()) - start;
          assert.ok(drawn >= 12 && drawn <= 21, `${drawn} frames for 30 payloads`);
          await h.run(100);
          const c = await h.canvas('scope');
          near(top(c), c.size[1] * (1 - 0.3 * 0.94), 1e-9, 'the last payload is drawn');

          // An input is drawn in the next frame, however soon after a spectrum,
          // and with it a spectrum that was waiting.
          await h.emit('spectrum', { bins: Array(256).fill(500), live: true });
          await h.run(20);
          await h.emit('spectrum', { bins: Array(256).fill(600), live: true });
          await h.run(5);
          const before = await frames();
          await h.emit('params', { b1_q: 7 });
          await h.run(17);
          assert.equal(await frames(), before + 1);
          near(top(await h.canvas('scope')), c.size[1] * (1 - 0.6 * 0.94), 1e-9, 'the waiting spectrum is drawn');
          await h.run(100);
          assert.equal(await frames(), before + 1, 'and not again');

          // ANA OFF: live payloads change nothing on the screen.
          for (let i = clicks; i < 2; i++) await page.click('#anaBtn');
          await h.run(100);
          const off = await frames();
          for (let i = 0; i < 10; i++) {
            await h.emit('spectrum', { bins: Array(256).fill(20 * i), live: true });
            await h.run(33);
          }
          assert.equal(await frames(), off);
          await h.emit('spectrum', { bins: [], live: false });
          await h.run(100);
          assert.ok(texts(await h.canvas('scope')).some((t) => t.startsWith('analyzer idle')), 'going idle shows the note');
        }));
    }

    it('draws the processor\'s response at the grid frequencies, within 0.05 dB', async () => {
      const fixture = JSON.parse(fs.readFileSync(path.join(REPO, 'tests/jw8/screen-curves.json'), 'utf8'));
      assert.equal(fixture.rate, 48000);
      await withPage({}, async (h) => {
        for (const cse of fixture.cases) {
          await h.emit('params', { ...cse.params, model: 'MONO', bypass: false });
          const c = await nextFrame(h);
          const [W, H] = c.size;
          const total = strokes(c, TOTAL);
          assert.equal(total.length, 1, cse.name);
          assert.equal(total[0].path.length, fixture.hz.length);
          let worst = 0;
          total[0].path.forEach(([x, y], i) => {
            near(20 * Math.pow(1000, x / W) / fixture.hz[i], 1, 1e-6, `${cse.name}: grid point ${i}`);
            const db = 6 - y / H * 48;
            near(db, cse.db[i], 0.05, `${cse.name} at ${fixture.hz[i]} Hz`);
            worst = Math.max(worst, Math.abs(db - cse.db[i]));
          });
          assert.ok(Math.min(...cse.db) < -5, `${cse.name} cuts somewhere`);
        }
      });
    });

    it('draws sharp at a device pixel ratio of 2: twice the pixels, widths, radii and text, and hits nodes alike', async () => {
      const viewport = { width: 1300, height: 650 };
      const drawn = async (scale) => {
        let c;
        const h = await openPage(browser, 'jw8', { canvas: true, viewport, scale });
        try {
          await h.emit('params', { b2_on: 1 });
          c = await nextFrame(h);
          // Pressing band 2's node (at 100 Hz, -8 dB) selects it and starts its drag.
          const n = await onScreen(h.page, 100, -8);
          const sent = await sentAfter(h, () => h.page.mouse.click(n.x, n.y));
          assert.deepEqual(sent.map((e) => e.payload.id), ['b2_freq', 'b2_gain', 'b2_freq', 'b2_gain'], `scale ${scale}`);
          h.assertClean();
        } finally {
          await h.close();
        }
        return c;
      };
      const one = await drawn(1), two = await drawn(2);
      assert.deepEqual(two.size, one.size.map((v) => 2 * v));
      const total = (c) => strokes(c, TOTAL)[0];
      assert.equal(total(two).width, 2 * total(one).width);
      total(two).path.forEach(([x, y], i) => {
        near(x, 2 * total(one).path[i][0], 1e-9, `total x ${i}`);
        near(y, 2 * total(one).path[i][1], 1e-9, `total y ${i}`);
      });
      for (const colour of ['#e9a63f', '#4fc3f7'])
        assert.deepEqual(discs(two, colour), discs(one, colour).map((d) => d.map((v) => 2 * v)), `${colour} nodes`);
      const label = (c, t) => c.ops.find((o) => o.op === 'text' && o.text === t);
      for (const t of ['1k', '-12dB', '1']) {
        assert.deepEqual([label(two, t).x, label(two, t).y], [2 * label(one, t).x, 2 * label(one, t).y], t);
        assert.equal(parseFloat(/(\d+(\.\d+)?)px/.exec(label(two, t).font)[1]),
                     2 * parseFloat(/(\d+(\.\d+)?)px/.exec(label(one, t).font)[1]), `${t} font`);
      }
    });

    it('fades the total while bypassed', () =>
      withPage({}, async (h, page) => {
        await page.click('#bypBtn');
        const c = await nextFrame(h);
        assert.equal(strokes(c, TOTAL).length, 0);
        assert.equal(strokes(c, 'rgba(239, 232, 213, 0.35)').length, 1);
      }));
  });

  describe('ambience', () => {
    // Where the page starts against the wave: the timer 245 ms past a whole
    // step lay either side of the swing's middle level, 482 ms of 6 s.
    for (const offset of [0, 245]) {
      it(`takes every level of the swing, whatever time the page starts at (${offset} ms past a step)`, () =>
        withPage({ clock: true, init: startedAt(offset) }, async (h) => {
          assert.deepEqual(await opacitiesOver(h, '.glow.t'), [0.28, 0.42, 0.56, 0.71, 0.85], 'levels in a swing');
        }));
    }

    it('lights up within 60 px of the faceplate and breathes there; its lines swing always, in steps, stopping only while hidden', () =>
      withPage({ clock: true }, async (h, page) => {
        const state = () => page.evaluate(() => {
          const amb = document.getElementById('amb');
          const [top, bottom] = [...document.querySelectorAll('.glow')].map((g) => Number(getComputedStyle(g).opacity));
          // The breathing's brightness: the big glow's colour is the gold (233, 166, 63) times it.
          const g1 = amb.style.getPropertyValue('--g1');
          const glow = g1 ? Number(g1.match(/\d+/g)[1]) / 166 : 1;
          return { on: amb.classList.contains('on'), top, bottom, glow: Number(glow.toFixed(3)) };
        });
        /** Samples every 250 ms for `ms`; each sample's lines lie in opposite phase. */
        const watch = async (ms) => {
          const seen = [];
          for (let t = 0; t < ms; t += 250) {
            await h.run(250);
            const s = await state();
            near(s.top + s.bottom, 1.13, 0.002, 'the lines swing in opposite phase');
            seen.push(s);
          }
          return { tops: new Set(seen.map((s) => s.top)), glows: new Set(seen.map((s) => s.glow)),
                   steps: seen.filter((s, i) => i > 0 && s.top !== seen[i - 1].top).length, last: seen[seen.length - 1] };
        };
        await h.run(100);
        // The pointer has not come near: the light is out, the lines swing.
        let w = await watch(6000);
        assert.equal(w.last.on, false);
        assert.equal(w.tops.size, 5, `five levels of the lines: ${[...w.tops]}`);
        assert.ok(w.steps <= 9, `${w.steps} steps in a swing`);

        const b = await page.locator('#root').boundingBox();
        for (const [dy, lit] of [[-20, true], [50, true], [75, false]]) {
          await page.mouse.move(b.x + b.width / 2, b.y + b.height + dy);
          await h.run(1000);
          assert.equal((await state()).on, lit, `${dy} px below the bottom edge`);
          w = await watch(5500);
          assert.ok(w.tops.size >= 4, `the lines move (${dy} px)`);
          const glows = [...w.glows];
          if (lit) {
            // From full brightness to 1.3 times it over a breath.
            near(Math.min(...glows), 1, 0.004, 'the light at its dimmest');
            near(Math.max(...glows), 1.3, 0.004, 'the light at its brightest');
            // Three levels, half the breath apart, and nothing between them.
            assert.equal(glows.length, 3, `the light breathes in steps (${glows})`);
            for (const g of glows) near((g - 1) / 0.3 * 2, Math.round((g - 1) / 0.3 * 2), 0.05, `${g} is one of three levels`);
          } else {
            assert.deepEqual(glows, [1], 'an unlit light holds still');
          }
        }

        // A hidden page stops the swing; shown again, it goes on.
        const hide = (hidden) => page.evaluate((v) => {
          if (v) Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
          else delete document.hidden;
          document.dispatchEvent(new Event('visibilitychange'));
        }, hidden);
        await hide(true);
        w = await watch(6000);
        assert.equal(w.tops.size, 1, 'still while hidden');
        await hide(false);
        w = await watch(3000);
        assert.ok(w.tops.size >= 3, 'moving again once shown');

        // Nothing runs at the frame rate: the screen asks for no frame.
        const frames = (await h.canvas('scope')).frames;
        await h.run(3000);
        assert.equal((await h.canvas('scope')).frames, frames);
      }));
  });

  describe('ambience light', () => {
    // Frames 16 ms apart, as a display gives them, and 50 ms apart, as a slow
    // paint gives them: each of those moves the light as three frames would.
    const spacings = [
      ['a frame every 16 ms', 16, [1, 1, 1, 1, 1, 1, 1, 1, 1, 1]],
      ['a frame every 50 ms', 50, [1, 3, 3, 3, 3, 3]],
    ];
    for (const [name, ms, counts] of spacings) {
      it(`is two glows in a 720 x 430 box on the light, which moves 7 % of the remaining distance a display frame, written with two decimals, and then asks for no frame (${name})`, () =>
        withPage({ clock: true }, async (h, page) => {
          await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1);
          await h.run(100);
          if (ms !== 16) await page.evaluate((d) => { window.requestAnimationFrame = (cb) => setTimeout(() => cb(performance.now()), d); }, ms);
          const light = () => page.evaluate(() => {
            const a = document.getElementById('amb');
            const box = getComputedStyle(a, '::before');
            return { on: a.classList.contains('on'), x: a.style.getPropertyValue('--lx'), y: a.style.getPropertyValue('--ly'),
                     box: [box.width, box.height, box.marginLeft, box.marginTop] };
          });
          const b = await page.locator('#root').boundingBox();
          const inPercent = (p) => ({ x: (p.x - b.x) / b.width * 100, y: (p.y - b.y) / b.height * 100 });
          const written = (v) => `${v.toFixed(2)}%`;
          const from = { x: Math.round(b.x + b.width * 0.2), y: Math.round(b.y + b.height * 0.7) };
          const to = { x: Math.round(b.x + b.width * 0.75), y: Math.round(b.y + b.height * 0.3) };
          await page.mouse.move(from.x, from.y);
          await h.run(2 * ms);
          const start = inPercent(from);
          assert.deepEqual(await light(), { on: true, x: written(start.x), y: written(start.y), box: ['720px', '430px', '-360px', '-215px'] },
                           'a jump on the first frame, the glows centred on it');
          await page.mouse.move(to.x, to.y);
          const target = inPercent(to);
          let { x, y } = start;
          for (const [frame, n] of counts.entries()) {
            await h.run(ms);
            const share = 1 - 0.93 ** n;
            x += (target.x - x) * share;
            y += (target.y - y) * share;
            const l = await light();
            near(parseFloat(l.x), x, 0.011, `x at frame ${frame + 1}`);
            near(parseFloat(l.y), y, 0.011, `y at frame ${frame + 1}`);
          }
          // Once there, it runs no more frames.
          await h.run(5000);
          assert.equal(await h.framesAskedIn(1000), 0);
        }));
    }
  });

  describe('shadows', () => {
    const PARTS = '#root, .screw, .panel, .btn, .light, .knob, .kcap, .glow';
    // The parts' blurred shadows as box shadows, as the page had them before it
    // drew them into images, and no shadows at all.
    const REAL = `${PARTS}{border-image:none!important}`
      + '#root{box-shadow:0 0 24px rgba(233,166,63,.12)!important}'
      + '.screw{box-shadow:0 0 0 1px #15181c,0 2px 3px rgba(0,0,0,.7)!important}'
      + '.panel{box-shadow:0 2px 6px rgba(0,0,0,.45),inset 0 1px 0 rgba(255,255,255,.04)!important}'
      + '.btn{box-shadow:inset 0 1px 0 rgba(255,255,255,.06),0 2px 3px rgba(0,0,0,.5)!important}'
      + '.strip .light{box-shadow:inset 0 1px 2px rgba(0,0,0,.7)!important}'
      + '.strip.on .light{box-shadow:0 0 8px var(--bc)!important}'
      + '.knob{box-shadow:0 2px 5px rgba(0,0,0,.6)!important}'
      + '.kcap{box-shadow:0 2px 4px rgba(0,0,0,.7),inset 0 1px 0 rgba(255,255,255,.1)!important}'
      + '.glow{box-shadow:0 0 3px var(--gold)!important}';
    const BARE = `${PARTS}{border-image:none!important;box-shadow:none!important}`;
    // A light page, faceplate, panels, knobs and lights under the parts, on
    // which their dark shadows show as well as their glows.
    const BACKDROP = 'html,body,#root,.rail,.panel,.knob,.light{background:#b4b8be!important}';
    // The sunk look of the lights of the bands switched off is an inset shadow,
    // which lies within 3 px of their edge, where compareShadows compares no
    // part without a border: compared again as parts 3 px larger all round,
    // whose edge lies outside them.
    const sunk = (page) => shadowedParts(page, '.strip:not(.on) .light', { inset: true })
      .then((parts) => parts.map((p) => ({ ...p, left: p.left - 3, right: p.right + 3, top: p.top - 3, bottom: p.bottom + 3,
                                         radius: p.radius + 3 })));
    // As the page starts (ON, MONITOR and STEREO lit, band 1 on), and with each
    // of those put out and others lit: a lit button has another border, a band
    // switched on a glowing light where one switched off has a sunk one.
    const STATES = [
      ['as it starts', async () => {}, ['pwrBtn', 'MONITOR', 'mStereo', 'band1']],
      ['lit otherwise', async (h, page) => {
        await h.emit('params', { bypass: true, model: '5.1', b1_on: 0, b2_on: 1, b5_on: 1 });
        await page.$eval('#anaBtn', (b) => b.click());
      }, ['bypBtn', 'MONITOR', 'anaBtn', 'm51', 'band2', 'band5']],
    ];
    const lit = (page) => page.$$eval('.btn.lit, .strip.on', (all) => all.map((e) => e.id || e.textContent));
    // The faceplate at its own size, where a CSS px is a pixel of the images
    // and of the screenshots, on both backdrops; and scaled to the harness's
    // window (1.25 times), where the engine resamples the images' pieces at
    // fractions of a pixel and a line drawn in them (a border, a screw's ring)
    // is softer than the engine's own by up to 13 levels as the page is: there
    // the images are checked to lie where the shadows and borders are.
    const SIZES = [
      { viewport: { width: 1300, height: 800 }, backdrop: true, shadow: 5 },
      { viewport: { width: 1620, height: 940 }, backdrop: false, shadow: 16 },
    ];
    for (const { viewport, backdrop, shadow } of SIZES) {
      it(`draws the parts' blurred shadows, outer and inset, into images, as the box shadows they stand for would look (${viewport.width} x ${viewport.height})`, () =>
        // The clock stands still: the lines' swing and the light hold their looks between the screenshots.
        withPage({ clock: true, viewport }, async (h, page) => {
          await h.run(100);
          await page.evaluate(() => Promise.all([document.fonts.ready, ...[...document.images].map((i) =>
            (i.complete ? null : new Promise((done) => { i.onload = i.onerror = done; })))]));
          for (const [state, act, shown] of STATES) {
            await act(h, page);
            await h.run(100);
            assert.deepEqual(await lit(page), shown, state);
            const parts = await shadowedParts(page, PARTS, { inset: true });
            assert.deepEqual(parts.filter((p) => p.blurred || !p.image).map((p) => p.name), [], `${state}: blurred by the engine`);
            // Out as far as the faceplate's glow reaches (24 px of blur).
            const reach = { outside: 40 };
            const compared = [];
            if (backdrop) {
              const styles = { real: REAL, bare: BARE, backdrop: BACKDROP };
              const light = await compareShadows(page, parts, { ...styles, ...reach });
              assert.ok(light.shadow.worst <= shadow, `${state}: largest difference in the shadows ${light.shadow.worst}, ${light.shadow.where}`);
              const inset = await compareShadows(page, await sunk(page), { ...styles, outside: 0, inside: 12 });
              assert.ok(inset.shadow.worst <= shadow, `${state}: largest difference in the lights' inset shadows ${inset.shadow.worst}, ${inset.shadow.where}`);
              compared.push(light, inset);
            }
            const own = await compareShadows(page, parts, { real: REAL, bare: BARE, ...reach });
            assert.ok(own.shadow.worst <= shadow, `${state}: largest difference in the shadows as the page is ${own.shadow.worst}, ${own.shadow.where}`);
            assert.ok(own.edge.worst <= 36, `${state}: largest difference on the borders ${own.edge.worst}, ${own.edge.where}`);
            compared.push(own);
            for (const c of compared)
              assert.ok(c.shadowed > c.places / 16, `${state}: the places compared lie in the shadows (${c.shadowed} of ${c.places})`);
          }
        }));
    }
  });

  describe('preview mode', () => {
    it('runs without the bridge: edits its own values, sends nothing, raises nothing', () =>
      withPage({ bridge: false }, async (h, page) => {
        await h.frames(3);
        assert.equal(await page.evaluate(() => typeof window.__JUCE__), 'undefined');
        await dragKnob(page, 'out', [34]);
        assert.equal(await text(page, '#outVal'), '7.2 dB');
        await page.click('#bypBtn');
        await page.click('#anaBtn');
        assert.equal(await page.$eval('#bypBtn', (b) => b.classList.contains('lit')), true);
        await h.frames(2);
        const c = await h.canvas('scope');
        assert.ok(c.ops.some((o) => o.op === 'text' && o.text === '225 Hz  -10.0 dB  Q 40.0  ×0.50'));
      }));
  });
});
