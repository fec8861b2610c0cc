import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { compareShadows, launch, openPage, shadowedParts } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

// Opens the latency matcher page with its canvas recorded; `run` gets the harness and the
// page, and the test then checks that the page raised no error and requested nothing
// outside its provider.
async function withPage(options, run) {
  const h = await openPage(browser, 'pd9', { canvas: true, ...options });
  try {
    await run(h, h.page);
    h.assertClean();
  } finally {
    await h.close();
  }
}

const STATE = (over = {}) => ({
  mode: 0, role: 0, group: 0, track: true, pol: false, punch: false, swap: false, trim: 0,
  lag: 0, applied: 0, corr: 0, lastHit: -90, avgHit: -24, linked: false, mono: false,
  pk1: 0, pk2: 0, srate: 48000, ...over,
});

const text = (page, sel) => page.locator(sel).first().textContent();
const sentAfter = async (h, act) => { await h.clearSent(); await act(); return h.sent(); };
const setParams = (sent) => sent.filter((e) => e.name === 'setParam').map((e) => e.payload);
const near = (a, b, tol, what) => assert.ok(Math.abs(a - b) <= tol, `${what}: ${a} is not within ${tol} of ${b}`);

/** Sends "state" and returns the frame the page draws for it. */
async function drawn(h, payload) {
  if (payload !== undefined) await h.emit('state', payload);
  await h.frames(2);
  return h.canvas('scope');
}
const texts = (frame) => frame.ops.filter((o) => o.op === 'text');
// The canvas writes weight 700 as "bold".
const weight = (font) => font.split(' ')[0].replace('bold', '700');
const textAt = (frame, y, x = 1375) => texts(frame).filter((o) => o.y === y && o.x === x).map((o) => o.text);

/** The RGBA bytes of a screenshot of `clip`, decoded in a blank page of their own. */
async function pixels(page, clip) {
  const png = await page.screenshot({ clip });
  const decoder = await browser.context.newPage();
  try {
    return await decoder.evaluate(async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const image = await createImageBitmap(new Blob([bytes], { type: 'image/png' }),
                                            { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
      const canvas = new OffscreenCanvas(image.width, image.height);
      const ctx = canvas.getContext('2d');
      ctx.drawImage(image, 0, 0);
      return Array.from(ctx.getImageData(0, 0, image.width, image.height).data);
    }, png.toString('base64'));
  } finally {
    await decoder.close();
  }
}

/** Clicks the canvas at a point of its 1760 x 560 drawing surface. */
async function clickCanvas(page, x, y) {
  const b = await page.locator('#scope').boundingBox();
  await page.mouse.click(b.x + x / 1760 * b.width, b.y + y / 560 * b.height);
}
// Label centres under the meters: first label 24 below the box's bottom (470), the second 23 further.
const LABEL = { meter1: 1390, meter2: 1490, first: 494 - 4, second: 517 - 4 };

describe('latency matcher page', { concurrency: 4 }, () => {
  describe('start-up', () => {
    it('listens for "state", sends nothing, and shows its defaults with "\u2014" for the link and the last hit', () =>
      withPage({}, async (h, page) => {
        const frame = await drawn(h);
        const log = await h.log();
        assert.deepEqual(log.filter((e) => e.op === 'listen').map((e) => e.name), ['state']);
        assert.deepEqual(await h.sent(), []);
        assert.equal(await page.title(), 'PD-9');
        assert.equal(await text(page, '#link'), '\u2014');
        assert.equal(await text(page, '#trimVal'), '0');
        assert.equal(await page.isVisible('#role'), false);
        assert.equal(await page.isVisible('#group'), false);
        assert.deepEqual(await page.$$eval('#group option', (o) => o.map((x) => [x.value, x.textContent])),
                         [...Array(8).keys()].map((i) => [String(i), `GROUP ${i + 1}`]));
        assert.deepEqual(frame.size, [1760, 560]);
        assert.deepEqual(textAt(frame, 52), ['DELAY']);
        assert.deepEqual(textAt(frame, 100), ['0.00 ms']);
        assert.deepEqual(textAt(frame, 126), ['0 smp \u2248 0 cm \u00b7 tracking']);
        assert.deepEqual(textAt(frame, 146), []);
        assert.deepEqual(textAt(frame, 314), ['last hit \u2014 \u00b7 avg -24.0 dB']);
        assert.deepEqual(textAt(frame, 18, 20), ['\u25ac CH1 \u00b7 BD IN']);
        assert.deepEqual(textAt(frame, 18, 204), ['\u25ac CH2 \u00b7 BD OUT']);
        assert.ok(texts(frame).some((o) => o.text === 'waiting for a hit\u2026'));
        assert.equal(frame.ops.filter((o) => o.op === 'stroke' && o.path.length > 100).length, 0, 'no trace');
      }));

    it('shows the images and hides their stand-ins; a failing image leaves the drawn medallion and the model text', async () => {
      const cases = [
        { respond: undefined, images: 2, stand: false },
        { respond: (key) => !key.startsWith('logo'), images: 0, stand: true },
      ];
      for (const c of cases) {
        await withPage({ respond: c.respond }, async (h, page) => {
          await page.waitForFunction((n) => document.querySelectorAll('.plate img').length === n
            && [...document.querySelectorAll('.plate img')].every((i) => i.complete), c.images);
          for (const sel of ['.medal', '.model', '.plabel']) assert.equal(await page.isVisible(sel), c.stand, sel);
          h.errors.splice(0, h.errors.length, ...h.errors.filter((e) => !/404/.test(e)));
        });
      }
    });
  });

  describe('readouts', () => {
    it('gives the delay in ms and samples with the distance at 34.3 cm per ms, halves rounding up', () =>
      withPage({}, async (h) => {
        const cases = [
          { s: { lag: 48 }, ms: '1.00 ms', line: '48 smp \u2248 34 cm \u00b7 tracking' },
          { s: { lag: -96, srate: 96000, track: false }, ms: '-1.00 ms', line: '-96 smp \u2248 34 cm \u00b7 frozen' },
          { s: { lag: 22.5 }, ms: '0.47 ms', line: '23 smp \u2248 16 cm \u00b7 tracking' },
          { s: { lag: -0.001 }, ms: '0.00 ms', line: '0 smp \u2248 0 cm \u00b7 tracking' },
          { s: { lag: 600, srate: 44100 }, ms: '13.61 ms', line: '600 smp \u2248 467 cm \u00b7 tracking' },
        ];
        for (const c of cases) {
          const frame = await drawn(h, STATE(c.s));
          assert.deepEqual(textAt(frame, 100), [c.ms], JSON.stringify(c.s));
          assert.deepEqual(textAt(frame, 126), [c.line], JSON.stringify(c.s));
        }
        const mono = await drawn(h, STATE({ mono: true, applied: 12 }));
        assert.deepEqual(textAt(mono, 146), ['this channel: +12 smp']);
      }));

    it('grows the correlation bar from the centre and warns of a negative peak only with polarity off', () =>
      withPage({}, async (h) => {
        const bar = (frame) => frame.ops.filter((o) => o.op === 'fillRect' && (o.style === '#e05a4e' || o.style === '#7ec97e'));
        const warning = '\u26a0 negative peak \u2014 try \u00d8 POLARITY';
        const cases = [
          { s: { corr: -0.5 }, bar: [{ style: '#e05a4e', rect: [1432.5, 199, 57.5, 16] }], value: '-0.50', warn: true },
          { s: { corr: -0.5, pol: true }, bar: [{ style: '#e05a4e', rect: [1432.5, 199, 57.5, 16] }], value: '-0.50', warn: false },
          { s: { corr: -0.3 }, bar: [{ style: '#e05a4e', rect: [1455.5, 199, 34.5, 16] }], value: '-0.30', warn: false },
          { s: { corr: 0.8 }, bar: [{ style: '#7ec97e', rect: [1490, 199, 92, 16] }], value: '0.80', warn: false },
          { s: { corr: 0 }, bar: [], value: '0.00', warn: false },
        ];
        for (const c of cases) {
          const frame = await drawn(h, STATE(c.s));
          assert.deepEqual(bar(frame).map(({ style, rect }) => ({ style, rect })), c.bar, JSON.stringify(c.s));
          assert.deepEqual(textAt(frame, 213, 1617), [c.value]);
          assert.deepEqual(textAt(frame, 242), c.warn ? [warning] : []);
        }
      }));

    it('shows the last hit above -80 dB, else "\u2014", beside the average', () =>
      withPage({}, async (h) => {
        for (const [s, want] of [[{ lastHit: -90, avgHit: -24 }, 'last hit \u2014 \u00b7 avg -24.0 dB'],
                                 [{ lastHit: -80, avgHit: -24 }, 'last hit \u2014 \u00b7 avg -24.0 dB'],
                                 [{ lastHit: -6.44, avgHit: -12 }, 'last hit -6.4 dB \u00b7 avg -12.0 dB']])
          assert.deepEqual(textAt(await drawn(h, STATE(s)), 314), [want]);
      }));

    it('fills the meters from -60 to 0 dBFS: two in stereo, one in mono for the role of this instance', () =>
      withPage({}, async (h) => {
        const fills = (frame) => frame.ops.filter((o) => o.op === 'fillRect' && (o.rect[0] === 1377 || o.rect[0] === 1477))
          .map((o) => ({ style: o.style, x: o.rect[0], h: o.rect[3] }));
        const names = (frame) => texts(frame).filter((o) => o.y === 330).map((o) => o.text);
        const stereo = await drawn(h, STATE({ pk1: 0.1, pk2: 0.5 }));
        assert.deepEqual(names(stereo), ['CH1', 'CH2']);
        const [one, two] = fills(stereo);
        assert.deepEqual([one.style, one.x, two.style, two.x], ['#4da3ff', 1377, '#d9cfb4', 1477]);
        near(one.h, (20 * Math.log10(0.1) + 60) / 60 * 130, 0.5, 'CH1 at -20 dB');
        near(two.h, (20 * Math.log10(0.5) + 60) / 60 * 130, 0.5, 'CH2 at -6 dB');
        assert.deepEqual(fills(await drawn(h, STATE({ pk1: 2, pk2: 0 }))).map((f) => f.h), [130], 'full, empty');

        // Mono, OUT role, kick mode: one meter labelled CH2 in the second colour, from pk1.
        const mono = await drawn(h, STATE({ mono: true, role: 1, pk1: 0.1, pk2: 1 }));
        assert.deepEqual(names(mono), ['CH2']);
        assert.deepEqual(fills(mono).map((f) => [f.style, f.x]), [['#d9cfb4', 1377]]);
        near(fills(mono)[0].h, 260 / 3, 0.5, 'pk1 at -20 dB');
        const lit = texts(mono).filter((o) => weight(o.font) === '700' && o.font.includes('14px')).map((o) => o.text);
        assert.deepEqual(lit, ['BD OUT']);
      }));
  });

  describe('scope', () => {
    it('spans 768 samples: 16 ms with lines every 5 ms at 48 kHz, 8 ms at 96 kHz', () =>
      withPage({}, async (h) => {
        const grid = (frame) => texts(frame).filter((o) => o.text.endsWith(' ms') && o.y === 516);
        for (const [srate, want, xs] of [[48000, ['0 ms', '5 ms', '10 ms', '15 ms'], [14, 433, 852, 1270]],
                                         [96000, ['0 ms', '5 ms'], [14, 852]]]) {
          const g = grid(await drawn(h, STATE({ srate })));
          assert.deepEqual(g.map((o) => o.text), want, `${srate}`);
          g.forEach((o, i) => near(o.x, xs[i] + 5.5, 0.5, `${want[i]} at ${srate}`));
        }
      }));

    it('draws the traces B then A, keeps them without scope keys, and replaces them with the next pair', () =>
      withPage({}, async (h) => {
        const A = Array.from({ length: 384 }, (_, i) => Math.sin(i / 10) * 0.5);
        const B = Array.from({ length: 384 }, (_, i) => -Math.cos(i / 7) * 0.25);
        const traces = (frame) => frame.ops.filter((o) => o.op === 'stroke' && o.path.length === 384);

        let frame = await drawn(h, STATE({ scopeA: A, scopeB: B }));
        let [b, a] = traces(frame);
        assert.deepEqual([b.style, b.width, a.style, a.width], ['#d9cfb4', 2, '#4da3ff', 2.5]);
        for (const i of [0, 100, 383]) {
          near(a.path[i][0], 14 + i / 384 * 1340, 1e-9, `A x ${i}`);
          near(a.path[i][1], 276 - A[i] * 500 * 0.46, 1e-9, `A y ${i}`);
          near(b.path[i][1], 276 - B[i] * 500 * 0.46, 1e-9, `B y ${i}`);
        }
        assert.ok(!texts(frame).some((o) => o.text === 'waiting for a hit\u2026'));

        frame = await drawn(h, STATE({ mode: 1, lag: 3 }));
        [b, a] = traces(frame);
        assert.equal(a.style, '#59d977', 'the first trace in the snare colour');
        near(a.path[100][1], 276 - A[100] * 230, 1e-9, 'kept');

        frame = await drawn(h, STATE({ scopeA: B, scopeB: A }));
        near(traces(frame)[1].path[100][1], 276 - B[100] * 230, 1e-9, 'replaced');
      }));
  });

  describe('controls', () => {
    it('sends the mode with its polarity, and each switch the opposite of the last "state"', () =>
      withPage({}, async (h, page) => {
        assert.deepEqual(setParams(await sentAfter(h, () => page.click('#mSnare'))),
                         [{ id: 'mode', value: 1 }, { id: 'pol', value: 1 }]);
        assert.deepEqual(setParams(await sentAfter(h, () => page.click('#mKick'))),
                         [{ id: 'mode', value: 0 }, { id: 'pol', value: 0 }]);
        const clicks = async () => setParams(await sentAfter(h, async () => {
          for (const id of ['#swTrack', '#swPol', '#swPunch']) await page.click(id);
        }));
        assert.deepEqual(await clicks(), [{ id: 'track', value: 0 }, { id: 'pol', value: 1 }, { id: 'punch', value: 1 }]);
        const lit = () => page.$$eval('#mKick, #mSnare, #swTrack, #swPol, #swPunch',
                                      (b) => b.map((x) => x.classList.contains('lit') || x.classList.contains('sel')));
        assert.deepEqual(await lit(), [true, false, true, false, false], 'a click alone changes no look');

        await h.emit('state', STATE({ mode: 1, track: false, pol: true, punch: true }));
        assert.deepEqual(await lit(), [false, true, false, true, true]);
        assert.deepEqual(await clicks(), [{ id: 'track', value: 1 }, { id: 'pol', value: 0 }, { id: 'punch', value: 0 }]);
        assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--mc').trim()), '#59d977');
      }));

    it('steps the trim from the last "state" within -400..400 and resets it', () =>
      withPage({}, async (h, page) => {
        const press = async (step) => setParams(await sentAfter(h, () => page.click(step === 'RST' ? '#trimRst' : `button[data-step="${step}"]`)));
        await h.emit('state', STATE({ trim: 395 }));
        assert.equal(await text(page, '#trimVal'), '395');
        assert.deepEqual(await press('10'), [{ id: 'trim', value: 400 }]);
        assert.deepEqual(await press('1'), [{ id: 'trim', value: 396 }]);
        assert.deepEqual(await press('RST'), [{ id: 'trim', value: 0 }]);
        await h.emit('state', STATE({ trim: -395 }));
        assert.deepEqual(await press('-10'), [{ id: 'trim', value: -400 }]);
        assert.deepEqual(await press('-1'), [{ id: 'trim', value: -396 }]);
      }));

    it('shows the role and group selectors and the link status in mono; the selectors send their values', () =>
      withPage({}, async (h, page) => {
        const link = async () => [await text(page, '#link'), await page.$eval('#link', (e) => getComputedStyle(e).color)];
        await h.emit('state', STATE());
        assert.deepEqual(await link(), ['STEREO \u00b7 L = CH1 \u00b7 R = CH2', 'rgb(152, 145, 138)']);
        assert.equal(await page.isVisible('#role'), false);
        await h.emit('state', STATE({ mono: true, role: 1, group: 5 }));
        assert.deepEqual(await link(), ['MONO INSERT \u00b7 WAITING FOR PARTNER', 'rgb(224, 90, 78)']);
        assert.equal(await page.inputValue('#role'), '1');
        assert.equal(await page.inputValue('#group'), '5');
        assert.equal(await page.getAttribute('#role', 'title'), 'mono insert role');
        await h.emit('state', STATE({ mono: true, linked: true }));
        assert.deepEqual(await link(), ['MONO INSERT \u00b7 PARTNER LINKED', 'rgb(89, 217, 119)']);
        assert.deepEqual(setParams(await sentAfter(h, async () => {
          await page.selectOption('#role', '1');
          await page.selectOption('#group', '7');
        })), [{ id: 'role', value: 1 }, { id: 'group', value: 7 }]);
      }));

    it('labels the channels by mode and swap, and a click on a label under a meter sends the swap', () =>
      withPage({}, async (h, page) => {
        const frame = await drawn(h, STATE({ mode: 1, swap: true }));
        assert.deepEqual(textAt(frame, 18, 20), ['\u25ac CH1 \u00b7 BOTTOM']);
        assert.deepEqual(textAt(frame, 18, 204), ['\u25ac CH2 \u00b7 TOP']);
        const under = (x) => texts(frame).filter((o) => o.x === x + 15 && o.y > 480).map((o) => [o.text, weight(o.font)]);
        assert.deepEqual(under(1375), [['TOP', '500'], ['BOTTOM', '700']]);
        assert.deepEqual(under(1475), [['TOP', '700'], ['BOTTOM', '500']]);
        const clicks = [[LABEL.meter1, LABEL.first, 0], [LABEL.meter1, LABEL.second, 1],
                        [LABEL.meter2, LABEL.first, 1], [LABEL.meter2, LABEL.second, 0]];
        for (const [x, y, swap] of clicks)
          assert.deepEqual(setParams(await sentAfter(h, () => clickCanvas(page, x, y))), [{ id: 'swap', value: swap }], `${x},${y}`);
        assert.deepEqual(await sentAfter(h, () => clickCanvas(page, LABEL.meter1, LABEL.first - 30)), [], 'above the labels');
        assert.deepEqual(await sentAfter(h, () => clickCanvas(page, LABEL.meter1 + 50, LABEL.first)), [], 'beside the label');
      }));

    it('in mono a click on a role label sends the role', () =>
      withPage({}, async (h, page) => {
        await drawn(h, STATE({ mono: true, role: 1 }));
        assert.deepEqual(setParams(await sentAfter(h, () => clickCanvas(page, LABEL.meter1, LABEL.first))), [{ id: 'role', value: 0 }]);
        assert.deepEqual(setParams(await sentAfter(h, () => clickCanvas(page, LABEL.meter1, LABEL.second))), [{ id: 'role', value: 1 }]);
        assert.deepEqual(await sentAfter(h, () => clickCanvas(page, LABEL.meter2, LABEL.first)), [], 'no second meter');
      }));
  });

  describe('robustness and cost', () => {
    it('takes a value only of its field\'s type; anything else, and a payload that is no object, reads as the default', () =>
      withPage({}, async (h) => {
        await drawn(h, STATE({ lag: 48, track: false }));
        for (const bad of [null, [1], 'state', 7]) await h.emit('state', bad);
        let frame = await drawn(h);
        assert.deepEqual(textAt(frame, 126), ['48 smp \u2248 34 cm \u00b7 frozen'], 'ignored');
        frame = await drawn(h, { lag: '12', track: 'yes', srate: 0, corr: null, lastHit: { toString: 1 },
                                 pk1: [1], scopeA: 'x', mono: 1 });
        assert.deepEqual(textAt(frame, 100), ['0.00 ms']);
        assert.deepEqual(textAt(frame, 126), ['0 smp \u2248 0 cm \u00b7 tracking']);
        assert.deepEqual(textAt(frame, 146), [], 'mono reads false');
        assert.deepEqual(textAt(frame, 314), ['last hit \u2014 \u00b7 avg -24.0 dB']);
        assert.ok(texts(frame).some((o) => o.text === 'waiting for a hit\u2026'));
        assert.deepEqual(texts(frame).filter((o) => o.y === 516).map((o) => o.text), ['0 ms', '5 ms', '10 ms', '15 ms']);
        frame = await drawn(h, STATE({ scopeA: [0.5, 'x', null, 1e999], scopeB: 3 }));
        const a = frame.ops.filter((o) => o.op === 'stroke' && o.style === '#4da3ff' && o.path.length === 4)[0];
        assert.deepEqual(a.path.map((p) => p[1]), [161, 276, 276, 276]);
      }));

    it('draws a frame only when what it shows changes, and asks for no frame when nothing does', () =>
      withPage({}, async (h, page) => {
        await drawn(h, STATE({ pk1: 0.2 }));
        const frames = async () => (await h.canvas('scope')).frames;
        const before = await frames();
        await page.evaluate(() => {
          window.__rafs = 0;
          const raf = window.requestAnimationFrame.bind(window);
          window.requestAnimationFrame = (fn) => { window.__rafs++; return raf(fn); };
        });
        for (let i = 0; i < 10; i++) await h.emit('state', STATE({ pk1: 0.2 + i * 1e-6 }));
        await page.waitForTimeout(200);
        assert.equal(await page.evaluate(() => window.__rafs), 0, 'no frame asked for');
        assert.equal(await frames(), before);
        await h.emit('state', STATE({ pk1: 0.4 }));
        // Polled by a timer: the default polling asks for animation frames, which would be counted.
        await page.waitForFunction((n) => window.__harnessCanvas.scope.frames > n, before, { polling: 20 });
        await page.waitForTimeout(200);
        assert.equal(await page.evaluate(() => window.__rafs), 1);
        assert.equal(await frames(), before + 1);
      }));
    it('draws again only the region whose values changed: the meters, the readouts or the scope', () =>
      withPage({}, async (h, page) => {
        await drawn(h, STATE({ pk1: 0.2 }));
        await page.evaluate(() => {
          window.__clears = [];
          const clear = CanvasRenderingContext2D.prototype.clearRect;
          CanvasRenderingContext2D.prototype.clearRect = function (...r) { window.__clears.push(r); return clear.apply(this, r); };
        });
        const cleared = async (payload) => {
          await page.evaluate(() => { window.__clears = []; });
          const frame = await drawn(h, payload);
          return { clears: await page.evaluate(() => window.__clears), frame };
        };
        const scope = [0, 0, 1356, 560], readouts = [1356, 0, 404, 318], meters = [1356, 318, 404, 242];
        let r = await cleared(STATE({ pk1: 0.4 }));
        assert.deepEqual(r.clears, [meters]);
        // What the other regions showed is still there.
        assert.deepEqual(textAt(r.frame, 52), ['DELAY']);
        assert.ok(texts(r.frame).some((o) => o.text === 'waiting for a hit\u2026'));
        r = await cleared(STATE({ pk1: 0.4, lag: 48 }));
        assert.deepEqual(r.clears, [readouts]);
        assert.deepEqual(textAt(r.frame, 100), ['1.00 ms']);
        r = await cleared(STATE({ pk1: 0.4, lag: 48, scopeA: [0.5, 0.2], scopeB: [0.1, 0.3] }));
        assert.deepEqual(r.clears, [scope]);
        assert.ok(!texts(r.frame).some((o) => o.text === 'waiting for a hit\u2026'));
        r = await cleared(STATE({ pk1: 0.4, lag: 48, mode: 1 }));
        assert.deepEqual(r.clears, [scope, readouts, meters], 'a new colour redraws every region');
      }));
  });

  describe('the slow pulse', () => {
    it('swings the strips between .28 and .85 over 6 s in opposite phase, in a few steps', () =>
      withPage({ clock: true }, async (h, page) => {
        const strips = () => page.$$eval('.strip', (s) => s.map((x) => Number(getComputedStyle(x).opacity)));
        await h.run(500);
        const start = await strips();
        const phase = (await page.evaluate(() => performance.now()) % 6000) / 6000;
        const k = (1 - Math.cos(2 * Math.PI * phase)) / 2;
        // Stepped: never further from the wave than an eighth of the swing.
        near(start[0], 0.28 + 0.57 * k, 0.57 / 8 + 0.01, 'top');
        near(start[1], 0.85 - 0.57 * k, 0.57 / 8 + 0.01, 'bottom');

        const seen = [];
        for (let t = 0; t < 6000; t += 500) { seen.push(await strips()); await h.run(500); }
        for (const [top, bottom] of seen) {
          assert.ok(top >= 0.28 && top <= 0.85 && bottom >= 0.28 && bottom <= 0.85, `${top} ${bottom}`);
          near(top + bottom, 1.13, 0.02, 'opposite phase');
        }
        const tops = seen.map(([top]) => top);
        assert.ok(Math.max(...tops) > 0.8 && Math.min(...tops) < 0.33, `swing ${tops}`);
        // Each change is a paint: the strips step between a few levels, not at every tick.
        const changes = tops.filter((v, i) => i > 0 && v !== tops[i - 1]).length;
        assert.ok(changes <= 8, `changes in a swing: ${tops}`);

        await h.run(3000);
        const half = await strips();
        near(half[0], start[1], 0.01, 'top half a period on');
        near(half[1], start[0], 0.01, 'bottom half a period on');
      }));
  });

  describe('strips and the pointer light', () => {
    it('glows the strips in the mode colour', () =>
      withPage({}, async (h, page) => {
        // The glow is drawn into the strip's image from the shadow --drop names, read here as the engine reads it.
        const strips = () => page.$$eval('.strip', (s) => s.map((x) => {
          const c = getComputedStyle(x), probe = document.createElement('div');
          probe.style.boxShadow = c.getPropertyValue('--drop');
          document.body.appendChild(probe);
          const glow = getComputedStyle(probe).boxShadow;
          probe.remove();
          return [glow, c.backgroundImage, c.borderImageSource];
        }));
        for (const [mode, rgb] of [[1, '89, 217, 119'], [0, '77, 163, 255']]) {
          await h.emit('state', STATE({ mode }));
          for (const [glow, line, image] of await strips()) {
            assert.ok(glow.includes(`rgba(${rgb}, 0.35)`), `mode ${mode}: glow ${glow}`);
            assert.match(image, /^url\("data:image\/png/, `mode ${mode}: the glow's image`);
            assert.ok(line.includes(`rgb(${rgb})`), `mode ${mode}: line ${line}`);
          }
        }
      }));

    it('lights the screen too, screen-blended: under the light nothing darkens and the dark of the scope brightens', () =>
      withPage({}, async (h, page) => {
        const A = Array.from({ length: 384 }, (_, i) => Math.sin(i / 5) * 0.9);
        await drawn(h, STATE({ scopeA: A, scopeB: A.map((v) => -v) }));
        const box = await page.locator('#scope').boundingBox();
        const at = { x: Math.round(box.x + box.width * 0.3), y: Math.round(box.y + box.height * 0.5) };
        const clip = { x: at.x - 100, y: at.y - 60, width: 200, height: 120 };
        assert.equal(await page.$eval('#amb', (e) => e.classList.contains('on')), false, 'out until the pointer comes');
        const out = await pixels(page, clip);
        await page.mouse.move(at.x, at.y);
        await page.waitForFunction(() => getComputedStyle(document.getElementById('amb')).opacity === '1');
        const lit = await pixels(page, clip);

        let rise = 0, worst = 0, bright = 0;
        for (let i = 0; i < out.length; i += 4) {
          for (let c = 0; c < 3; c++) worst = Math.min(worst, lit[i + c] - out[i + c]);
          rise += lit[i + 2] - out[i + 2];
          bright += out[i] > 150 ? 1 : 0;
        }
        assert.ok(bright > 50, `the clip holds the traces (${bright} bright pixels)`);
        assert.ok(worst >= -2, `a pixel darkened by ${-worst} under the light: not a screen blend`);
        assert.ok(rise / (out.length / 4) > 10, `blue rose by ${rise / (out.length / 4)} on average over the scope`);
      }));

    // Frames 16 ms apart, as a display gives them, and 50 ms apart, as a slow
    // paint gives them: each of those moves the light as three frames would.
    for (const [name, ms, counts] of [['a frame every 16 ms', 16, [1, 1, 1, 1, 1, 1]], ['a frame every 50 ms', 50, [1, 3, 3, 3, 3]]]) {
      it(`follows the pointer by 7 % of the remaining distance a display frame (${name})`, () =>
        withPage({ clock: true }, async (h, page) => {
          await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1);
          await h.run(100);
          if (ms !== 16) await page.evaluate((d) => { window.requestAnimationFrame = (cb) => setTimeout(() => cb(performance.now()), d); }, ms);
          const b = await page.locator('#panel').boundingBox();
          const at = () => page.$eval('#amb', (e) => e.style.transform.match(/-?[\d.]+/g).map(Number));
          const from = { x: Math.round(b.x + b.width * 0.2), y: Math.round(b.y + b.height * 0.7) };
          const to = { x: Math.round(b.x + b.width * 0.75), y: Math.round(b.y + b.height * 0.3) };
          await page.mouse.move(from.x, from.y);
          await h.run(2 * ms);
          let x = from.x - b.x, y = from.y - b.y;
          assert.deepEqual(await at(), [Number(x.toFixed(1)), Number(y.toFixed(1))], 'a jump on the first frame');
          await page.mouse.move(to.x, to.y);
          for (const [frame, n] of counts.entries()) {
            await h.run(ms);
            const share = 1 - 0.93 ** n;
            x += (to.x - b.x - x) * share;
            y += (to.y - b.y - y) * share;
            const [lx, ly] = await at();
            assert.ok(Math.abs(lx - x) <= 0.051 && Math.abs(ly - y) <= 0.051, `frame ${frame + 1}: at ${lx}, ${ly}, not ${x}, ${y}`);
          }
        }));
    }

    it('breathes in brightness from 1 to 1.3 over 5.5 s between three levels, a step at a time', () =>
      withPage({ clock: true }, async (h, page) => {
        await page.mouse.move(600, 300);
        await h.run(100);
        assert.equal(await page.$eval('#amb', (e) => e.classList.contains('on')), true, 'lit');
        // The first glow is rgb(77, 140, 255) at full breath 1: its green channel gives the gain.
        const gain = () => page.$eval('#amb', (e) => Number(getComputedStyle(e).getPropertyValue('--g1').split(',')[1]) / 140);
        const levels = [0, 1, 2].map((k) => 1 + 0.3 * k / 2);
        const seen = [];
        for (let t = 0; t < 5500; t += 100) {
          const now = await page.evaluate(() => performance.now());
          const k = await gain();
          seen.push(k);
          assert.ok(levels.some((l) => Math.abs(k - l) < 0.005), `${k} at ${now} is none of the three levels`);
          // The wave's nearest level at a step of the pulse, which comes every 500 ms.
          const wave = (t) => (1 - Math.cos(2 * Math.PI * (t % 5500) / 5500)) / 2;
          const recent = [];
          for (let t = now - 500; t <= now; t += 5) recent.push(levels[Math.round(wave(t) * 2)]);
          assert.ok(recent.some((l) => Math.abs(k - l) < 0.005), `${k} at ${now}: the wave's level in the last 500 ms is one of ${[...new Set(recent)]}`);
          await h.run(100);
        }
        assert.equal(new Set(seen.map((k) => k.toFixed(3))).size, 3, `every level in a breath: ${seen}`);
        const changes = seen.filter((k, i) => i > 0 && k !== seen[i - 1]).length;
        assert.ok(changes >= 3 && changes <= 4, `steps in a breath: ${changes}`);
      }));
  });

  describe('shadows', () => {
    const PARTS = '#panel, .ear i, .strip, .screen, button';
    // The parts' blurred shadows as box shadows, as the page had them before it
    // drew them into images, and no shadows at all.
    const REAL = '#panel,.ear i,.strip,.screen,button{border-image:none!important}'
      + '#panel{box-shadow:0 0 22px rgba(77,163,255,.12),inset 0 0 18px rgba(77,163,255,.05)!important}'
      + '.ear i{box-shadow:0 0 0 1px #15181c,0 2px 3px rgba(0,0,0,.7)!important}'
      + '.strip{box-shadow:0 0 3px rgba(77,163,255,.35)!important}'
      + 'body.snare .strip{box-shadow:0 0 3px rgba(89,217,119,.35)!important}'
      + '.screen{box-shadow:inset 0 0 22px rgba(0,0,0,.95),inset 0 2px 8px rgba(0,0,0,.9)!important}'
      + 'button{box-shadow:inset 0 1px 0 rgba(255,255,255,.06),0 1px 2px rgba(0,0,0,.6)!important}'
      + '.mode.sel{box-shadow:0 0 12px rgba(77,163,255,.25),inset 0 0 8px rgba(77,163,255,.12)!important}'
      + 'body.snare .mode.sel{box-shadow:0 0 12px rgba(89,217,119,.25),inset 0 0 8px rgba(89,217,119,.12)!important}';
    const BARE = '#panel,.ear i,.strip,.screen,button{border-image:none!important;box-shadow:none!important}';
    // A light face under the parts, where dark shadows show as well as glows,
    // and the scope taken off the screen, whose inset shadows lie under it.
    const BACKDROP = '#panel,.screen,button{background:#b4b8be!important}#scope,.glass{visibility:hidden}';

    for (const [name, state] of [['kick, TRACK lit', STATE()], ['snare, every switch lit', STATE({ mode: 1, pol: true, punch: true })]]) {
      it(`draws the panel's, screen's, buttons', strips' and screws' shadows into images, as the box shadows they stand for would look: ${name}`, () =>
        withPage({ clock: true }, async (h, page) => {
          await h.emit('state', state);
          await page.evaluate(() => document.fonts.ready);
          await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1);
          const parts = await shadowedParts(page, PARTS, { inset: true });
          assert.deepEqual(parts.filter((p) => p.blurred || !p.image).map((p) => p.name), [], 'blurred by the engine');
          assert.ok(parts.some((p) => /\bsel\b/.test(p.name)) && parts.some((p) => /\blit\b/.test(p.name)), name);

          // The screen's inset shadow reaches 35 px in from its outer edge.
          const reach = { outside: 14, inside: 40 };
          const lit = await compareShadows(page, parts, { real: REAL, bare: BARE, backdrop: BACKDROP, ...reach });
          assert.ok(lit.shadowed > lit.places / 8, `the places compared lie in the shadows (${lit.shadowed} of ${lit.places})`);
          assert.ok(lit.shadow.worst <= 5, `largest difference in the shadows ${lit.shadow.worst}, ${lit.shadow.where}`);
          const own = await compareShadows(page, parts, { real: REAL, bare: BARE, ...reach });
          assert.ok(own.shadow.worst <= 5, `as the page is: largest difference in the shadows ${own.shadow.worst}, ${own.shadow.where}`);
          // A border's corners are antialiased a little differently in an image and by the engine.
          assert.ok(own.edge.worst <= 16, `largest difference on the borders ${own.edge.worst}, ${own.edge.where}`);
        }));
    }
  });

  describe('preview mode', () => {
    it('runs without the bridge: draws its defaults, sends nothing, raises nothing', () =>
      withPage({ bridge: false }, async (h, page) => {
        const frame = await drawn(h);
        assert.equal(await page.evaluate(() => typeof window.__JUCE__), 'undefined');
        assert.deepEqual(textAt(frame, 100), ['0.00 ms']);
        for (const id of ['#mSnare', '#swTrack', '#swPol', '#trimRst']) await page.click(id);
        await clickCanvas(page, LABEL.meter1, LABEL.first);
        assert.deepEqual(await h.sent(), []);
        assert.equal(await text(page, '#link'), '\u2014');
      }));
  });
});
