// The meter bridge page against the bridge stand-in, on a fake clock: time
// moves only when a test runs it, so ballistics and holds read exactly.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { compareShadows, launch, openPage, playDrum, shadowedParts, startedAt } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const MINUS_INF = '\u2212\u221E';
const unit = (over = {}) => ({
  name: 'JW-8 HARMONIC NOTCH', brand: 'ORVELLA', own: true, cc: '#e9a63f', kind: 'jw',
  lat: 0, inCh: 7, outCh: 7, stereo: false, label: 'SNARE', ...over,
});
const stereo = (over = {}) => unit({ name: 'PD-9 LATENCY MATCHER', cc: '#4da3ff', kind: 'pd', inCh: 3, outCh: 4, stereo: true, label: 'KICK', ...over });
const state = (units) => ({ units });
// Eight values per unit: peaks in L, in R, out L, out R, then the RMS values in the same order.
const levels = (...rows) => ({ m: rows, dsp: 3, ram: 42 });
const flat = (db) => [db, db, db, db, db, db, db, db];

async function withMeters(options, run) {
  const h = await openPage(browser, 'meters', { clock: true, ...options });
  try {
    await run(h, h.page);
    h.assertClean();
  } finally {
    await h.close();
  }
}

// What the page shows, read in one go in the page: per frame its channel
// numbers, title, name, and per tube (in document order) the readout, the
// covered part, the hold line's place (null when hidden) and whether it is red.
const shown = () => [...document.querySelectorAll('.frame')].map((f) => ({
  numbers: [...f.querySelectorAll('.num')].map((e) => e.textContent),
  title: f.querySelector('.ftitle').textContent,
  name: f.querySelector('.fname').textContent,
  accent: f.style.getPropertyValue('--ac'),
  stereo: f.classList.contains('st'),
  tubes: [...f.querySelectorAll('.ch')].flatMap((c) => {
    const reads = [...c.querySelectorAll('.read')].map((e) => e.textContent);
    return [...c.querySelectorAll('.tube')].map((t, j) => ({
      read: reads[j],
      // The cover is clipped from the foot (inset(0 0 BOTTOM% 0)), the hold line
      // moved up from the foot of the 166 px tube; both read in % of the tube.
      cover: 100 - parseFloat(t.querySelector('.cover').style.clipPath.replace(/^inset\(/, '').split(/\s+/)[2] || '0'),
      hold: t.querySelector('.hold').style.display === 'block'
        ? -parseFloat(t.querySelector('.hold').style.transform.replace('translateY(', '')) / 166 * 100 : null,
      red: t.classList.contains('red'),
    }));
  }),
}));
const look = (page) => page.evaluate(shown);
const reads = async (page) => (await look(page)).map((f) => f.tubes.map((t) => t.read));
// A press of a button; the page's clock stands still, so no wait for animation frames.
const click = (page, sel) => page.$eval(sel, (b) => b.click());
const isAlert = (page) => page.evaluate(() => document.getElementById('amb').classList.contains('alert'));

// Counts the frames (animation frames, and the frame loop's steps: timers of at
// most 50 ms) and the other timers the page asks for from now on.
const countWork = (page) => page.evaluate(() => {
  const w = { frames: 0, timers: [] };
  window.__work = w;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => raf((t) => { w.frames++; fn(t); });
  const st = window.setTimeout.bind(window);
  window.setTimeout = (fn, ms, ...a) => {
    if (!(ms > 50)) return st((...b) => { w.frames++; fn(...b); }, ms, ...a);
    w.timers.push(ms);
    return st(fn, ms, ...a);
  };
  const si = window.setInterval.bind(window);
  window.setInterval = (fn, ms, ...a) => { w.timers.push(ms); return si(fn, ms, ...a); };
});
const work = (page) => page.evaluate(() => window.__work);
const setHidden = (page, hidden) => page.evaluate((on) => {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => on });
  document.dispatchEvent(new Event('visibilitychange'));
}, hidden);

describe('meter bridge page', { concurrency: 4 }, () => {
  describe('start-up and preview', () => {
    it('registers its listeners, sends "ready" once as its last step and shows an empty rack', () =>
      withMeters({ clock: false }, async (h, page) => {
        await page.waitForSelector('#logo', { state: 'detached' });
        assert.equal(await page.title(), 'GW-4 Meter Bridge');
        const log = await h.log();
        assert.deepEqual(log.filter((e) => e.op === 'listen').map((e) => e.name).sort(), ['meters', 'state']);
        assert.deepEqual(log[log.length - 1], { op: 'send', name: 'ready' });
        assert.deepEqual(await h.sent(), [{ name: 'ready', payload: {} }]);
        assert.equal(await page.textContent('#frames'), 'no units in the rack');
        assert.equal(await page.textContent('#title'), 'GW-4 \u00B7 METER BRIDGE');
        assert.equal(await page.isVisible('#title'), true, 'the text title stays when no logo is served');
        assert.equal(await page.locator('#logo').count(), 0, 'the logo that failed removed itself');
        assert.equal(await page.textContent('#modeText'), 'PEAK \u00B7 dBFS \u00B7 hold 1.8 s');
        assert.deepEqual(await page.$$eval('.btn', (bs) => bs.map((b) => [b.textContent, b.classList.contains('lit')])),
                         [['PEAK', true], ['VU', false], ['\u2B12 ALWAYS ON TOP', false]]);
      }));

    it('in preview mode shows an empty rack and its buttons still change the look', () =>
      withMeters({ bridge: false }, async (h, page) => {
        assert.equal(await page.textContent('#frames'), 'no units in the rack');
        await click(page, '#bVu');
        await click(page, '#bPin');
        assert.deepEqual(await page.$$eval('.btn', (bs) => bs.map((b) => b.classList.contains('lit'))), [false, true, true]);
        assert.equal(await page.textContent('#modeText'), 'VU \u00B7 0 VU = -18 dBFS \u00B7 300 ms');
        await click(page, '#bPin');
        assert.equal(await page.$eval('#bPin', (b) => b.classList.contains('lit')), false);
      }));

    it('"ALWAYS ON TOP" pressed twice sends "pin" on, then off', () =>
      withMeters({}, async (h, page) => {
        await h.clearSent();
        await click(page, '#bPin');
        await click(page, '#bPin');
        assert.deepEqual(await h.sent(), [{ name: 'pin', payload: { on: true } }, { name: 'pin', payload: { on: false } }]);
      }));
  });

  describe('frames', () => {
    it('a stereo unit shows two columns numbered from inCh and outCh, a mono unit one; the scales follow the mode', () =>
      withMeters({}, async (h, page) => {
        await h.emit('state', state([stereo(), unit()]));
        await h.run(50);
        const [st, mono] = await look(page);
        assert.deepEqual([st.numbers, st.stereo, st.title, st.name, st.accent], [['3', '4'], true, 'KICK', 'PD-9 LATENCY MATCHER', '#4da3ff']);
        assert.deepEqual([mono.numbers, mono.stereo, mono.title], [['7'], false, 'SNARE']);
        assert.deepEqual([st.tubes.length, mono.tubes.length], [4, 2]);
        assert.ok(st.tubes.every((t) => t.read === MINUS_INF && t.cover === 100));
        const scale = () => page.$$eval('.frame:first-child .scale span', (s) => s.map((e) => e.textContent));
        assert.deepEqual(await scale(), ['-60', '-40', '-24', '-12', '-6', '-3', '0']);
        await click(page, '#bVu');
        assert.deepEqual(await scale(), ['-20', '-10', '-5', '-3', '0', '+2', '+3']);
      }));

    it('each tube reads its own entry of the unit\'s eight values; a unit without levels reads silence', () =>
      withMeters({}, async (h, page) => {
        await h.emit('state', state([stereo(), unit(), unit({ inCh: 8, outCh: 8 })]));
        await h.emit('meters', levels([-1.5, -2.5, -3.5, -4.5, -30, -31, -32, -33], [-10, -11, -12, -13, -20, -21, -22, -23]));
        await h.run(50);
        // Document order per column: IN then OUT; the stereo unit's second column is its right channel.
        assert.deepEqual(await reads(page), [['-1.5', '-3.5', '-2.5', '-4.5'], ['-10.0', '-12.0'], [MINUS_INF, MINUS_INF]]);
        await click(page, '#bVu');
        await h.run(5000);
        assert.deepEqual(await reads(page), [['-12.0', '-14.0', '-13.0', '-15.0'], ['-2.0', '-4.0'], ['-62.0', '-62.0']]);
      }));

    it('rebuilds only when what a frame shows changes; a rebuild sets every tube back to silence', () =>
      withMeters({}, async (h, page) => {
        await h.emit('state', state([stereo(), unit()]));
        await h.emit('meters', levels(flat(-6), flat(-6)));
        await h.run(50);
        await page.evaluate(() => { document.querySelector('.frame').__mark = 1; });
        const marked = () => page.evaluate(() => document.querySelector('.frame').__mark === 1);

        await h.emit('state', state([stereo({ lat: 512, brand: 'X', own: false, kind: 'gen' }), unit({ lat: 9 })]));
        assert.equal(await marked(), true, 'latency and other fields keep the frames');
        assert.equal((await reads(page))[0][0], '-6.0');

        for (const change of [{ label: 'KICK 2' }, { cc: '#112233' }, { name: 'OTHER' }, { inCh: 5 }, { outCh: 9 }, { stereo: false }]) {
          await page.evaluate(() => { document.querySelector('.frame').__mark = 1; });
          await h.emit('state', state([stereo(change), unit()]));
          assert.equal(await marked(), false, JSON.stringify(change));
        }
        await h.emit('meters', levels(flat(-80), flat(-80)));
        await h.emit('state', state([stereo({ label: 'AGAIN' }), unit()]));
        await h.emit('meters', levels(flat(-80), flat(-80), []));
        await h.run(50);
        assert.deepEqual((await look(page))[0].tubes.map((t) => [t.read, t.hold]), Array(4).fill([MINUS_INF, null]));
      }));

    it('shows markup and non-string values as text, and takes only hex colours', () =>
      withMeters({}, async (h, page) => {
        await h.emit('state', state([
          unit({ label: '<b>bold</b><img src=x onerror=alert(1)>', name: '<i>N</i>', cc: 'red;background:url(x)' }),
          unit({ label: 42, name: null, cc: '#abc', inCh: '<u>2</u>' }),
          unit({ label: null, name: { a: 1 }, cc: '#aabbccdd', inCh: Infinity }),
          unit({ label: ['x'], name: true, cc: 7, inCh: null }),
          'not a unit',
        ]));
        const f = await look(page);
        assert.deepEqual(f.map((x) => [x.title, x.name, x.accent, x.numbers[0]]), [
          ['<b>bold</b><img src=x onerror=alert(1)>', '<i>N</i>', '#c9a24b', '7'],
          ['42', '', '#abc', '<u>2</u>'],
          ['\u2014', '', '#aabbccdd', ''],
          ['\u2014', '', '#c9a24b', ''],
          ['\u2014', '', '#c9a24b', ''],
        ]);
        assert.equal(await page.locator('.frame b, .frame img, .frame i, .frame u').count(), 0);
        await h.emit('state', { units: 'none' });
        assert.equal(await page.textContent('#frames'), 'no units in the rack');
      }));
  });

  describe('peak mode', () => {
    it('jumps to a peak, falls at 40 dB a second to the floor, and holds the peak for 1.8 s', () =>
      withMeters({}, async (h, page) => {
        await h.emit('state', state([unit()]));
        await h.emit('meters', levels(flat(-6)));
        await h.run(20);
        let t = (await look(page))[0].tubes[0];
        assert.equal(t.read, '-6.0', 'at once');
        assert.ok(Math.abs(t.cover - 10) < 0.01, `covered ${t.cover}`);
        assert.ok(Math.abs(t.hold - 90) < 0.01, `hold at ${t.hold}`);

        await h.emit('meters', levels(flat(-80)));
        await h.run(1000);
        t = (await look(page))[0].tubes[0];
        const v = parseFloat(t.read);
        assert.ok(v <= -45.2 && v >= -46.8, `-46 after one second, give or take a frame: ${t.read}`);
        assert.ok(Math.abs(t.hold - 90) < 0.01, 'the hold stays');

        await h.run(500);
        t = (await look(page))[0].tubes[0];
        assert.ok(Math.abs(t.hold - 90) < 0.01, 'the hold stays for 1.8 s');
        await h.run(400);
        t = (await look(page))[0].tubes[0];
        assert.equal(t.hold, null, 'then drops to the current level, which is silence');
        assert.equal(t.read, MINUS_INF);
      }));

    it('shows the minus-infinity sign at -79 and below, a sign only away from zero, red only above -3', () =>
      withMeters({}, async (h, page) => {
        await h.emit('state', state([unit()]));
        const rows = [
          [-79, MINUS_INF, false], [-78.9, '-78.9', false], [-3.0, '-3.0', false], [-2.9, '-2.9', true],
          [-0.04, '0.0', true], [0, '0.0', true], [0.04, '0.0', true], [0.6, '+0.6', true],
        ];
        for (const [db, read, red] of rows) {
          await h.emit('meters', levels([db, db, db, db, -80, -80, -80, -80]));
          await h.run(3000);     // the fall and the hold have settled at db
          const t = (await look(page))[0].tubes[0];
          assert.deepEqual([t.read, t.red], [read, red], String(db));
          assert.equal(await isAlert(page), red, `alert at ${db}`);
          await h.emit('meters', levels(flat(-80)));
          await h.run(3000);
        }
      }));

    it('a steady level reads the same number on every frame', () =>
      withMeters({}, async (h, page) => {
        await h.emit('state', state([unit(), unit()]));
        const seen = new Set();
        for (let i = 0; i < 40; ++i) {
          // The second unit moves, so frames keep running while the first stays at -12.
          await h.emit('meters', levels(flat(-12), flat(-40 + (i % 7))));
          await h.run(17);
          seen.add((await reads(page))[0][0]);
        }
        assert.deepEqual([...seen], ['-12.0']);
      }));
  });

  describe('VU mode', () => {
    it('follows the RMS + 18 with a 300 ms time constant; red above +2; silence shows -62.0', () =>
      withMeters({}, async (h, page) => {
        await h.emit('state', state([unit()]));
        await click(page, '#bVu');
        await h.run(3000);
        assert.equal((await reads(page))[0][0], '-62.0');

        await h.emit('meters', levels([-80, -80, -80, -80, -18, -18, -18, -18]));
        await h.run(300);
        const after300 = parseFloat((await reads(page))[0][0]);
        const expected = -62 + 62 * (1 - Math.exp(-1));
        assert.ok(Math.abs(after300 - expected) < 1.2, `63 % of the way after 300 ms: ${after300}`);

        const rows = [[-18, '0.0', false], [-16, '+2.0', false], [-15, '+3.0', true], [-18.03, '0.0', false], [-17.96, '0.0', false]];
        for (const [db, read, red] of rows) {
          await h.emit('meters', levels([-80, -80, -80, -80, db, db, db, db]));
          await h.run(6000);
          const t = (await look(page))[0].tubes[0];
          assert.deepEqual([t.read, t.red, t.hold], [read, red, null], String(db));
        }
      }));

    it('a mode switch keeps each tube\'s value and moves it on with the new ballistics', () =>
      withMeters({}, async (h, page) => {
        await h.emit('state', state([unit()]));
        await h.emit('meters', levels([-6, -6, -6, -6, -80, -80, -80, -80]));
        await h.run(100);
        await click(page, '#bVu');
        // One frame (50 ms) on, the follower has moved from the peak value a sixth of the way to -62.
        await h.run(50);
        const first = parseFloat((await reads(page))[0][0]);
        assert.ok(first < -10 && first > -20, `starts from the peak value: ${first}`);
        await h.run(6000);
        assert.equal((await reads(page))[0][0], '-62.0');
      }));
  });

  describe('no peak lost', () => {
    // From now on, after every task that changed a tube: every tube as `shown`
    // gives it, in document order, and whether the page is in alert.
    const recordLooks = (page) => page.evaluate((src) => {
      const shownNow = new Function(`return (${src})()`);
      const log = window.__looks = [];
      new MutationObserver(() => log.push({
        alert: document.getElementById('amb').classList.contains('alert'),
        tubes: shownNow().flatMap((f) => f.tubes),
      })).observe(document.getElementById('frames'), { attributes: true, childList: true, characterData: true, subtree: true });
    }, shown.toString());
    const looks = (page) => page.evaluate(() => window.__looks);
    const HOLD_AT_MINUS_1 = 59 / 60 * 100;
    const racks = [
      ['the default rack', [stereo(), unit()]],
      ['16 units', Array.from({ length: 16 }, (_, i) => (i % 2 ? unit({ inCh: i + 1, outCh: i + 1 }) : stereo()))],
    ];
    for (const [name, rack] of racks) {
      for (let interval = 30; interval <= 37; interval++) {
        it(`${name}, payloads ${interval} ms apart: every one-payload hit at -1 dBFS turns every tube red, sets its hold, shows "-1.0" and lights the red ambience`, () =>
          withMeters({}, async (h, page) => {
            await h.emit('state', state(rack));
            await h.run(20);
            await recordLooks(page);
            const gap = 6;
            const hits = await playDrum(h, {
              interval, phases: [0, 1, 2, 3, 0, 1, 2, 3], gap, data: rack.length,
              // Between the hits a level that rises 0.1 dB a payload, so that every frame changes the tubes.
              payload: (n, hit, units) => {
                const bg = -60 + n / 10;
                return { m: Array.from({ length: units }, () => (hit ? [-1, -1, -1, -1, bg, bg, bg, bg] : Array(8).fill(bg))) };
              },
              draws: () => window.__looks.length,
            });
            const log = await looks(page);
            const tubes = rack.reduce((n, u) => n + (u.stereo ? 4 : 2), 0);
            for (const { phase, from, to } of hits) {
              const shows = log.slice(from, to).some((l) => l.alert && l.tubes.length === tubes && l.tubes.every((t) =>
                t.read === '-1.0' && t.red && Math.abs(t.hold - HOLD_AT_MINUS_1) < 0.01));
              assert.ok(shows, `the hit ${phase} payloads after a drawn one`);
            }
            // The last hit set the holds: they stand for 1.8 s from it, then drop to the level.
            await h.run(hits[hits.length - 1].at + 1700 - await page.evaluate(() => performance.now()));
            assert.ok((await look(page)).every((f) => f.tubes.every((t) => Math.abs(t.hold - HOLD_AT_MINUS_1) < 0.01)), 'held');
            await h.run(200);
            assert.ok((await look(page)).every((f) => f.tubes.every((t) => t.hold < 50)), 'dropped');
          }));
      }
    }

    it('a hit that came with the payload after it still falls, though the payloads that follow do not change', () =>
      withMeters({}, async (h, page) => {
        await h.emit('state', state([unit()]));
        await h.emit('meters', levels(flat(-20)));
        await h.run(20);
        // Frames run every 50 ms while the tube falls to -40: the hit and the
        // payload after it come before the next frame.
        await h.emit('meters', levels(flat(-40)));
        await h.run(5);
        await h.emit('meters', levels([-1, -1, -1, -1, -80, -80, -80, -80]));
        await h.run(10);
        await h.emit('meters', levels(flat(-80)));
        await h.run(50);
        assert.equal((await reads(page))[0][0], '-1.0');
        for (let i = 0; i < 30; i++) { await h.emit('meters', levels(flat(-80))); await h.run(33); }
        const v = parseFloat((await reads(page))[0][0]);
        assert.ok(v < -36 && v > -44, `falls at 40 dB a second: ${v}`);
        assert.equal(await isAlert(page), false);
      }));

    it('shown again after a hit and minutes of silence while hidden, the tubes start from the current level', () =>
      withMeters({}, async (h, page) => {
        await h.emit('state', state([unit()]));
        await h.emit('meters', levels(flat(-40)));
        await h.run(3000);
        await setHidden(page, true);
        await h.emit('meters', levels([-1, -1, -1, -1, -80, -80, -80, -80]));
        await h.run(33);
        await h.emit('meters', levels(flat(-50)));
        await h.run(120000);
        await recordLooks(page);
        await setHidden(page, false);
        await h.run(3000);
        // From where it stood, the tube falls to the current level; the hit is not shown.
        const seen = await looks(page);
        assert.ok(seen.length > 0);
        assert.deepEqual(seen.filter((l) => l.alert || l.tubes.some((t) => t.red || parseFloat(t.read) > -40)), []);
        assert.deepEqual((await reads(page))[0], ['-50.0', '-50.0']);
      }));
  });

  describe('VU height, late frames and the alert of a red VU tube', () => {
    it('a VU tube stands at (VU + 20) / 23 of its height: empty at -20 VU and below, full from +3', () =>
      withMeters({}, async (h, page) => {
        await h.emit('state', state([unit()]));
        await click(page, '#bVu');
        // RMS in dBFS, the VU it shows (RMS + 18), the lit share of the tube in %.
        const rows = [[-80, '-62.0', 0], [-38, '-20.0', 0], [-28, '-10.0', 10 / 23 * 100], [-21, '-3.0', 17 / 23 * 100],
                      [-18, '0.0', 20 / 23 * 100], [-16, '+2.0', 22 / 23 * 100], [-15, '+3.0', 100], [-10, '+8.0', 100]];
        for (const [db, read, lit] of rows) {
          await h.emit('meters', levels([-80, -80, -80, -80, db, db, db, db]));
          await h.run(6000);
          const t = (await look(page))[0].tubes[0];
          assert.equal(t.read, read, String(db));
          assert.ok(Math.abs(100 - t.cover - lit) < 0.01, `${db} dBFS: ${100 - t.cover} % lit, not ${lit}`);
        }
      }));

    // A frame that comes a second late (a stalled page) moves a tube as a frame
    // of 0.1 s would: the fall by 4 dB, not 40; the follower 28 % of the way, not 96 %.
    const late = [
      { mode: 'peak', from: [-6, -6, -6, -6, -80, -80, -80, -80], to: flat(-80), read: '-10.0' },
      { mode: 'VU', from: flat(-18), to: flat(-80), read: (-62 * (1 - Math.exp(-0.1 / 0.3))).toFixed(1) },
    ];
    for (const c of late) {
      it(`${c.mode} mode: a frame that comes a second late moves the tube by 0.1 s`, () =>
        withMeters({}, async (h, page) => {
          await h.emit('state', state([unit()]));
          if (c.mode === 'VU') await click(page, '#bVu');
          await h.emit('meters', levels(c.from));
          await h.run(6000);
          await h.emit('meters', levels(c.to));
          await page.clock.fastForward(1000);
          assert.equal((await reads(page))[0][0], c.read);
        }));
    }

    it('in VU mode a red tube lights the red ambience, and only a red VU tube does', () =>
      withMeters({}, async (h, page) => {
        await h.emit('state', state([unit()]));
        await click(page, '#bVu');
        // Peaks and RMS values of the unit, whether its VU tubes are red, whether the page is in alert.
        const rows = [
          [[-80, -80, -80, -80, -15, -15, -15, -15], true],
          [[-80, -80, -80, -80, -16, -16, -16, -16], false],
          [[-80, -80, -80, -80, -80, -80, -15, -80], true],
          // Peaks that would be red in peak mode: a VU tube follows the RMS.
          [[-1, -1, -1, -1, -30, -30, -30, -30], false],
        ];
        for (const [values, red] of rows) {
          await h.emit('meters', levels(values));
          await h.run(6000);
          const tubes = (await look(page))[0].tubes;
          assert.equal(tubes.some((t) => t.red), red, String(values));
          assert.equal(await isAlert(page), red, `alert at ${values}`);
        }
        await click(page, '#bPeak');
        await h.run(100);
        assert.equal(await isAlert(page), true, 'the same peaks in peak mode');
      }));
  });

  describe('frame work', () => {
    it('runs no frames while the levels stay the same, and wakes once for a hold', () =>
      withMeters({}, async (h, page) => {
        await h.emit('state', state([stereo(), unit()]));
        await h.emit('meters', levels(flat(-20), flat(-20)));
        await h.run(3000);
        await countWork(page);
        for (let i = 0; i < 10; ++i) {
          await h.emit('meters', { ...levels(flat(-20), flat(-20)), dsp: i });
          await h.run(200);
        }
        assert.deepEqual(await work(page), { frames: 0, timers: [] }, 'unchanged levels: nothing runs');

        // A peak that goes falls for about a second, then one timer waits out the hold.
        await h.emit('meters', levels(flat(-60), flat(-20)));
        await h.run(1200);
        const falling = await work(page);
        // Twenty frames a second.
        assert.ok(falling.frames >= 18 && falling.frames <= 26, `frames while falling: ${falling.frames}`);
        assert.equal(falling.timers.length, 1);
        await h.run(2000);
        const after = await work(page);
        assert.ok(after.frames - falling.frames <= 2, 'the hold drop draws once');
        await h.run(5000);
        assert.deepEqual(await work(page), after, 'then nothing');

        await click(page, '#bVu');
        await h.run(6000);
        const vu = await work(page);
        await h.run(3000);
        assert.deepEqual(await work(page), vu, 'VU settles and stops');
      }));

    it('nothing runs while hidden, and the tubes catch up once shown', () =>
      withMeters({}, async (h, page) => {
        await h.emit('state', state([unit()]));
        await h.run(20);
        await setHidden(page, true);
        await countWork(page);
        await h.emit('meters', levels(flat(-40)));
        await h.run(2000);
        assert.deepEqual(await work(page), { frames: 0, timers: [] }, 'no frames and no timers while hidden');
        await setHidden(page, false);
        await h.run(3000);
        assert.ok((await work(page)).frames > 0);
        assert.equal((await reads(page))[0][0], '-40.0');
      }));
  });

  describe('ambience', () => {
    // The four glows in document order (green top and bottom, red top and
    // bottom): shown or not, and their opacity.
    const glows = (page) => page.$$eval('#amb i', (is) => is.map((i) => {
      const s = getComputedStyle(i);
      return { shown: s.display !== 'none', opacity: Number(s.opacity), animation: s.animationName };
    }));
    // Samples the glows every `every` ms for `ms` ms of the page's clock.
    const sample = async (h, page, ms, every) => {
      const seen = [];
      for (let t = 0; t < ms; t += every) { seen.push(await glows(page)); await h.run(every); }
      return seen;
    };
    const changes = (values) => values.filter((v, k) => k > 0 && v !== values[k - 1]).length;
    const near = (a, b) => Math.abs(a - b) < 0.011;

    // Counts, from now on, the timers the page starts and how often each one fires.
    const countTicks = (page) => page.evaluate(() => {
      const w = window.__ticks = { timers: [], ticks: {} };
      const real = window.setInterval.bind(window);
      window.setInterval = (cb, ms, ...rest) => {
        const id = real((...a) => { w.ticks[id] = (w.ticks[id] || 0) + 1; cb(...a); }, ms, ...rest);
        w.timers.push({ id, ms });
        return id;
      };
    });
    const ticks = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__ticks)));

    const cases = [
      // what shows, the levels that make it show, the glows in use, the period and steps, the lowest opacity
      { name: 'the green glows breathe', db: -20, pair: [0, 1], period: 6000, steps: 8, low: 0.55 },
      { name: 'while a tube is red the red glows pulse', db: -1, pair: [2, 3], period: 900, steps: 6, low: 0.65 },
    ];
    // Where the page starts against the wave: the breath's timer 245 ms
    // past a whole step lay either side of its middle level, 482 ms of 6 s.
    for (const c of cases) for (const offset of [0, 245]) {
      it(`${c.name} in ${c.steps} steps over ${c.period} ms, between ${c.low} and 1; the other pair stays out (started ${offset} ms past a step)`, () =>
        withMeters({ init: startedAt(offset) }, async (h, page) => {
          await h.emit('state', state([unit()]));
          await h.emit('meters', levels(flat(c.db)));
          await h.run(20);
          const every = c.period / c.steps / 5;
          const seen = await sample(h, page, 2 * c.period, every);
          assert.ok(seen.every((g) => g.every((x) => x.animation === 'none')), 'no CSS animation');
          assert.ok(seen.every((g) => g.map((x) => x.shown).join() === [0, 1, 2, 3].map((k) => c.pair.includes(k)).join()));
          const [top, bottom] = c.pair.map((k) => seen.map((g) => g[k].opacity));
          assert.deepEqual(top, bottom, 'both glows of the pair move together');
          assert.ok(near(Math.min(...top), c.low) && near(Math.max(...top), 1), `range ${Math.min(...top)} .. ${Math.max(...top)}`);
          const perPeriod = changes(top.slice(0, 5 * c.steps + 1));
          assert.ok(perPeriod >= c.steps - 1 && perPeriod <= c.steps + 1, `stepped: ${perPeriod} changes in a period`);
          const n = 5 * c.steps;
          assert.deepEqual(top.slice(n), top.slice(0, n), 'the next period repeats the first');
        }));
    }

    it('one slow timer steps only the pair that shows, and none runs while hidden', () =>
      withMeters({}, async (h, page) => {
        await h.emit('state', state([unit()]));
        await h.run(20);
        await countTicks(page);
        const at = async () => (await glows(page)).map((g) => g.opacity);

        // Red: the breathing timer stops and the alarm's starts; the green glows stand still.
        await h.emit('meters', levels(flat(-1)));
        await h.run(20);
        let w = await ticks(page);
        assert.deepEqual(w.timers.map((t) => t.ms), [150]);
        const green = (await at()).slice(0, 2);
        await h.run(2000);
        assert.deepEqual((await at()).slice(0, 2), green);
        const alarm = w.timers[0].id;
        assert.ok((await ticks(page)).ticks[alarm] >= 12);

        // The level falls, the alert ends after the fall: the alarm's timer stops, breathing resumes.
        await h.emit('meters', levels(flat(-40)));
        await h.run(3000);
        w = await ticks(page);
        assert.deepEqual(w.timers.map((t) => t.ms), [150, 500]);
        const alarmTicks = w.ticks[alarm];
        await h.run(2000);
        w = await ticks(page);
        assert.equal(w.ticks[alarm], alarmTicks, 'the alarm no longer steps');
        const breath = w.timers[1].id;
        assert.ok(w.ticks[breath] > 0);

        // Hidden: the breathing stops and nothing starts, red or not; shown again it resumes.
        for (const db of [-40, -1]) {
          await setHidden(page, true);
          const before = await ticks(page);
          const look0 = await at();
          await h.emit('meters', levels(flat(db)));
          await h.run(3000);
          assert.deepEqual(await ticks(page), before, `no timer runs while hidden (${db} dB)`);
          assert.deepEqual(await at(), look0);
          await setHidden(page, false);
          await h.run(20);
        }
        w = await ticks(page);
        // Each showing starts the breathing; the first frame that sees red hands over to the alarm.
        assert.deepEqual(w.timers.slice(2).map((t) => t.ms), [500, 500, 150]);
        assert.equal(await isAlert(page), true);
      }));
  });

  describe('parts\' shadows', () => {
    // The parts with blurred shadows, and those of them that show them: a tube
    // while it is red, a hold line while it is shown.
    const PARTS = '.btn, .frame, .tube, .hold';
    const SHADOWED = '.btn, .frame, .tube.red, .hold';
    // Their blurred shadows as box shadows, as the page had them before it drew
    // them into images, and no shadows at all.
    const REAL = '.btn,.frame,.tube,.hold{border-image:none!important}'
      + '.btn{box-shadow:inset 0 1px 0 rgba(255,255,255,.09),0 2px 3px rgba(0,0,0,.55)!important}'
      + '.btn.lit{box-shadow:inset 0 1px 0 rgba(255,255,255,.09),0 2px 3px rgba(0,0,0,.55),0 0 10px rgba(53,217,138,.35)!important}'
      + '.frame{box-shadow:0 10px 24px rgba(0,0,0,.55),inset 0 1px 0 rgba(255,255,255,.06)!important}'
      + '.frame.st{box-shadow:0 0 18px color-mix(in srgb,var(--ac) 14%,transparent),0 10px 24px rgba(0,0,0,.55),'
      + 'inset 0 1px 0 rgba(255,255,255,.06)!important}'
      + '.tube.red{box-shadow:0 0 7px #e04a3c!important}'
      + '.hold{box-shadow:0 0 5px #fff!important}';
    const BARE = '.btn,.frame,.tube,.hold{border-image:none!important;box-shadow:none!important}';
    // A light face under the parts, on which their dark shadows show as well as their glows.
    const BACKDROP = 'html,body,.frame{background:#b4b8be!important}#amb{display:none!important}';
    // The frames' drop shadows reach 46 px below them and 36 px to the sides.
    const REACH = { outside: 46 };

    // Each look in turn, on the page's clock that stands still between the
    // screenshots: how it comes about, what it shows (the buttons lit, how
    // many tubes are red and hold lines shown).
    const looks = [
      {
        name: 'the holds first shown, two tubes red, PEAK lit',
        act: async (h) => {
          await h.emit('meters', levels([-1, -9, -2.5, -30, -40, -40, -40, -40], [-20, -20, -80, -80, -40, -40, -40, -40]));
          await h.run(20);
        },
        lit: ['bPeak'], holds: 5, red: 2,
      },
      {
        name: 'back from VU mode with ALWAYS ON TOP on, the holds shown again at new peaks, VU no longer lit',
        act: async (h, page) => {
          await click(page, '#bVu');
          await h.run(3000);
          await click(page, '#bPeak');
          await click(page, '#bPin');
          await h.emit('meters', levels([-6, -2, -14, -1.5, -40, -40, -40, -40], [-80, -80, -33, -33, -40, -40, -40, -40]));
          await h.run(20);
        },
        lit: ['bPeak', 'bPin'], holds: 5, red: 2,
      },
    ];

    it('draws the buttons\', frames\', red tubes\' and hold lines\' shadows into images, as the box shadows they stand for would look', () =>
      withMeters({}, async (h, page) => {
        await h.emit('state', state([stereo(), unit()]));
        await page.evaluate(() => document.fonts.ready);
        await page.mouse.move(5, 900);
        for (const l of looks) {
          await l.act(h, page);
          assert.deepEqual(await page.$$eval('.btn.lit', (bs) => bs.map((b) => b.id)), l.lit, l.name);
          assert.equal(await page.locator('.tube.red').count(), l.red, l.name);
          assert.equal(await page.locator('.hold[style*="block"]').count(), l.holds, l.name);

          const all = await shadowedParts(page, PARTS);
          assert.deepEqual(all.filter((p) => p.blurred).map((p) => p.name), [], `${l.name}: blurred by the engine`);
          const parts = await shadowedParts(page, SHADOWED);
          assert.deepEqual(parts.filter((p) => !p.image).map((p) => p.name), [], `${l.name}: without an image`);
          assert.equal(parts.filter((p) => p.name === 'hold').length, l.holds, l.name);
          // A hold line not shown has no image, nor its tube's, which it would
          // show over itself once shown until its own is drawn.
          const hiddenImages = () => [...document.querySelectorAll('.hold')]
            .filter((e) => e.style.display !== 'block' && getComputedStyle(e).borderImageSource !== 'none').length;
          await page.waitForFunction(`(${hiddenImages})() === 0`, null, { timeout: 5000 }).catch(() => {});
          assert.equal(await page.evaluate(hiddenImages), 0, `${l.name}: hold lines not shown with an image`);

          const light = await compareShadows(page, parts, { real: REAL, bare: BARE, backdrop: BACKDROP, ...REACH });
          const own = await compareShadows(page, parts, { real: REAL, bare: BARE, ...REACH });
          for (const [backdrop, found] of [['a light', light], ['the page\'s own', own]]) {
            const at = `${l.name}, on ${backdrop} backdrop`;
            assert.ok(found.shadowed > found.places / 16, `${at}: the places compared lie in the shadows (${found.shadowed} of ${found.places})`);
            assert.ok(found.shadow.worst <= 5, `${at}: largest difference in the shadows ${found.shadow.worst}, ${found.shadow.where}`);
          }
          // The borders on the page's own backdrop (on the light one they stand
          // far off it). A border's rounded corners are antialiased a little
          // differently in an image and by the engine; a border missing, moved
          // or of another colour is off by the whole of its contrast, some 130
          // levels for the stereo frame's.
          assert.ok(own.edge.worst <= 16, `${l.name}: largest difference on the borders ${own.edge.worst}, ${own.edge.where}`);
        }
      }));
  });
});
