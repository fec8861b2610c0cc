import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { compareShadows, launch, opacitiesOver, openPage, playDrum, shadowedParts, startedAt, withPngReader } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const unit = (over = {}) => ({
  name: 'JW-8 HARMONIC NOTCH', brand: 'ORVELLA', own: true, cc: '#e9a63f', kind: 'jw',
  lat: 0, inCh: 3, outCh: 3, stereo: false, label: '', ...over,
});
const PD9 = (over = {}) => unit({ name: 'PD-9 LATENCY MATCHER', cc: '#4da3ff', kind: 'pd', inCh: 1, outCh: 2, stereo: true, ...over });
const PLUG = (over = {}) => unit({ name: 'DRAGONFLY PLATE REVERB', brand: 'Michael Willis', own: false, cc: '#b36bff', kind: 'gen', inCh: 4, outCh: 4, ...over });

const STATE = (over = {}) => ({
  driverList: ['Focusrite USB', 'Built-in Output'], driver: 'Focusrite USB',
  srates: [44100, 48000, 96000], srate: 48000, buffers: [64, 128, 256], buffer: 128,
  channels: 8, ioLat: 320, managerOn: true, session: 'UNTITLED',
  units: [PD9({ label: 'KICK' }), unit({ label: 'SNARE' }), PLUG()], ...over,
});

// Opens the rack page; `run` gets the harness and the page, and the test then
// checks that the page raised no error and requested nothing outside its provider.
async function withRack(options, run) {
  const h = await openPage(browser, 'rack', options);
  try {
    await run(h, h.page);
    h.assertClean();
  } finally {
    await h.close();
  }
}

const text = (page, sel) => page.locator(sel).first().textContent();
const unitSel = (i) => `#rack > .unit:nth-child(${i + 1})`;
// The installed clock keeps flowing with real time until paused; paused, only
// run() moves it, so that what the page does between two runs is known.
const pauseClock = async (page) => page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1);
const sentAfter = async (h, act) => { await h.clearSent(); await act(); return h.sent(); };

// The groups share one browser and run side by side, each in a page of its own.
describe('rack page', { concurrency: 4 }, () => {
  describe('start-up', () => {
    it('registers its listeners and then sends "ready" once, as its last start-up step', () =>
      withRack({}, async (h) => {
        await h.frames(3);
        const log = await h.log();
        assert.deepEqual(log.filter((e) => e.op === 'send'), [{ op: 'send', name: 'ready' }]);
        assert.deepEqual(log[log.length - 1], { op: 'send', name: 'ready' });
        assert.deepEqual(log.filter((e) => e.op === 'listen').map((e) => e.name).sort(),
                         ['catalog', 'meters', 'scanprog', 'state']);
        assert.deepEqual(await h.sent(), [{ name: 'ready', payload: {} }]);
      }));

    it('shows the initial values until the first "state", which replaces all but the system readout', () =>
      withRack({}, async (h, page) => {
        assert.equal(await page.title(), 'ZQ-7 VALDRIX — Virtual Plugin Rack');
        const initial = {
          '#ioBig': '320 smp · 6.67 ms', '#ioSmall': '2 CH INSERTS · 48k',
          '#maxBig': '0 smp · 0.00 ms', '#maxSmall': 'MANAGER: ALIGNED',
          '#sysBig': '— % DSP', '#sysSmall': 'RAM — MB · — INSERTS', '#session': 'FILE · UNTITLED',
        };
        for (const [sel, want] of Object.entries(initial)) assert.equal(await text(page, sel), want, sel);
        assert.equal(await page.inputValue('#driver'), '(demo) Built-in Output');
        assert.equal(await page.inputValue('#srate'), '48000');
        assert.equal(await page.inputValue('#buffer'), '128');
        assert.equal(await page.locator('#rack > .unit').count(), 0);

        await h.emit('state', STATE({ ioLat: 441, srate: 44100, session: 'LIVE SET', managerOn: false,
                                      units: [unit({ lat: 441 })] }));
        assert.equal(await text(page, '#ioBig'), '441 smp · 10.00 ms');
        assert.equal(await text(page, '#ioSmall'), '8 CH INSERTS · 44.1k');
        assert.equal(await text(page, '#maxBig'), '441 smp · 10.00 ms');
        assert.equal(await text(page, '#maxSmall'), 'MANAGER: OFF');
        assert.equal(await text(page, '#session'), 'FILE · LIVE SET');
        assert.equal(await text(page, '#sysBig'), '— % DSP');
        assert.equal(await page.inputValue('#driver'), 'Focusrite USB');
      }));

    it('shows the logos and hides the drawn stand-ins; a logo that fails removes itself', async () => {
      const cases = [
        { respond: undefined, images: 2, medal: false, badge: false },
        { respond: (key) => !key.startsWith('logo'), images: 0, medal: true, badge: true },
      ];
      for (const c of cases) {
        await withRack({ respond: c.respond }, async (h, page) => {
          await page.waitForFunction((n) => document.querySelectorAll('.brand img').length === n
            && [...document.querySelectorAll('.brand img')].every((i) => i.complete), c.images);
          assert.equal(await page.isVisible('#medal'), c.medal);
          assert.equal(await page.isVisible('#badge'), c.badge);
          // A failed logo is the only error the page may see here.
          h.errors.splice(0, h.errors.length, ...h.errors.filter((e) => !/404/.test(e)));
        });
      }
    });

    it('declares the eight Montserrat faces, each loading from its own file through the provider', () =>
      withRack({}, async (h, page) => {
        const faces = await page.evaluate(async () => {
          const all = [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Montserrat');
          await Promise.all(all.map((f) => f.load().catch(() => {})));
          return all.map((f) => `${f.weight} ${f.unicodeRange} ${f.status}`).sort();
        });
        const base = 'U+0-FF, U+2000-206F';
        const ext = 'U+100-24F, U+1E00-1EFF';
        assert.deepEqual(faces, ['400', '500', '600', '700'].flatMap((w) =>
          [`${w} ${base} loaded`, `${w} ${ext} loaded`]).sort());
        const fonts = new Set(h.served.map((s) => s.file).filter((f) => f.endsWith('.woff2')));
        assert.equal(fonts.size, 8);
      }));

    it('puts four screws on every chassis, slots turned by whole degrees below 180', () =>
      withRack({}, async (h, page) => {
        await h.emit('state', STATE());
        const screws = await page.$$eval('.chassis', (cs) => cs.map((c) =>
          [...c.querySelectorAll('.screw i')].map((i) => i.style.transform)));
        assert.equal(screws.length, 4);
        for (const s of screws) {
          assert.equal(s.length, 4);
          for (const t of s) {
            const deg = Number(/^rotate\((\d+)deg\)$/.exec(t)[1]);
            assert.ok(deg >= 0 && deg <= 179);
          }
        }
      }));
  });

  describe('controls send their events', () => {
    const state = STATE({ driverList: ['A', 'B'], driver: 'A', srates: [44100, 48000], buffers: [64, 128] });
    const cases = [
      ['device select', (p) => p.selectOption('#driver', 'B'), [{ name: 'audio', payload: { device: 'B' } }]],
      ['rate select', (p) => p.selectOption('#srate', '44100'), [{ name: 'audio', payload: { srate: 44100 } }]],
      ['buffer select', (p) => p.selectOption('#buffer', '64'), [{ name: 'audio', payload: { buffer: 64 } }]],
      ['ALIGN ALL INSERTS, pressed twice without a new state',
        async (p) => { await p.click('#align'); await p.click('#align'); },
        [{ name: 'manager', payload: { on: false } }, { name: 'manager', payload: { on: false } }]],
      ['session OPEN', (p) => p.click('#fOpen'), [{ name: 'file', payload: { op: 'open' } }]],
      ['session SAVE', (p) => p.click('#fSave'), [{ name: 'file', payload: { op: 'save' } }]],
      ['session SAVE AS', (p) => p.click('#fSaveAs'), [{ name: 'file', payload: { op: 'saveas' } }]],
      ['◫ METERS', (p) => p.click('text=◫ METERS'), [{ name: 'openMeters', payload: {} }]],
    ];
    it('master unit: one event per control with the exact payload', () =>
      withRack({}, async (h, page) => {
        await h.emit('state', state);
        for (const [what, act, want] of cases)
          assert.deepEqual(await sentAfter(h, () => act(page)), want, what);
        await h.emit('state', { managerOn: false });
        assert.deepEqual(await sentAfter(h, () => page.click('#align')), [{ name: 'manager', payload: { on: true } }]);
      }));

    it('a click on a collapsed chassis selects it and sends "openGui" once; a second click collapses silently', () =>
      withRack({}, async (h, page) => {
        await h.emit('state', STATE());
        assert.deepEqual(await sentAfter(h, () => page.click(`${unitSel(1)} .uname`)),
                         [{ name: 'openGui', payload: { idx: 1 } }]);
        assert.deepEqual(await page.$$eval('#rack > .unit', (us) => us.map((u) => u.classList.contains('sel'))),
                         [false, true, false]);
        assert.equal(await page.isVisible(`${unitSel(1)} .body`), true);
        assert.deepEqual(await sentAfter(h, () => page.click(`${unitSel(2)} .uname`)),
                         [{ name: 'openGui', payload: { idx: 2 } }]);
        assert.equal(await page.locator('#rack > .unit.sel').count(), 1);
        assert.deepEqual(await sentAfter(h, () => page.click(`${unitSel(2)} .lat`)), []);
        assert.equal(await page.locator('#rack > .unit.sel').count(), 0);
        assert.equal(await page.locator('.body').count(), 0);
      }));

    it('face-body buttons act on their unit and keep the selection', () =>
      withRack({}, async (h, page) => {
        await h.emit('state', STATE());
        await page.click(`${unitSel(2)} .uname`);
        const body = `${unitSel(2)} .body`;
        const cases = [
          ['⧉ OPEN GUI', { name: 'openGui', payload: { idx: 2 } }],
          ['✕ REMOVE', { name: 'remove', payload: { idx: 2 } }],
          ['OPEN', { name: 'upreset', payload: { idx: 2, op: 'open' } }],
          ['SAVE', { name: 'upreset', payload: { idx: 2, op: 'save' } }],
          ['SAVE AS', { name: 'upreset', payload: { idx: 2, op: 'saveas' } }],
        ];
        for (const [label, want] of cases) {
          const button = page.locator(`${body} button`, { hasText: new RegExp(`^${label}$`) });
          assert.deepEqual(await sentAfter(h, () => button.click()), [want], label);
          assert.equal(await page.locator(`${unitSel(2)}.sel`).count(), 1, label);
        }
        assert.equal(await page.locator('#rack > .unit').count(), 3, 'the page waits for the host to remove');
      }));
  });

  describe('applied state', () => {
    it('merges later payloads key by key', () =>
      withRack({}, async (h, page) => {
        await h.emit('state', STATE());
        await h.emit('state', { managerOn: false, session: 'B SIDE' });
        assert.equal(await page.inputValue('#driver'), 'Focusrite USB');
        assert.equal(await page.locator('#rack > .unit').count(), 3);
        assert.equal(await text(page, '#maxSmall'), 'MANAGER: OFF');
        assert.equal(await text(page, '#session'), 'FILE · B SIDE');
        assert.equal(await page.locator('#align.lit').count(), 0);
        await h.emit('state', { session: '' });
        assert.equal(await text(page, '#session'), 'FILE · UNTITLED');
      }));

    it('fills the selects, marking the option equal to the current value, or none', () =>
      withRack({}, async (h, page) => {
        await h.emit('state', STATE({ driverList: ['A', 'B'], driver: 'Gone', srates: [44100, 48000], srate: 48000,
                                      buffers: [64, 128], buffer: 100 }));
        const sel = (id) => page.$eval(id, (s) => ({
          texts: [...s.options].map((o) => o.text), value: s.value, marked: [...s.options].filter((o) => o.defaultSelected).length,
        }));
        assert.deepEqual(await sel('#driver'), { texts: ['', 'A', 'B'], value: '', marked: 1 }, 'an empty entry for the device that is gone');
        assert.deepEqual(await sel('#srate'), { texts: ['44100', '48000'], value: '48000', marked: 1 });
        assert.deepEqual(await sel('#buffer'), { texts: ['64', '128'], value: '64', marked: 0 });
      }));

    it('shows the I/O round trip and the rate in kHz', () =>
      withRack({}, async (h, page) => {
        const cases = [
          [{ ioLat: 320, srate: 48000, channels: 2 }, '320 smp · 6.67 ms', '2 CH INSERTS · 48k'],
          [{ ioLat: 288, srate: 44100, channels: 8 }, '288 smp · 6.53 ms', '8 CH INSERTS · 44.1k'],
          [{ ioLat: 0, srate: 96000, channels: 64 }, '0 smp · 0.00 ms', '64 CH INSERTS · 96k'],
        ];
        for (const [state, big, small] of cases) {
          await h.emit('state', state);
          assert.equal(await text(page, '#ioBig'), big);
          assert.equal(await text(page, '#ioSmall'), small);
        }
      }));

    it('shows the largest latency and each unit\'s badge with its compensation', () =>
      withRack({}, async (h, page) => {
        const units = [unit({ lat: 0 }), unit({ lat: 64, inCh: 4, outCh: 4 }), unit({ lat: 256, inCh: 5, outCh: 5 })];
        const badges = () => page.$$eval('#rack .lat', (bs) => bs.map((b) => [b.textContent, !!b.querySelector('.comp')]));
        await h.emit('state', STATE({ units, managerOn: true }));
        assert.equal(await text(page, '#maxBig'), '256 smp · 5.33 ms');
        assert.deepEqual(await badges(), [
          ['0 smp · 0.00 ms  +256 comp', true], ['64 smp · 1.33 ms  +192 comp', true], ['256 smp · 5.33 ms', false]]);
        await h.emit('state', { managerOn: false });
        assert.deepEqual(await badges(), [
          ['0 smp · 0.00 ms', false], ['64 smp · 1.33 ms', false], ['256 smp · 5.33 ms', false]]);
        assert.equal(await text(page, '#maxBig'), '256 smp · 5.33 ms');
        await h.emit('state', { units: [] });
        assert.equal(await text(page, '#maxBig'), '0 smp · 0.00 ms');
      }));

    it('shows channel plates and one meter per side for mono, two for stereo', () =>
      withRack({}, async (h, page) => {
        await h.emit('state', STATE({ units: [PD9({ inCh: 3, outCh: 4 }), unit({ inCh: 5, outCh: 5 })] }));
        const sides = await page.$$eval('#rack > .unit', (us) => us.map((u) =>
          [...u.querySelectorAll('.side')].map((s) => [s.querySelector('.chp').textContent, s.querySelectorAll('.mtr').length,
                                                        s.querySelector('.cap').textContent])));
        assert.deepEqual(sides, [
          [['CH 3·4', 2, 'IN'], ['CH 3·4', 2, 'OUT']],
          [['CH 5', 1, 'IN'], ['CH 5', 1, 'OUT']]]);
      }));

    it('reads missing or odd unit values as harmless defaults', () =>
      withRack({}, async (h, page) => {
        await h.emit('state', STATE({ units: [{ name: 'NO COLOUR', inCh: 1, outCh: 1 }, unit({ cc: 'url(https://example.org/x)' }),
                                              unit({ cc: '#123456', label: 'X' })] }));
        const looks = await page.$$eval('#rack > .unit', (us) => us.map((u) =>
          [u.style.getPropertyValue('--ac'), u.querySelector('.plate').textContent, u.querySelector('.lat').textContent]));
        assert.deepEqual(looks, [
          ['#35d98a', '✎ double-click to name', '0 smp · 0.00 ms'],
          ['#35d98a', '✎ double-click to name', '0 smp · 0.00 ms'],
          ['#123456', 'X', '0 smp · 0.00 ms']]);
        assert.equal(await page.getAttribute(`${unitSel(0)} .plate`, 'title'), 'double-click to name');
      }));

    it('never throws on values that cannot be text, and shows the field\'s default instead', () =>
      withRack({}, async (h, page) => {
        // An object whose toString is no function throws in String(); a null-prototype object has none.
        const evil = { toString: 1, valueOf: 1 };
        await h.emit('state', STATE({
          driverList: ['A', evil, 7], driver: evil, srates: [evil, 48000], srate: evil, session: evil,
          units: [unit({ name: evil, label: evil, inCh: evil, outCh: undefined }), PD9({ inCh: null, outCh: evil }),
                  unit({ cc: '#12345' }), unit({ cc: '#1234567' }), unit({ cc: '#abc', inCh: 7, outCh: 7 })],
        }));
        await h.emit('meters', { m: [], dsp: evil, ram: evil });
        assert.equal(await page.locator('#rack > .unit').count(), 5, 'the rack is built');
        assert.deepEqual(await page.$eval('#driver', (s) => [...s.options].map((o) => o.text)), ['A', '', '7']);
        assert.equal(await text(page, '#session'), 'FILE · UNTITLED');
        assert.equal(await text(page, '#sysBig'), '0 % DSP');
        assert.deepEqual(await page.$$eval('#rack > .unit', (us) => us.map((u) =>
          [u.style.getPropertyValue('--ac'), [...u.querySelectorAll('.chp')].map((p) => p.textContent).join(' | ')])),
        [['#e9a63f', 'CH — | CH —'], ['#4da3ff', 'CH —·— | CH —·—'], ['#35d98a', 'CH 3 | CH 3'], ['#35d98a', 'CH 3 | CH 3'],
         ['#abc', 'CH 7 | CH 7']]);
        // A later good state still applies.
        await h.emit('state', STATE());
        assert.equal(await page.locator('#rack > .unit').count(), 3);
      }));

    it('ignores a "state" that is no object and reads "units" that is no list as none', () =>
      withRack({}, async (h, page) => {
        await h.emit('state', STATE());
        for (const bad of [null, 'x', 3, [STATE()]]) await h.emit('state', bad);
        assert.equal(await page.locator('#rack > .unit').count(), 3);
        for (const units of [null, 'x', { 0: unit() }]) {
          await h.emit('state', { units });
          assert.equal(await page.locator('#rack > .unit').count(), 0, JSON.stringify(units));
          assert.equal(await text(page, '#sysSmall'), 'RAM — MB · — INSERTS');
        }
      }));

    it('shows an empty first entry while the device matches none, so choosing any entry is a change', () =>
      withRack({}, async (h, page) => {
        await h.emit('state', STATE({ driver: '' }));
        assert.deepEqual(await page.$eval('#driver', (s) => [s.value, [...s.options].map((o) => o.text)]),
                         ['', ['', 'Focusrite USB', 'Built-in Output']]);
        await h.clearSent();
        await page.selectOption('#driver', 'Focusrite USB');
        assert.deepEqual(await h.sent(), [{ name: 'audio', payload: { device: 'Focusrite USB' } }]);
        await h.emit('state', STATE());
        assert.deepEqual(await page.$eval('#driver', (s) => [...s.options].map((o) => o.text)), ['Focusrite USB', 'Built-in Output']);
      }));

    it('keeps the selection while its index is still in the unit list, else clears it, sending nothing', () =>
      withRack({}, async (h, page) => {
        const four = [PD9(), unit(), PLUG(), unit({ inCh: 5, outCh: 5 })];
        await h.emit('state', STATE());
        await page.click(`${unitSel(2)} .uname`);
        await h.clearSent();
        await h.emit('state', { units: four });
        assert.deepEqual(await page.$$eval('#rack > .unit', (us) => us.map((u) => u.classList.contains('sel'))),
                         [false, false, true, false]);
        await h.emit('state', { units: four.slice(0, 2) });
        assert.equal(await page.locator('#rack > .unit.sel').count(), 0);
        await h.emit('state', { units: four });
        assert.equal(await page.locator('#rack > .unit.sel').count(), 0);
        assert.deepEqual(await h.sent(), []);
      }));
  });

  describe('meters', () => {
    // The lit share of every meter of every unit, after the next frames: the
    // fill's box less what its clip cuts off at the far end.
    const fills = async (h) => {
      // Meter frames come at most every 50 ms, and one frame draws only a few meters.
      await h.page.waitForTimeout(60);
      await h.frames(6);
      return h.page.$$eval('#rack > .unit', (us) => us.map((u) => [...u.querySelectorAll('.mtr')].map((m) => {
        const fill = m.querySelector('.fill');
        const f = fill.getBoundingClientRect();
        const vertical = m.clientHeight > m.clientWidth;
        const clip = getComputedStyle(fill).clipPath.match(/^inset\(([^)]*)\)$/)[1].split(' ').map(parseFloat);
        const [top, right] = [clip[0], clip.length > 1 ? clip[1] : clip[0]];
        const share = vertical ? f.height * (1 - top / 100) / m.clientHeight : f.width * (1 - right / 100) / m.clientWidth;
        return Math.round(share * 100) / 100;
      })));
    };

    it('maps dBFS to length: -80 empty, -30 half, 0 and above full', () =>
      withRack({}, async (h) => {
        await h.emit('state', STATE({ units: [unit(), unit(), unit(), unit(), unit(), unit()] }));
        const cases = [[-80, 0], [-60, 0], [-30, 0.5], [-15, 0.75], [0, 1], [6, 1]];
        await h.emit('meters', { m: cases.map(([db]) => [db, -80, db, -80, -80, -80, -80, -80]) });
        assert.deepEqual(await fills(h), cases.map(([, share]) => [share, share]));
      }));

    it('shows values 1 and 3 on a mono unit and 1 to 4 on a stereo unit, collapsed or selected', () =>
      withRack({}, async (h, page) => {
        await h.emit('state', STATE({ units: [unit(), PD9()] }));
        const entry = [-30, -15, 0, -45, -1, -2, -3, -4];
        await h.emit('meters', { m: [entry, entry] });
        // Per unit: mono in, mono out; stereo in L, in R, out L, out R (document order).
        const want = [[0.5, 1], [0.5, 0.75, 1, 0.25]];
        assert.deepEqual(await fills(h), want);
        await page.click(`${unitSel(1)} .uname`);
        assert.deepEqual(await fills(h), want);
        await page.click(`${unitSel(0)} .uname`);
        assert.deepEqual(await fills(h), want);
        const anchoredAtBottom = await page.$eval(`${unitSel(0)} .mtr`, (m) =>
          Math.abs(m.querySelector('.fill').getBoundingClientRect().bottom - (m.getBoundingClientRect().bottom - m.clientTop)) < 0.5);
        assert.equal(anchoredAtBottom, true);
      }));

    it('reads missing entries and values as -80 and a payload without "m" as no levels', () =>
      withRack({}, async (h) => {
        await h.emit('state', STATE({ units: [PD9(), unit()] }));
        await h.emit('meters', { m: [[0, 0]] });
        assert.deepEqual(await fills(h), [[1, 1, 0, 0], [0, 0]]);
        await h.emit('meters', { dsp: 3 });
        assert.deepEqual(await fills(h), [[0, 0, 0, 0], [0, 0]]);
      }));

    it('shows the system monitor from "dsp" and "ram"', () =>
      withRack({}, async (h, page) => {
        await h.emit('state', STATE());
        const cases = [
          [{ m: [], dsp: 12, ram: 300 }, '12 % DSP', 'RAM 300 MB · 3 INSERTS'],
          [{ m: [], dsp: 7 }, '7 % DSP', 'RAM 0 MB · 3 INSERTS'],
          [{ m: [], ram: 999 }, '7 % DSP', 'RAM 0 MB · 3 INSERTS'],
        ];
        for (const [payload, big, small] of cases) {
          await h.emit('meters', payload);
          assert.equal(await text(page, '#sysBig'), big);
          assert.equal(await text(page, '#sysSmall'), small);
        }
      }));
  });

  describe('no peak lost', () => {
    // From now on, after every task that changed a meter: per fill of the rack,
    // in document order, whether it shows full.
    const recordFills = (page) => page.evaluate(() => {
      const log = window.__fills = [];
      const full = (f) => (f.style.clipPath.match(/[\d.]+/g) || ['1']).every((x) => Number(x) === 0);
      new MutationObserver((list) => {
        if (list.some((r) => r.target.classList.contains('fill'))) log.push([...document.querySelectorAll('#rack .fill')].map(full));
      }).observe(document.body, { attributes: true, attributeFilter: ['style'], subtree: true });
    });
    const racks = [
      ['the default rack', [PD9(), unit()], 940],
      // 48 meters, all in view: a pass of the meters takes several paints.
      ['16 units in a window that shows them all', Array.from({ length: 16 }, (_, i) => (i % 2 ? unit() : PD9())), 1500],
    ];
    for (const [name, rack, height] of racks) {
      for (let interval = 30; interval <= 37; interval++) {
        it(`${name}, payloads ${interval} ms apart: every one-payload hit at 0 dBFS fills every meter, whatever its phase against the draws`, () =>
          withRack({ clock: true, viewport: { width: 1620, height } }, async (h, page) => {
            await h.emit('state', STATE({ units: rack }));
            await h.run(200);
            await recordFills(page);
            const hits = await playDrum(h, {
              interval, phases: [0, 1, 2, 3, 0, 1, 2, 3], gap: 6, data: rack.length,
              // Between the hits a level that rises 0.1 dB a payload, so that every draw changes the meters.
              payload: (n, hit, units) => ({ m: Array.from({ length: units }, () => Array(8).fill(hit ? 0 : -59 + n / 10)) }),
              draws: () => window.__fills.length,
            });
            const log = await page.evaluate(() => window.__fills);
            const fillCount = log[0].length;
            assert.equal(fillCount, rack.reduce((n, u) => n + (u.stereo ? 4 : 2), 0));
            for (const { phase, from, to } of hits) {
              const seen = log.slice(from, to);
              const missed = [...Array(fillCount).keys()].filter((j) => !seen.some((full) => full[j]));
              assert.deepEqual(missed, [], `meters that never showed the hit ${phase} payloads after a drawn one`);
            }
          }));
      }
    }

    it('a chassis that comes back into view, and a page shown again, show the current levels, never the largest since they were last drawn', () =>
      withRack({}, async (h, page) => {
        const rack = Array.from({ length: 16 }, (_, i) => (i % 2 ? unit() : PD9()));
        await h.emit('state', STATE({ units: rack }));
        const levels = (db) => ({ m: rack.map(() => Array(8).fill(db)) });
        // Per chassis: whether it is in the window, and whether all its meters show `db`.
        const units = (db) => page.$$eval('#rack > .unit', (us, clip) => us.map((c) => {
          const r = c.getBoundingClientRect();
          return { inView: r.bottom > 0 && r.top < innerHeight, shows: [...c.querySelectorAll('.fill')].every((f) => f.style.clipPath === clip) };
        }), `inset(0px ${(-db / 60) * 100}% 0px 0px)`);
        // A loaded machine may paint only a few times a second: polled by a timer, not by frames.
        const settled = async (db) => {
          for (let t = 0; t < 200 && !(await units(db)).every((u) => !u.inView || u.shows); t++) await page.waitForTimeout(100);
          return units(db);
        };
        const wrong = (seen) => seen.map((u, k) => (u.inView && !u.shows ? k : -1)).filter((k) => k >= 0);
        const hitThenHalf = async () => {
          await h.emit('meters', levels(0));
          for (let i = 0; i < 10; i++) { await page.waitForTimeout(33); await h.emit('meters', levels(-30)); }
        };
        // From now on, the chassis whose meters are drawn full.
        const watchFull = () => page.evaluate(() => {
          const full = window.__drawnFull = [];
          const us = [...document.querySelectorAll('#rack > .unit')];
          new MutationObserver((list) => {
            for (const r of list)
              if (r.target.classList.contains('fill') && /^inset\(0px 0% /.test(r.target.style.clipPath)) full.push(us.indexOf(r.target.closest('.unit')));
          }).observe(document.body, { attributes: true, attributeFilter: ['style'], subtree: true });
        });
        const drawnFull = () => page.evaluate(() => [...new Set(window.__drawnFull)]);
        const setHidden = (on) => page.evaluate((hidden) => {
          Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
          document.dispatchEvent(new Event('visibilitychange'));
        }, on);

        await hitThenHalf();
        let seen = await settled(-30);
        assert.ok(seen.some((u) => !u.inView), 'the rack is taller than the window');
        assert.deepEqual(wrong(seen), [], 'in view: the current level');
        await watchFull();
        await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
        seen = await settled(-30);
        assert.ok(seen[rack.length - 1].inView, 'scrolled to the last unit');
        assert.deepEqual(wrong(seen), [], 'scrolled into view: the current level');
        assert.deepEqual(await drawnFull(), [], 'scrolled into view: the hit that came while out of view is not drawn');

        await h.emit('meters', levels(-60));
        assert.deepEqual(wrong(await settled(-60)), [], 'drawn before the page is hidden');
        await setHidden(true);
        await hitThenHalf();
        await setHidden(false);
        assert.deepEqual(wrong(await settled(-30)), [], 'shown again: the current level');
        assert.deepEqual(await drawnFull(), [], 'shown again: the hit that came while hidden is not drawn');
      }));
  });

  describe('sharing the paints', () => {
    it('8 stereo units in the default window, every meter moving: every strip keeps its pulse, top and bottom of a chassis changing in the same paint', () =>
      withRack({ clock: true }, async (h, page) => {
        const rack = Array.from({ length: 8 }, (_, i) => PD9({ inCh: 2 * i + 1, outCh: 2 * i + 2 }));
        await h.emit('state', STATE({ units: rack }));
        await h.run(1000);
        await page.evaluate(() => {
          // Per strip, how often it changed; and every task after which a chassis'
          // top and bottom strip did not add up to 1.13 (one changed without the other).
          const strips = [...document.querySelectorAll('.strip')];
          const w = window.__strips = { changes: strips.map(() => 0), split: [] };
          const seen = strips.map((e) => e.style.opacity);
          new MutationObserver(() => {
            strips.forEach((e, j) => { if (e.style.opacity !== seen[j]) { seen[j] = e.style.opacity; w.changes[j]++; } });
            const at = strips.map((e) => Number(getComputedStyle(e).opacity));
            for (let j = 0; j < at.length; j += 2) if (Math.abs(at[j] + at[j + 1] - 1.13) > 0.02) w.split.push([j / 2, at[j], at[j + 1]]);
          }).observe(document.body, { attributes: true, attributeFilter: ['style'], subtree: true });
        });
        const sums = () => page.$$eval('.chassis', (cs) => cs.map((c) =>
          +[...c.querySelectorAll(':scope > .strip')].reduce((t, e) => t + Number(getComputedStyle(e).opacity), 0).toFixed(2)));
        assert.equal((await sums()).length, 9, 'the master and eight units');
        const samples = [];
        // Every payload moves every meter but one, so a pass of the meters changes an odd number of them.
        for (let n = 0, t = 0; t < 6000; n++, t += 33) {
          await h.emit('meters', { m: rack.map((_, k) => [0, 1, 2, 3, 4, 5, 6, 7].map((j) =>
            (k === 0 && j === 3 ? -20 : -60 + ((n * 7 + k * 5 + j * 3) % 50)))) });
          await h.run(33);
          if (Math.floor((t + 33) / 500) > Math.floor(t / 500)) samples.push(await sums());
        }
        assert.equal(samples.length, 12);
        for (const [k, at] of samples.entries()) assert.ok(at.every((v) => Math.abs(v - 1.13) < 0.02), `sample ${k}: ${at}`);
        const w = await page.evaluate(() => window.__strips);
        assert.deepEqual(w.split, [], 'top and bottom change together');
        assert.ok(w.changes.every((c) => c >= 7), `changes per strip in 6 s: ${w.changes}`);
      }));

    it('a paint that takes longer than the gap between paints is not followed by another in its task', () =>
      withRack({ clock: true }, async (h, page) => {
        const rack = Array.from({ length: 16 }, (_, i) => (i % 2 ? unit() : PD9()));
        await h.emit('state', STATE({ units: rack }));
        await page.evaluate(() => {
          // A machine so loaded that 25 ms pass between any two looks at the clock.
          const now = performance.now.bind(performance);
          let late = 0;
          performance.now = () => now() + (late += 25);
          const perTask = window.__perTask = [];
          new MutationObserver((list) => perTask.push(list.filter((r) => r.target.classList.contains('fill')).length))
            .observe(document.body, { attributes: true, attributeFilter: ['style'], subtree: true });
        });
        for (let i = 0; i < 30; i++) {
          await h.emit('meters', { m: rack.map((_, k) => Array(8).fill(-60 + i + k)) });
          await h.run(33);
        }
        const counts = await page.evaluate(() => window.__perTask);
        assert.ok(counts.length > 10 && Math.max(...counts) <= 8, `meters changed per task: ${counts}`);
      }));

    it('nothing is drawn while the page is hidden, not even by a paint that was due as it was hidden', () =>
      withRack({ clock: true }, async (h, page) => {
        const rack = Array.from({ length: 16 }, (_, i) => (i % 2 ? unit() : PD9()));
        await h.emit('state', STATE({ units: rack }));
        await h.run(1000);
        const levels = (db) => ({ m: rack.map(() => Array(8).fill(db)) });
        const setHidden = (on) => page.evaluate((hidden) => {
          Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
          document.dispatchEvent(new Event('visibilitychange'));
        }, on);
        // A pass of the meters takes several paints: the page is hidden during the first.
        await h.emit('meters', levels(-30));
        await setHidden(true);
        await page.evaluate(() => {
          window.__drawn = 0;
          new MutationObserver((list) => { window.__drawn += list.filter((r) => r.target.classList.contains('fill')).length; })
            .observe(document.body, { attributes: true, attributeFilter: ['style'], subtree: true });
        });
        for (let i = 0; i < 30; i++) { await h.emit('meters', levels(-40 + i)); await h.run(33); }
        assert.equal(await page.evaluate(() => window.__drawn), 0, 'meters drawn while hidden');
        await setHidden(false);
        await h.run(500);
        const clips = await page.$$eval('#rack > .unit', (us) => [...new Set(us.filter((c) => c.getBoundingClientRect().top < innerHeight)
          .flatMap((c) => [...c.querySelectorAll('.fill')].map((f) => f.style.clipPath)))]);
        assert.deepEqual(clips, ['inset(0px 18.33% 0px 0px)'], 'shown again: the last level, -11 dBFS');
      }));
  });

  describe('name plate', { concurrency: 3 }, () => {
    const plate = (i) => `${unitSel(i)} .plate`;
    const field = (i) => `${plate(i)} input`;

    it('opens a field on double-click with the label selected, without selecting the unit', () =>
      withRack({}, async (h, page) => {
        await h.emit('state', STATE());
        await h.clearSent();
        await page.dblclick(plate(1));
        const f = await page.$eval(field(1), (i) => ({
          value: i.value, max: i.maxLength, spell: i.spellcheck, focused: document.activeElement === i,
          selected: i.selectionStart === 0 && i.selectionEnd === i.value.length,
        }));
        assert.deepEqual(f, { value: 'SNARE', max: 28, spell: false, focused: true, selected: true });
        await page.dblclick(plate(1));
        assert.equal(await page.locator(field(1)).count(), 1);
        assert.equal(await page.inputValue(field(1)), 'SNARE');
        assert.equal(await page.locator('#rack > .unit.sel').count(), 0);
        assert.deepEqual(await h.sent(), []);
      }));

    const blurByClick = (page) => page.mouse.click(800, 900);
    const cases = [
      // [what, keys typed over the selected label, how the edit ends, label event text or null, plate text]
      ['Enter commits the trimmed text', '  TOM 1  ', (p) => p.keyboard.press('Enter'), 'TOM 1', 'TOM 1'],
      ['losing focus commits', 'HAT', blurByClick, 'HAT', 'HAT'],
      ['an unchanged label sends nothing', 'SNARE', (p) => p.keyboard.press('Enter'), null, 'SNARE'],
      ['blanks clear the label', '   ', (p) => p.keyboard.press('Enter'), '', '✎ double-click to name'],
      ['Escape restores the old label', 'RIDE', (p) => p.keyboard.press('Escape'), null, 'SNARE'],
      ['typing stops at 28 characters', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789', (p) => p.keyboard.press('Enter'),
        'ABCDEFGHIJKLMNOPQRSTUVWXYZ01', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ01'],
    ];
    for (const [what, typed, finish, sentText, shown] of cases) {
      it(what, () => withRack({}, async (h, page) => {
        await h.emit('state', STATE());
        await page.evaluate(() => {
          window.__keysSeen = 0;
          document.addEventListener('keydown', () => { window.__keysSeen++; });
        });
        await page.dblclick(plate(1));
        await page.keyboard.type(typed);
        const sent = await sentAfter(h, async () => { await finish(page); await page.mouse.click(800, 900); });
        assert.deepEqual(sent, sentText === null ? [] : [{ name: 'label', payload: { idx: 1, text: sentText } }]);
        assert.equal(await page.locator(`${plate(1)} input`).count(), 0);
        assert.equal(await text(page, plate(1)), shown);
        assert.equal(await page.evaluate(() => window.__keysSeen), 0, 'key presses stay in the field');
        // The page's own copy holds the committed label: the next edit starts from it.
        await page.dblclick(plate(1));
        assert.equal(await page.inputValue(field(1)), shown.startsWith('✎') ? '' : shown);
      }));
    }

    it('parks a "state" during the edit and applies it within 400 ms after the edit ends', () =>
      withRack({ clock: true }, async (h, page) => {
        await h.emit('state', STATE());
        await page.dblclick(plate(1));
        await page.keyboard.type('TOM');
        await h.emit('state', STATE({ session: 'NEXT', units: [PD9({ label: 'KICK' }), unit({ label: 'SNARE' }), PLUG(), unit()] }));
        await h.emit('state', STATE({ session: 'LATEST', units: [PD9({ label: 'KICK 2' }), unit({ label: 'SNARE' }), PLUG(), unit()] }));
        await h.run(1200);
        assert.equal(await page.inputValue(field(1)), 'TOM', 'the edit is undisturbed');
        assert.equal(await text(page, '#session'), 'FILE · UNTITLED');
        await page.keyboard.press('Escape');
        assert.equal(await page.locator('#rack > .unit').count(), 3, 'not yet applied');
        await h.run(400);
        assert.equal(await text(page, '#session'), 'FILE · LATEST');
        assert.equal(await page.locator('#rack > .unit').count(), 4);
        assert.equal(await text(page, plate(0)), 'KICK 2');
        assert.equal(await text(page, plate(1)), 'SNARE');
      }));

    it('keeps the committed label when the parked "state" still holds the old one', () =>
      withRack({ clock: true }, async (h, page) => {
        await h.emit('state', STATE());
        await page.dblclick(plate(1));
        await page.keyboard.type('TOM');
        await h.emit('state', STATE({ session: 'NEXT', units: [PD9({ label: 'KICK 2' }), unit({ label: 'SNARE' }), PLUG()] }));
        await page.keyboard.press('Enter');
        await h.run(400);
        assert.equal(await text(page, '#session'), 'FILE · NEXT');
        assert.equal(await text(page, plate(0)), 'KICK 2', 'the rest of the parked state applies');
        assert.equal(await text(page, plate(1)), 'TOM');
        // A later state from the host, which then knows the new label, is applied as sent.
        await h.emit('state', { units: [PD9(), unit({ label: 'FROM HOST' }), PLUG()] });
        assert.equal(await text(page, plate(1)), 'FROM HOST');
      }));

    const otherUnits = [
      ['one unit more', [PD9(), unit({ label: 'SNARE' }), PLUG(), unit()]],
      ['another name', [PD9(), PLUG({ label: 'SNARE', inCh: 3, outCh: 3 }), PLUG()]],
      ['another channel', [PD9(), unit({ label: 'SNARE', inCh: 5, outCh: 5 }), PLUG()]],
      ['stereo now', [PD9(), unit({ label: 'SNARE', stereo: true, outCh: 4 }), PLUG()]],
    ];
    for (const [what, units] of otherUnits) {
      it(`drops the committed label when the parked "state" has ${what} in its place`, () =>
        withRack({ clock: true }, async (h, page) => {
          await h.emit('state', STATE());
          await page.dblclick(plate(1));
          await page.keyboard.type('TOM');
          await h.emit('state', STATE({ session: 'NEXT', units }));
          await page.keyboard.press('Enter');
          await h.run(400);
          assert.equal(await text(page, '#session'), 'FILE · NEXT');
          assert.equal(await text(page, plate(1)), 'SNARE');
        }));
    }
  });

  describe('payload text is shown as plain text', () => {
    const MARKUP = '<img src=x onerror="window.__ran=1"><b>bold</b>';
    it('in names, labels, devices, the session and the monitor', () =>
      withRack({}, async (h, page) => {
        await h.emit('state', STATE({
          driverList: [MARKUP, 'B'], driver: MARKUP, session: MARKUP,
          units: [unit({ name: MARKUP, label: MARKUP }), PD9({ label: MARKUP })],
        }));
        await h.emit('meters', { m: [], dsp: MARKUP, ram: MARKUP });
        await page.click(`${unitSel(0)} .uname`);
        await page.dblclick(`${unitSel(1)} .plate`);
        await page.keyboard.type('<i>x</i>');
        await page.keyboard.press('Enter');
        await h.frames(2);
        assert.equal(await text(page, `${unitSel(0)} .uname`), MARKUP);
        assert.equal(await text(page, `${unitSel(0)} .plate`), MARKUP);
        assert.equal(await text(page, `${unitSel(1)} .plate`), '<i>x</i>');
        assert.equal(await page.$eval('#driver', (s) => s.options[0].text), MARKUP);
        assert.equal(await text(page, '#session'), `FILE · ${MARKUP}`);
        assert.equal(await text(page, '#sysBig'), `${MARKUP} % DSP`);
        assert.equal(await page.locator('#rack b, .plate i, .uname i, #driver *:not(option), #session *, #sysBig *, #sysSmall *').count(), 0);
        assert.equal(await page.locator('img').count(), 2, 'only the two logos');
        assert.equal(await page.evaluate(() => window.__ran), undefined);
        assert.deepEqual(h.served.filter((s) => s.path === '/x'), []);
      }));
  });

  describe('preview mode', () => {
    it('runs without the bridge: initial values, empty rack, nothing sent, no errors', () =>
      withRack({ bridge: false }, async (h, page) => {
        await h.frames(5);
        assert.equal(await page.evaluate(() => typeof window.__JUCE__), 'undefined');
        assert.equal(await text(page, '#ioBig'), '320 smp · 6.67 ms');
        assert.equal(await page.locator('#rack > .unit').count(), 0);
        // Each overlay covers the page until it is closed again.
        for (const sel of ['#align', '#fOpen', '#fSave', '#fSaveAs', '#bMeters', '#bPatch', '#patchClose',
                           '#bAdd', '#catClose', '#bAbout', '#aboutClose'])
          await page.click(sel);
        await page.selectOption('#srate', '96000');
        await h.frames(2);
        assert.equal(await text(page, '#maxSmall'), 'MANAGER: ALIGNED');
      }));
  });

  describe('ambience light', () => {
    it('lights a chassis while the pointer is within 120 px of it', () =>
      withRack({}, async (h, page) => {
        await h.emit('state', STATE({ units: [unit()] }));
        const lit = () => page.$$eval('.chassis > .amb', (as) => as.map((a) => a.classList.contains('on')));
        const box = await page.locator(unitSel(0)).boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height + 100);
        await h.frames(2);
        assert.deepEqual(await lit(), [false, true]);
        const centre = await page.$eval(`${unitSel(0)} > .amb`, (a) => a.style.getPropertyValue('--lx'));
        assert.equal(centre, '50.00%');
        await page.mouse.move(box.x + box.width / 2, box.y + box.height + 130);
        await h.frames(2);
        assert.deepEqual(await lit(), [false, false]);
      }));

    // A selecting click opens the unit's editor, which takes the focus from
    // the rack's window while the pointer stays where it was.
    it('stays lit and follows the pointer when the window loses the focus; its breathing holds still until the focus comes back', () =>
      withRack({ clock: true }, async (h, page) => {
        await pauseClock(page);
        await h.emit('state', STATE({ units: [unit()] }));
        await h.run(200);
        const amb = `${unitSel(0)} > .amb`;
        const lit = () => page.$eval(amb, (a) => a.classList.contains('on'));
        const centre = () => page.$eval(amb, (a) => a.style.getPropertyValue('--lx'));
        const glow = () => page.$eval(amb, (a) => getComputedStyle(a, '::before').backgroundImage);
        // How many looks the glow takes at the pulse's ticks over 3 s (a level
        // of the breath lasts at most 1.4 s).
        const breath = async () => {
          const seen = [];
          for (let t = 0; t < 3000; t += 500) { await h.run(500); seen.push(await glow()); }
          return new Set(seen).size;
        };
        const box = await page.locator(unitSel(0)).boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await h.run(100);
        assert.equal(await lit(), true);
        await page.evaluate(() => window.dispatchEvent(new Event('blur')));
        await h.run(100);
        assert.equal(await lit(), true, 'lit after the blur');
        assert.equal(await breath(), 1, 'the breathing holds still while the window has not the focus');
        await page.mouse.move(box.x + box.width / 4, box.y + box.height / 2);
        await h.run(5000);
        assert.equal(await centre(), '25.00%', 'the light follows the pointer without the focus');
        assert.equal(await lit(), true);
        await page.evaluate(() => window.dispatchEvent(new Event('focus')));
        assert.ok(await breath() > 1, 'the breathing goes on with the focus back');
      }));
  });

  describe('ambience light: following the pointer and the layout, breathing', () => {
    // The light of a chassis: whether it is on and its centre as written, in
    // percent of the chassis; and where the pointer lies in the same terms.
    const light = (page, i) => page.$eval(unitSel(i), (c) => {
      const a = c.querySelector('.amb');
      return { on: a.classList.contains('on'), x: a.style.getPropertyValue('--lx'), y: a.style.getPropertyValue('--ly') };
    });
    const inPercent = (page, i, p) => page.$eval(unitSel(i), (c, q) => {
      const r = c.getBoundingClientRect();
      return { x: (q.x - r.left) / r.width * 100, y: (q.y - r.top) / r.height * 100 };
    }, p);
    const written = (v) => `${v.toFixed(2)}%`;
    const near = (a, b, tol, what) => assert.ok(Math.abs(a - b) <= tol, `${what}: ${a} is not within ${tol} of ${b}`);

    // Frames 16 ms apart, as a display gives them, and 50 ms apart, as a slow
    // paint gives them: each of those moves the light as three frames would, so
    // that it arrives as soon as on a fast machine.
    const spacings = [
      ['a frame every 16 ms', 16, Array(30).fill(1)],
      ['a frame every 50 ms', 50, [1, 3, 3, 3, 3, 3, 3, 3, 3, 3]],
    ];
    for (const [name, ms, counts] of spacings) {
      it(`moves 7 % of the remaining distance a display frame, written with two decimals, and stops on the pointer (${name})`, () =>
        withRack({ clock: true }, async (h, page) => {
          await pauseClock(page);
          await h.emit('state', STATE({ units: [unit()] }));
          await h.run(200);
          if (ms !== 16) await page.evaluate((d) => { window.requestAnimationFrame = (cb) => setTimeout(() => cb(performance.now()), d); }, ms);
          const box = await page.locator(unitSel(0)).boundingBox();
          const from = { x: Math.round(box.x + box.width * 0.2), y: Math.round(box.y + box.height * 0.7) };
          const to = { x: Math.round(box.x + box.width * 0.75), y: Math.round(box.y + box.height * 0.3) };
          await page.mouse.move(from.x, from.y);
          await h.run(2 * ms);
          const start = await inPercent(page, 0, from);
          assert.deepEqual(await light(page, 0), { on: true, x: written(start.x), y: written(start.y) }, 'a jump on the first frame');
          await page.mouse.move(to.x, to.y);
          const target = await inPercent(page, 0, to);
          let x = start.x, y = start.y;
          // The first frame after the move follows a still light: one frame's share.
          for (const [frame, n] of counts.entries()) {
            await h.run(ms);
            const share = n === 1 ? 0.07 : 1 - 0.93 ** n;
            x += (target.x - x) * share;
            y += (target.y - y) * share;
            const l = await light(page, 0);
            if (ms === 16) assert.deepEqual(l, { on: true, x: written(x), y: written(y) }, `frame ${frame + 1}`);
            else near(parseFloat(l.x), x, 0.011, `x at frame ${frame + 1}`), near(parseFloat(l.y), y, 0.011, `y at frame ${frame + 1}`);
          }
          // Once there, it runs no more frames.
          await h.run(5000);
          assert.deepEqual(await light(page, 0), { on: true, x: written(target.x), y: written(target.y) });
          assert.equal(await h.framesAskedIn(1000), 0);
        }));
    }

    // Real clock: the unit grows by a CSS animation, which the fake clock does not drive.
    it('after a click that selects a unit and its 0.25 s growth, sits at the still pointer and leaves the unit below unlit', () =>
      withRack({}, async (h, page) => {
        await h.emit('state', STATE({ units: [unit(), unit({ cc: '#4da3ff' })] }));
        const name = await page.locator(`${unitSel(0)} .uname`).boundingBox();
        const p = { x: Math.round(name.x + name.width / 2), y: Math.round(name.y + name.height / 2) };
        await page.mouse.move(p.x, p.y);
        await h.frames(3);
        assert.deepEqual([(await light(page, 0)).on, (await light(page, 1)).on], [true, true], 'both lit before');
        await page.mouse.down();
        await page.mouse.up();
        await page.waitForFunction(() => document.querySelector('#rack > .unit.sel') !== null);
        // The growth and the lights' fades have ended, and the light has come to rest.
        await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
        let last = null;
        for (let i = 0; i < 100; i++) {
          const now = JSON.stringify([await light(page, 0), await light(page, 1)]);
          if (now === last) break;
          last = now;
          await h.frames(10);
        }
        const want = await inPercent(page, 0, p);
        assert.deepEqual(await light(page, 0), { on: true, x: written(want.x), y: written(want.y) }, 'at the pointer');
        assert.equal((await light(page, 1)).on, false, 'the unit below, now further than 120 px, unlit');
      }));

    it('takes the glows\' colour from the unit\'s, in each form a colour may take', () =>
      withRack({ clock: true }, async (h, page) => {
        await pauseClock(page);
        const cases = [
          { cc: '#4da3ff', want: [77, 163, 255, 1] },
          { cc: '#5af', want: [85, 170, 255, 1] },
          { cc: '#4da3ff80', want: [77, 163, 255, 128 / 255] },
          { cc: undefined, want: [53, 217, 138, 1] }, // the default accent
        ];
        await h.emit('state', STATE({ units: cases.map(({ cc }) => unit({ cc })) }));
        await h.run(100);
        for (const [i, { cc, want }] of cases.entries()) {
          const box = await page.locator(unitSel(i)).boundingBox();
          await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
          await h.run(32);
          const glows = await page.$eval(`${unitSel(i)} > .amb`, (a) =>
            [...getComputedStyle(a, '::before').backgroundImage.matchAll(/rgba?\(([^)]*)\)/g)]
              .map((m) => m[1].split(',').map(Number)).filter((c) => c.length < 4 || c[3] > 0));
          assert.equal(glows.length, 2, `${cc}: ${glows}`);
          // The colour at the breath's brightness now (1 to 1.45), read from the first channel.
          const k = glows[0][0] / want[0];
          assert.ok(k >= 0.99 && k <= 1.46, `${cc}: brightness ${k}`);
          for (const [g, strength] of [[glows[0], 0.06], [glows[1], 0.08]]) {
            for (let c = 0; c < 3; c++) near(g[c], Math.min(255, want[c] * k), 2, `${cc} channel ${c}`);
            near(g[3], strength * want[3], 0.002, `${cc} alpha`);
          }
        }
      }));

    it('breathes in brightness: the glows\' colour rises to 1.45 times and falls back over 5.5 s', () =>
      withRack({ clock: true }, async (h, page) => {
        await pauseClock(page);
        // #4da3ff: every channel but the full blue can brighten.
        await h.emit('state', STATE({ units: [unit({ cc: '#4da3ff' })] }));
        await h.run(200);
        const box = await page.locator(unitSel(0)).boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await h.run(100);
        // The colours of the two glows (the smaller one is the first layer).
        const colours = () => page.$eval(`${unitSel(0)} > .amb`, (a) =>
          [...getComputedStyle(a, '::before').backgroundImage.matchAll(/rgba?\(([^)]*)\)/g)]
            .map((m) => m[1].split(',').map(Number)).filter((c) => c[3] > 0));
        const seen = [];
        for (let t = 0; t < 5500; t += 250) { seen.push(await colours()); await h.run(250); }
        for (const [small, large] of seen) {
          assert.equal(small[3], 0.06);
          assert.equal(large[3], 0.08);
          assert.deepEqual(small.slice(0, 3), large.slice(0, 3));
          assert.equal(small[2], 255);
        }
        const red = seen.map(([small]) => small[0]);
        const green = seen.map(([small]) => small[1]);
        assert.ok(Math.min(...red) <= 80 && Math.max(...red) >= 108, `red ${red}`);
        assert.ok(Math.min(...green) <= 170 && Math.max(...green) >= 230, `green ${green}`);
        // Three levels, low, middle and high; each step is a repaint of every lit
        // chassis' glow, so there are four a breath, not one every tick.
        assert.equal(new Set(red).size, 3, `levels in a breath: ${red}`);
        const steps = red.filter((v, i) => i > 0 && v !== red[i - 1]).length;
        assert.ok(steps >= 3 && steps <= 4, `steps in a breath: ${red}`);
        // Over one breath it both rises and falls.
        assert.ok(red.some((v, i) => i > 0 && v > red[i - 1]) && red.some((v, i) => i > 0 && v < red[i - 1]), `${red}`);
      }));
  });

  describe('drawing work', () => {
    // Counts, from now on, the animation frames and timer callbacks the page
    // runs, the timers it starts (with their periods), and its meter draws (the
    // tasks that changed a meter).
    const countWork = (page) => page.evaluate(() => {
      const w = window.__work = { frames: 0, draws: 0, timers: [], ticks: {}, cleared: [] };
      new MutationObserver((list) => { if (list.some((r) => r.target.classList.contains('fill'))) w.draws++; })
        .observe(document.body, { attributes: true, attributeFilter: ['style'], subtree: true });
      const raf = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (cb) => raf((t) => { w.frames++; cb(t); });
      for (const name of ['setInterval', 'setTimeout']) {
        const real = window[name].bind(window);
        window[name] = (cb, ms, ...rest) => {
          const entry = { name, ms: ms || 0 };
          const id = real((...a) => { w.ticks[id] = (w.ticks[id] || 0) + 1; cb(...a); }, ms, ...rest);
          entry.id = id;
          w.timers.push(entry);
          return id;
        };
      }
      const clear = window.clearInterval.bind(window);
      window.clearInterval = (id) => { w.cleared.push(id); clear(id); };
    });
    const work = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__work)));
    const opacities = (page) => page.$$eval('#master > .strip', (s) => s.map((e) => Number(getComputedStyle(e).opacity)));

    // Where the page starts against the wave: timer times 245 ms past a
    // whole step lay either side of the middle level, which lasts 482 ms of 6 s.
    for (const offset of [0, 245, 480]) {
      it(`steps the strips through every level of their swing, whatever time the page starts at (${offset} ms past a step)`, () =>
        withRack({ clock: true, init: startedAt(offset) }, async (h) => {
          await h.emit('state', STATE());
          assert.deepEqual(await opacitiesOver(h, '#master > .strip.t'), [0.28, 0.42, 0.56, 0.71, 0.85], 'levels in a swing');
        }));
    }

    it('runs no frame and no fast timer while nothing changes, apart from the strips\' slow pulse', () =>
      withRack({ clock: true }, async (h, page) => {
        await h.emit('state', STATE());
        await h.emit('meters', { m: [[-12, -12, -12, -12, -80, -80, -80, -80]], dsp: 3, ram: 200 });
        await h.run(200);
        await countWork(page);
        await h.run(5000);
        let w = await work(page);
        assert.equal(w.frames, 0, 'no animation frame');
        assert.deepEqual(w.timers, [], 'no timer started');

        // The pulse: between .28 and .85, top and bottom in opposite phase, full swing over 6 s.
        const seen = [];
        for (let t = 0; t < 6000; t += 500) { seen.push(await opacities(page)); await h.run(500); }
        for (const [top, bottom] of seen) {
          assert.ok(top >= 0.28 && top <= 0.85 && bottom >= 0.28 && bottom <= 0.85, `${top} ${bottom}`);
          assert.ok(Math.abs(top + bottom - 1.13) < 0.02, `opposite phase: ${top} ${bottom}`);
        }
        const tops = seen.map(([top]) => top);
        assert.ok(Math.max(...tops) > 0.8 && Math.min(...tops) < 0.33, `swing ${tops}`);
        // Each change is a repaint: the strips step between a few levels, not on every tick.
        const changes = tops.filter((v, i) => i > 0 && v !== tops[i - 1]).length;
        assert.ok(changes <= 8, `changes in a swing: ${tops}`);

        // A payload is drawn once, and at once.
        await h.emit('meters', { m: [[-6, -6, -6, -6, -80, -80, -80, -80]], dsp: 3, ram: 200 });
        assert.equal((await work(page)).draws, 1, 'drawn when it arrives');
        await h.run(1000);
        w = await work(page);
        assert.equal(w.draws, 1, 'one draw for one payload');
        assert.equal(w.frames, 0, 'no animation frame');
      }));

    it('draws meters arriving thirty times a second with every other payload, and a last payload soon after', () =>
      withRack({ clock: true }, async (h, page) => {
        await h.emit('state', STATE({ units: [unit()] }));
        await h.run(200);
        await countWork(page);
        const clip = () => page.$eval(`${unitSel(0)} .mtr .fill`, (f) => f.style.clipPath);
        for (let i = 0; i <= 30; i++) {
          const db = i === 30 ? -30 : -60 + i;
          await h.emit('meters', { m: [[db, -80, db, -80, -80, -80, -80, -80]] });
          await h.run(33);
        }
        await h.run(200);
        const w = await work(page);
        assert.ok(w.draws >= 15 && w.draws <= 17, `draws in a second: ${w.draws}`);
        assert.equal(await clip(), 'inset(0px 50% 0px 0px)', 'the last values are shown');

        // A payload right after a drawn one waits for the next; when none comes, it is drawn anyway.
        await h.emit('meters', { m: [[-12, -80, -12, -80, -80, -80, -80, -80]] });
        await h.run(10);
        await h.emit('meters', { m: [[-24, -80, -24, -80, -80, -80, -80, -80]] });
        assert.equal(await clip(), 'inset(0px 20% 0px 0px)', 'drawn at once after a pause');
        await h.run(30);
        assert.equal(await clip(), 'inset(0px 20% 0px 0px)', 'the second waits');
        await h.run(60);
        assert.equal(await clip(), 'inset(0px 40% 0px 0px)', 'then the last values are shown');
      }));

    it('changes only a few meters and strips in any one paint of a big rack, leaves chassis out of view alone until they come into view, and ends on the last values', () =>
      withRack({}, async (h, page) => {
        const rack = Array.from({ length: 16 }, (_, i) => (i % 2 ? unit() : PD9()));
        await h.emit('state', STATE({ units: rack }));
        await page.evaluate(() => {
          // The meter and strip changes of each task (event, timer or frame) the page runs.
          // (A logo's load hides its fallback: the loads of many logos come in one task.)
          const perTask = window.__perTask = [];
          const drawn = (r) => r.target.classList.contains('fill') || r.target.classList.contains('strip');
          new MutationObserver((list) => perTask.push(list.filter(drawn).length))
            .observe(document.body, { attributes: true, attributeFilter: ['style'], subtree: true });
        });
        for (let i = 0; i < 10; i++) {
          await h.emit('meters', { m: rack.map((_, k) => Array(8).fill(-60 + 3 * i + k)) });
          await page.waitForTimeout(33);
        }
        const last = (k) => `inset(0px ${+(100 - (27 + k) / 60 * 100).toFixed(2)}% 0px 0px)`;
        // Each unit: whether its chassis is in the window, and whether all its fills show the last values.
        const units = () => page.evaluate((want) => [...document.querySelectorAll('#rack > .unit')].map((c, k) => {
          const r = c.getBoundingClientRect();
          return { k, inView: r.bottom > 0 && r.top < innerHeight, last: [...c.querySelectorAll('.fill')].every((f) => f.style.clipPath === want[k]) };
        }), rack.map((_, k) => last(k)));
        // A loaded machine may draw only a few frames a second: polled by a timer, not by frames.
        const settled = async () => {
          for (let t = 0; t < 200; t++) {
            if ((await units()).every((u) => !u.inView || u.last)) return;
            await page.waitForTimeout(100);
          }
        };
        await settled();
        let seen = await units();
        assert.ok(seen.some((u) => !u.inView), 'the rack is taller than the window');
        assert.deepEqual(seen.filter((u) => u.inView && !u.last), [], 'chassis in view show the last values');
        assert.deepEqual(seen.filter((u) => !u.inView && u.last), [], 'chassis out of view are left as they are');

        await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
        await settled();
        seen = await units();
        assert.ok(seen[rack.length - 1].inView, 'scrolled to the last unit');
        assert.deepEqual(seen.filter((u) => u.inView && !u.last), [], 'chassis scrolled into view catch up');
        const counts = await page.evaluate(() => window.__perTask);
        assert.ok(counts.length > 0 && Math.max(...counts) <= 8, `changes per task: ${counts}`);
      }));

    // The watch over the chassis reports first with the next rendering, which a
    // busy machine can put off past many payloads: here it never reports.
    it('leaves chassis out of view alone before the watch over them has first reported', () =>
      withRack({ init: () => { window.IntersectionObserver = class { observe() {} disconnect() {} }; } }, async (h, page) => {
        const rack = Array.from({ length: 16 }, () => unit());
        await h.emit('state', STATE({ units: rack }));
        await h.emit('meters', { m: rack.map(() => Array(8).fill(-6)) });
        const full = 'inset(0px 10% 0px 0px)';
        await page.waitForFunction((want) => document.querySelector('#rack > .unit .fill').style.clipPath === want, full);
        // Time for the rest of the pass, which would reach the chassis out of view.
        await page.waitForTimeout(300);
        const seen = await page.evaluate(() => [...document.querySelectorAll('#rack > .unit')].map((c) => {
          const r = c.getBoundingClientRect();
          return { inView: r.bottom > 0 && r.top < innerHeight, clip: c.querySelector('.fill').style.clipPath };
        }));
        assert.ok(seen.some((u) => !u.inView), 'the rack is taller than the window');
        assert.deepEqual(seen.filter((u) => u.inView && u.clip !== full), [], 'chassis in view are drawn');
        assert.deepEqual(seen.filter((u) => !u.inView && u.clip === full), [], 'chassis out of view are left as they are');
      }));

    it('changes the strips of a pulse step from the top of the rack down, the few of each paint lying together', () =>
      withRack({ clock: true }, async (h, page) => {
        const rack = Array.from({ length: 16 }, () => unit());
        await h.emit('state', STATE({ units: rack }));
        await h.run(1000);
        await page.evaluate(() => {
          // Per task: the places, in document order (down the rack), of the strips it changed.
          const all = [...document.querySelectorAll('.strip')];
          const perTask = window.__strips = [];
          new MutationObserver((list) => {
            const at = list.filter((r) => r.target.classList.contains('strip')).map((r) => all.indexOf(r.target));
            if (at.length) perTask.push([...new Set(at)].sort((a, b) => a - b));
          }).observe(document.body, { attributes: true, attributeFilter: ['style'], subtree: true });
        });
        await h.run(6000);
        const tasks = await page.evaluate(() => window.__strips);
        assert.ok(tasks.length >= 8, `paints in a swing: ${tasks.length}`);
        for (const at of tasks) {
          assert.ok(at.length <= 8, `strips in one paint: ${at}`);
          assert.equal(at[at.length - 1] - at[0], at.length - 1, `strips of one paint lie together: ${at}`);
        }
      }));

    it('runs the light\'s frames while the pointer moves or the light eases, then stops', () =>
      withRack({ clock: true }, async (h, page) => {
        await h.emit('state', STATE({ units: [unit()] }));
        await h.run(200);
        const box = await page.locator(unitSel(0)).boundingBox();
        await page.mouse.move(box.x + 40, box.y + box.height / 2);
        await h.run(200);
        await countWork(page);
        await page.mouse.move(box.x + box.width - 40, box.y + box.height / 2);
        await h.run(3000);
        const x = await page.$eval(`${unitSel(0)} > .amb`, (a) => parseFloat(a.style.getPropertyValue('--lx')));
        assert.ok(x > 90, `the light has followed the pointer: ${x}`);
        const eased = (await work(page)).frames;
        assert.ok(eased > 10, `frames while easing: ${eased}`);
        await h.run(5000);
        assert.equal((await work(page)).frames, eased, 'no frames once the light has arrived');
        assert.deepEqual((await work(page)).timers, []);
      }));

    it('checks for the end of a label edit only while a "state" is parked', () =>
      withRack({ clock: true }, async (h, page) => {
        await h.emit('state', STATE());
        await countWork(page);
        await page.dblclick(`${unitSel(1)} .plate`);
        await h.emit('state', STATE({ session: 'NEXT' }));
        await h.emit('state', STATE({ session: 'LATER' }));
        let w = await work(page);
        assert.deepEqual(w.timers.map((t) => [t.name, t.ms]), [['setInterval', 400]], 'one check, however many states wait');
        await page.keyboard.press('Escape');
        await h.run(1200);
        assert.equal(await text(page, '#session'), 'FILE · LATER');
        w = await work(page);
        assert.deepEqual(w.cleared, [w.timers[0].id], 'the check stops once the state is applied');
        const ticks = w.ticks[w.timers[0].id];
        await h.run(2000);
        assert.equal((await work(page)).ticks[w.timers[0].id], ticks);
      }));

    it('rewrites the system readout only when its text changes', () =>
      withRack({}, async (h, page) => {
        await h.emit('state', STATE());
        await h.emit('meters', { m: [], dsp: 4, ram: 120 });
        await page.evaluate(() => {
          window.__rewrites = 0;
          const watch = new MutationObserver((list) => { window.__rewrites += list.length; });
          for (const id of ['sysBig', 'sysSmall']) watch.observe(document.getElementById(id), { childList: true, characterData: true, subtree: true });
        });
        for (let i = 0; i < 5; i++) await h.emit('meters', { m: [[-10 - i, -80, -10, -80, -80, -80, -80, -80]], dsp: 4, ram: 120 });
        assert.equal(await page.evaluate(() => window.__rewrites), 0);
        await h.emit('meters', { m: [], dsp: 5, ram: 120 });
        assert.equal(await text(page, '#sysBig'), '5 % DSP');
        assert.ok(await page.evaluate(() => window.__rewrites) > 0);
      }));
  });

  describe('chassis shadows', () => {
    // Compares two screenshots at the given places, in the page (its own image
    // decoder reads them): the largest difference of a colour channel, and how
    // many places of the second differ from the same place 60 px to the right,
    // outside every shadow. Only the figures come back: a page's pixels are too
    // many to carry over the protocol quickly.
    function compare(page, first, second, places) {
      return withPngReader(page).then(() => page.evaluate(async ([a, b, at]) => {
        const [drawn, reference] = [await window.__readPng(a), await window.__readPng(b)];
        const px = (p, x, y) => [0, 1, 2].map((i) => p.data[(y * p.width + x) * 4 + i]);
        let worst = 0, shadowed = 0;
        for (const [x, y] of at) {
          const d = px(drawn, x, y), r = px(reference, x, y), far = px(reference, x + 60, y);
          worst = Math.max(worst, ...d.map((v, i) => Math.abs(v - r[i])));
          if (r.some((v, i) => Math.abs(v - far[i]) >= 3)) shadowed++;
        }
        return { worst, shadowed };
      }, [first.toString('base64'), second.toString('base64'), places]));
    }

    it('draws each chassis\' glow and drop shadow as the box shadows it stands for would', () =>
      withRack({}, async (h, page) => {
        await h.emit('state', STATE({ units: [PD9(), unit(), PLUG({ cc: '#e04a3c' })] }));
        await page.evaluate(() => document.fonts.ready);
        const boxes = await page.evaluate(() => [...document.querySelectorAll('.chassis')].map((c) => {
          const r = c.getBoundingClientRect();
          return { left: Math.round(r.left), right: Math.round(r.right), top: Math.round(r.top), bottom: Math.round(r.bottom) };
        }));
        const drawn = await page.screenshot();
        // The same chassis with the box shadows instead of the frames behind them.
        await page.addStyleTag({ content: '.chassis::after{display:none!important}.chassis{box-shadow:0 0 28px '
          + 'color-mix(in srgb,var(--ac) 10%,transparent),0 10px 24px rgba(0,0,0,.55),inset 0 1px 0 rgba(255,255,255,.06)!important}' });
        const reference = await page.screenshot();

        // Beside each chassis (between chassis the shadows of neighbours lay
        // over each other in another order) and above the first.
        const places = [];
        for (const b of boxes)
          for (let y = b.top + 2; y < b.bottom - 2; y += 3)
            for (let x = b.right; x < b.right + 40; x += 2) places.push([x, y]);
        for (let x = boxes[0].left + 20; x < boxes[0].right - 20; x += 7)
          for (let y = 0; y < boxes[0].top; y += 2) places.push([x, y]);

        const { worst, shadowed } = await compare(page, drawn, reference, places);
        assert.ok(shadowed > places.length / 4, `the places compared lie in the shadows (${shadowed} of ${places.length})`);
        assert.ok(worst <= 3, `largest difference ${worst}`);
      }));
  });

  describe('parts\' shadows', () => {
    const PARTS = '.btn, .plate, .led, .screw';
    // The parts' outer shadows as box shadows, as the page had them before it
    // drew them into images, and no shadows at all.
    const REAL = '.btn,.plate,.led,.screw{border-image:none!important}'
      + '.screw{box-shadow:0 0 0 1.5px #15181c,0 2px 3px rgba(0,0,0,.7),inset 0 -2px 2px rgba(0,0,0,.35)!important}'
      + '.btn{box-shadow:inset 0 1px 0 rgba(255,255,255,.09),0 2px 3px rgba(0,0,0,.55)!important}'
      + '.btn.lit{box-shadow:inset 0 1px 0 rgba(255,255,255,.09),0 2px 3px rgba(0,0,0,.55),'
      + '0 0 10px color-mix(in srgb,var(--ac) 35%,transparent)!important}'
      + '.led{box-shadow:0 0 6px var(--ac),0 0 2px var(--ac)!important}'
      + '.plate{box-shadow:inset 0 1px 0 rgba(255,255,255,.06),0 1px 3px rgba(0,0,0,.6)!important}';
    const BARE = '.btn,.plate,.led,.screw{border-image:none!important;box-shadow:none!important}';
    // A light face under the parts, on which their dark shadows show as well as
    // their glows, and no strips, whose pulse would change them between two pictures.
    const BACKDROP = '.chassis,.body{background:#b4b8be!important}.strip{display:none!important}';

    it('draws the buttons\', plates\', LEDs\' and screws\' shadows into images, as the box shadows they stand for would look', async () => {
      for (const selected of [false, true]) {
        await withRack({ clock: true }, async (h, page) => {
          await h.emit('state', STATE({ units: [PD9({ label: 'KICK' }), unit(), PLUG({ cc: '#e04a3c', label: 'A LONGER LABEL' })] }));
          await page.evaluate(() => document.fonts.ready);
          const state = selected ? 'the first unit selected' : 'none selected';
          // Selected, the unit's OPEN GUI button is lit, as is the master's ALIGN button throughout.
          if (selected) await page.locator(`${unitSel(0)} .uname`).click();
          // The pointer away from every chassis, and their lights out.
          await page.mouse.move(5, 880);
          await page.waitForFunction(() => !document.querySelector('.amb.on')
            && document.getAnimations().every((a) => a.playState !== 'running'), null, { timeout: 5000 });
          await pauseClock(page);
          const parts = await shadowedParts(page, PARTS);
          assert.deepEqual(parts.filter((p) => p.blurred || !p.image).map((p) => p.name), [], `${state}: blurred by the engine`);
          assert.ok(parts.some((p) => p.name === 'btn lit'), state);

          const lit = await compareShadows(page, parts, { real: REAL, bare: BARE, backdrop: BACKDROP });
          assert.ok(lit.shadowed > lit.places / 16, `${state}: the places compared lie in the shadows (${lit.shadowed} of ${lit.places})`);
          assert.ok(lit.shadow.worst <= 5, `${state}: largest difference in the shadows ${lit.shadow.worst}, ${lit.shadow.where}`);
          const own = await compareShadows(page, parts, { real: REAL, bare: BARE });
          assert.ok(own.edge.worst <= 36, `${state}: largest difference on the borders ${own.edge.worst}, ${own.edge.where}`);
        });
      }
    });

    it('gives a pressed button its inset shade in place of its drop, and a pressed lit button keeps its glow', () =>
      withRack({}, async (h, page) => {
        await h.emit('state', STATE({ units: [PD9(), unit()] }));
        for (const [sel, lit] of [['.btn.lit', true], ['.btn:not(.lit)', false]]) {
          const b = await page.locator(sel).first().boundingBox();
          await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
          await page.mouse.down();
          const look = await page.evaluate((sel) => {
            const e = document.querySelector(sel + ':active'), cs = getComputedStyle(e);
            return { image: cs.borderImageSource !== 'none', shade: cs.boxShadow.includes('0px 1px 3px 0px inset') };
          }, sel);
          await page.mouse.up();
          assert.deepEqual(look, { image: lit, shade: !lit }, sel);
        }
      }));
  });

  describe('master unit at every window width', () => {
    const DEVICE = 'HDA Intel PCH, ALC3246 Analog; Direct hardware device without any conversions';
    // The master unit's parts that stay inside its face (between the side
    // paddings) and clear of each other: the names of those that lie outside,
    // overlap another, cannot be pressed at their centre, or have their text cut.
    const faults = (page) => page.evaluate(() => {
      const m = document.getElementById('master');
      const box = m.getBoundingClientRect(), cs = getComputedStyle(m);
      const left = box.left + m.clientLeft + parseFloat(cs.paddingLeft) - 0.5;
      const right = box.right - m.clientLeft - parseFloat(cs.paddingRight) + 0.5;
      const parts = [...m.querySelectorAll('.brand > *, .dev .cap, select, .lcd, .mbot .cap, #session, .mbot button')]
        .filter((e) => e.getClientRects().length > 0)
        .map((e) => ({ e, name: e.id || e.className || e.textContent, r: e.getBoundingClientRect() }));
      const out = parts.filter((p) => p.r.left < left || p.r.right > right || p.r.top < box.top || p.r.bottom > box.bottom);
      const overlaps = [];
      parts.forEach((p, i) => parts.slice(i + 1).forEach((q) => {
        if (p.r.left < q.r.right - 0.5 && q.r.left < p.r.right - 0.5 && p.r.top < q.r.bottom - 0.5 && q.r.top < p.r.bottom - 0.5)
          overlaps.push(`${p.name} / ${q.name}`);
      }));
      const unreachable = parts.filter((p) => /^(BUTTON|SELECT)$/.test(p.e.tagName)).filter((p) => {
        const hit = document.elementFromPoint((p.r.left + p.r.right) / 2, (p.r.top + p.r.bottom) / 2);
        return !hit || !p.e.contains(hit);
      });
      const cut = parts.filter((p) => p.e.tagName !== 'SELECT' && p.e.scrollWidth > p.e.clientWidth);
      // A row's items that begin below all those before them start a new line.
      const lines = (row) => [...row.children].reduce((n, c, i, all) => n + (i > 0
        && c.getBoundingClientRect().top >= Math.max(...all.slice(0, i).map((b) => b.getBoundingClientRect().bottom)) ? 1 : 0), 1);
      return { out: out.map((p) => p.name), overlaps, unreachable: unreachable.map((p) => p.name), cut: cut.map((p) => p.name),
               lines: [lines(m.querySelector('.mtop')), lines(m.querySelector('.mbot'))] };
    });

    for (const width of [1000, 1100, 1200, 1300, 1400, 1500, 1620, 2000]) {
      it(`keeps every part inside the chassis, whole and clear of the others at ${width} px`, () =>
        withRack({ viewport: { width, height: 900 } }, async (h, page) => {
          await page.evaluate(() => document.fonts.ready);
          for (const state of [STATE(), STATE({ driverList: [DEVICE], driver: DEVICE, session: 'FRIDAY NIGHT LIVE SET' })]) {
            await h.emit('state', state);
            const { lines, ...found } = await faults(page);
            assert.deepEqual(found, { out: [], overlaps: [], unreachable: [], cut: [] }, state.driver);
            // Wide enough, the top and the bottom row are one line each.
            if (width >= 1500) assert.deepEqual(lines, [1, 1], state.driver);
          }
        }));
    }

    it('frames the master unit with a glow of its size once the fonts and logos are in, before any "state" too', async () => {
      // The frame's image (its size read from the PNG's header) and the chassis
      // with the frame's margins around it: 42 px at the sides and above, 46 px below.
      const sizes = () => {
        const m = document.getElementById('master');
        const png = atob(m.style.getPropertyValue('--glow').split('base64,')[1].slice(0, 32));
        const word = (i) => [0, 1, 2, 3].reduce((v, k) => v * 256 + png.charCodeAt(i + k), 0);
        return { glow: [word(16), word(20)], frame: [m.offsetWidth + 84, m.offsetHeight + 88] };
      };
      for (const [bridge, width] of [[false, 1000], [true, 1000], [false, 1620]]) {
        await withRack({ bridge, viewport: { width, height: 700 } }, async (h, page) => {
          await page.evaluate(() => Promise.all([document.fonts.ready, ...[...document.images].map((i) =>
            (i.complete ? null : new Promise((done) => { i.onload = i.onerror = done; })))]));
          await page.waitForFunction(`(${sizes})().glow.join() === (${sizes})().frame.join()`, null, { timeout: 5000 })
            .catch(() => {});
          const { glow, frame } = await page.evaluate(sizes);
          assert.deepEqual(glow, frame, `${bridge ? 'before the first "state"' : 'preview'} at ${width} px`);
        });
      }
    });
  });
});
