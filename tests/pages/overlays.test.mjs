// The rack page's overlays: the catalogue (filter, sort, groups, add and change
// mode, the scan row), the patch matrix and the about page, driven through the
// bridge stand-in as the native side drives them.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage } from './harness.mjs';

// Scrollbars shown, as in the application's web view: an overlay has to cover
// the page's own.
let browser;
before(async () => { browser = await launch({ scrollbars: true }); });
after(async () => { await browser.close(); });

const LONG = 'AN EXTREMELY LONG PLUG-IN NAME THAT GOES ON WELL PAST THE WIDTH OF ITS COLUMN IN THE LIST';
// Two built-ins as the host sends them, makers that differ only in case, one
// without a maker or colour, one without a category or format.
const CATALOG = [
  { id: 'JW8', name: 'JW-8 HARMONIC NOTCH', brand: 'ORVELLA', own: true, cc: '#e9a63f', cat: 'EQ / Notch', fmt: 'BUILT-IN' },
  { id: 'PD9', name: 'PD-9 LATENCY MATCHER', brand: 'ORVELLA', own: true, cc: '#4da3ff', cat: 'Alignment', fmt: 'BUILT-IN' },
  { id: 'VST3-ZED', name: 'ZED COMP', brand: 'Zeta', own: false, cc: '#ff3366', cat: 'Dynamics', fmt: 'VST3' },
  { id: 'VST3-BIG', name: 'BIG VERB', brand: 'acme', own: false, cc: '#33ff66', cat: ' reverb ', fmt: 'VST3' },
  { id: 'VST3-ECHO', name: 'ECHO DELAY', brand: 'ACME', own: false, cc: '#3366ff', cat: 'Delay', fmt: 'VST3' },
  { id: 'VST3-GATE', name: 'NAMELESS GATE', brand: '', own: false, cat: 'Dynamics', fmt: 'VST3' },
  { id: 'VST3-LONG', name: LONG, brand: 'Zeta', own: false, cc: '#aa8800' },
];

const unit = (name, inCh, stereo = false) => ({ name, brand: 'ORVELLA', own: true, cc: '#e9a63f', kind: 'jw',
                                               lat: 0, inCh, outCh: stereo ? inCh + 1 : inCh, stereo, label: '' });
const UNITS = [unit('PD-9 LATENCY MATCHER', 1, true), unit('JW-8 HARMONIC NOTCH', 3), unit('ZED COMP', 4)];

async function withRack(options, run) {
  const h = await openPage(browser, 'rack', options);
  try {
    await run(h, h.page);
    h.assertClean();
  } finally {
    await h.close();
  }
}

// The list as text: a group row as "# NAME (count)" with its arrow, an entry
// row as its name, the scan row as its text.
const listing = (page) => page.$$eval('#catList > *', (rows) => rows.map((r) => {
  if (r.id === 'catScan') return 'scan: ' + r.textContent;
  if (r.classList.contains('grp')) {
    const [arrow, name, count] = [...r.children].map((c) => c.textContent);
    return `${arrow} ${name} (${count})`;
  }
  return r.children[1].textContent;
}));
const entries = async (page) => (await listing(page)).filter((r) => !/^[\u25BE\u25B8] |^scan: /.test(r));
const groups = async (page) => (await listing(page)).filter((r) => /^[\u25BE\u25B8] /.test(r));
const isOpen = (page, id) => page.$eval(id, (o) => getComputedStyle(o).display !== 'none');
// A click on a unit's input side selects it (the name plate in the middle does not).
const selectUnit = (page, i) => page.locator(`#rack > .unit:nth-child(${i + 1})`).click({ position: { x: 110, y: 26 } });
const sentAfter = async (h, act) => { await h.clearSent(); await act(); return h.sent(); };

async function openCatalog(h, page, items = CATALOG) {
  if (items) await h.emit('catalog', { items });
  await page.click('#bAdd');
}

describe('rack page overlays', { concurrency: 4 }, () => {
  describe('catalogue', () => {
    it('shows the two built-in units before any "catalog", and in preview mode', async () => {
      for (const bridge of [true, false]) {
        await withRack({ bridge }, async (h, page) => {
          assert.equal(await isOpen(page, '#ovCat'), false);
          await page.click('#bAdd');
          assert.equal(await isOpen(page, '#ovCat'), true);
          assert.equal(await page.textContent('#catTitle'), 'ADD PLUG-IN');
          assert.deepEqual(await listing(page), ['\u25BE ORVELLA (2)', 'JW-8 HARMONIC NOTCH', 'PD-9 LATENCY MATCHER',
                                                 'scan: \u27F3 RESCAN SYSTEM PLUG-INS (VST3 / AU)']);
          await page.selectOption('#catGroup', 'cat');
          assert.deepEqual(await groups(page), ['\u25BE QV SERIES (2)']);
          assert.deepEqual(await page.$$eval('#catList .ent > :nth-child(5)', (c) => c.map((x) => x.textContent)),
                           ['BUILT-IN', 'BUILT-IN'], 'a built-in without a format');
        });
      }
    });

    it('shows each entry\'s dot, name, maker, shown category and format', () =>
      withRack({}, async (h, page) => {
        await openCatalog(h, page);
        const rows = await page.$$eval('#catList .ent', (rs) => rs.map((r) => [
          getComputedStyle(r.children[0]).backgroundColor, ...[...r.children].slice(1).map((c) => c.textContent)]));
        assert.deepEqual(rows, [
          ['rgb(233, 166, 63)', 'JW-8 HARMONIC NOTCH', 'ORVELLA \u00B7 BUILT-IN', 'QV SERIES', 'BUILT-IN'],
          ['rgb(77, 163, 255)', 'PD-9 LATENCY MATCHER', 'ORVELLA \u00B7 BUILT-IN', 'QV SERIES', 'BUILT-IN'],
          ['rgb(51, 255, 102)', 'BIG VERB', 'acme', 'REVERB', 'VST3'],
          ['rgb(51, 102, 255)', 'ECHO DELAY', 'ACME', 'DELAY', 'VST3'],
          ['rgb(201, 162, 75)', 'NAMELESS GATE', '', 'DYNAMICS', 'VST3'],
          ['rgb(170, 136, 0)', LONG, 'Zeta', 'OTHER', ''],
          ['rgb(255, 51, 102)', 'ZED COMP', 'Zeta', 'DYNAMICS', 'VST3'],
        ]);
        // The long name is cut inside its column; the row keeps its height.
        const [longBox, zedBox] = await Promise.all([LONG, 'ZED COMP'].map((n) =>
          page.locator('#catList .ent', { hasText: n }).boundingBox()));
        assert.equal(longBox.height, zedBox.height);
        assert.equal(longBox.width, zedBox.width);
      }));

    it('orders groups with the maker\'s own first, then by name whatever the sort; a maker\'s case makes one group', () =>
      withRack({}, async (h, page) => {
        await openCatalog(h, page);
        const byMaker = ['\u25BE ORVELLA (2)', 'JW-8 HARMONIC NOTCH', 'PD-9 LATENCY MATCHER', '\u25BE ACME (2)', 'BIG VERB',
                         'ECHO DELAY', '\u25BE UNKNOWN (1)', 'NAMELESS GATE', '\u25BE ZETA (2)', LONG, 'ZED COMP'];
        assert.deepEqual((await listing(page)).slice(0, -1), byMaker);

        await page.click('#catHead [data-col="name"]');
        assert.deepEqual(await groups(page), byMaker.filter((r) => r.startsWith('\u25BE')), 'same group order');
        assert.deepEqual(await entries(page), ['PD-9 LATENCY MATCHER', 'JW-8 HARMONIC NOTCH', 'ECHO DELAY', 'BIG VERB',
                                               'NAMELESS GATE', 'ZED COMP', LONG], 'rows reversed inside each group');

        await page.selectOption('#catGroup', 'cat');
        assert.deepEqual(await groups(page), ['\u25BE QV SERIES (2)', '\u25BE DELAY (1)', '\u25BE DYNAMICS (2)',
                                              '\u25BE OTHER (1)', '\u25BE REVERB (1)']);
        await page.selectOption('#catGroup', 'none');
        assert.deepEqual(await groups(page), []);
        assert.equal((await entries(page)).length, 7);
      }));

    it('sorts by each column both ways, equal keys by name ascending, then in catalogue order', () =>
      withRack({}, async (h, page) => {
        await openCatalog(h, page);
        await page.selectOption('#catGroup', 'none');
        const [JW, PD, ZED, BIG, ECHO, GATE] = CATALOG.map((e) => e.name);
        const cases = [
          // column, direction, header text, rows
          ['name', 1, 'NAME \u25B2', [LONG, BIG, ECHO, JW, GATE, PD, ZED]],
          ['name', -1, 'NAME \u25BC', [ZED, PD, GATE, JW, ECHO, BIG, LONG]],
          ['brand', 1, 'MANUFACTURER \u25B2', [GATE, BIG, ECHO, JW, PD, LONG, ZED]],
          ['brand', -1, 'MANUFACTURER \u25BC', [LONG, ZED, JW, PD, ECHO, BIG, GATE]],
          ['cat', 1, 'CATEGORY \u25B2', [ECHO, GATE, ZED, LONG, JW, PD, BIG]],
          ['cat', -1, 'CATEGORY \u25BC', [BIG, JW, PD, LONG, GATE, ZED, ECHO]],
          ['fmt', 1, 'FORMAT \u25B2', [LONG, JW, PD, BIG, ECHO, GATE, ZED]],
          ['fmt', -1, 'FORMAT \u25BC', [BIG, ECHO, GATE, ZED, JW, PD, LONG]],
        ];
        for (const [col, dir, header, rows] of cases) {
          const head = page.locator(`#catHead [data-col="${col}"]`);
          await head.click();
          if ((await head.textContent()) !== header) await head.click();
          assert.equal(await head.textContent(), header);
          const marked = await page.$$eval('#catHead [data-col]', (hs) =>
            hs.filter((x) => /[\u25B2\u25BC]/.test(x.textContent)).map((x) => getComputedStyle(x).color));
          assert.deepEqual(marked, ['rgb(53, 217, 138)'], 'only the sort column is marked, in green');
          assert.deepEqual(await entries(page), rows, `${col} ${dir}`);
        }

        // Entries equal in key and name keep the catalogue's order, both ways.
        const twins = [{ id: 'first', name: 'TWIN', brand: 'B' }, { id: 'second', name: 'TWIN', brand: 'B' },
                       { id: 'other', name: 'ALPHA', brand: 'B' }];
        await h.emit('catalog', { items: twins });
        for (const clicks of [0, 1, 1]) { // format descending, then maker ascending and descending
          if (clicks) await page.click('#catHead [data-col="brand"]');
          assert.deepEqual(await entries(page), ['ALPHA', 'TWIN', 'TWIN']);
          const sent = await sentAfter(h, () => page.locator('#catList .ent').nth(1).click());
          assert.deepEqual(sent, [{ name: 'add', payload: { id: 'first' } }]);
          await page.click('#bAdd');
        }
      }));

    it('searches name, maker and shown category, trimmed and in any case; key presses stay in the field', () =>
      withRack({}, async (h, page) => {
        await openCatalog(h, page);
        await page.evaluate(() => { window.__keys = 0; document.addEventListener('keydown', () => { window.__keys++; }); });
        const cases = [
          ['notch', ['\u25BE ORVELLA (1)', 'JW-8 HARMONIC NOTCH']],
          ['qv series', ['\u25BE ORVELLA (2)', 'JW-8 HARMONIC NOTCH', 'PD-9 LATENCY MATCHER']],
          ['  OTHER ', ['\u25BE ZETA (1)', LONG]],
          ['acme', ['\u25BE ACME (2)', 'BIG VERB', 'ECHO DELAY']],
          ['dynamics', ['\u25BE UNKNOWN (1)', 'NAMELESS GATE', '\u25BE ZETA (1)', 'ZED COMP']],
          ['alignment', []], // a built-in's own category is not what the list shows
          ['', null],
        ];
        for (const [term, rows] of cases) {
          await page.fill('#catSearch', term);
          const got = (await listing(page)).slice(0, -1);
          if (rows) assert.deepEqual(got, rows, term);
          else assert.equal(got.length, 11, 'an empty term keeps everything');
        }
        await page.click('#catSearch');
        await page.keyboard.type('zed');
        assert.equal(await page.evaluate(() => window.__keys), 0);
        assert.deepEqual(await entries(page), ['ZED COMP']);

        // The search, sort and grouping survive closing and reopening.
        await page.click('#catHead [data-col="name"]');
        await page.selectOption('#catGroup', 'none');
        await page.click('#catClose');
        await page.click('#bAdd');
        assert.equal(await page.inputValue('#catSearch'), 'zed');
        assert.equal(await page.textContent('#catHead [data-col="name"]'), 'NAME \u25BC');
        assert.deepEqual(await listing(page), ['ZED COMP', 'scan: \u27F3 RESCAN SYSTEM PLUG-INS (VST3 / AU)']);
      }));

    it('keeps collapsed groups by name across closing, reopening, modes and groupings', () =>
      withRack({}, async (h, page) => {
        await h.emit('state', { units: UNITS });
        await openCatalog(h, page);
        assert.deepEqual(await sentAfter(h, () => page.click('#catList .grp >> text=ORVELLA')), []);
        assert.deepEqual((await listing(page)).slice(0, 2), ['\u25B8 ORVELLA (2)', '\u25BE ACME (2)']);
        await page.click('#catClose');
        await selectUnit(page, 1);
        await page.click('#rack .btn >> text=CHANGE');
        assert.deepEqual((await listing(page)).slice(0, 2), ['\u25B8 ORVELLA (2)', '\u25BE ACME (2)']);
        await page.selectOption('#catGroup', 'cat');
        await page.click('#catList .grp >> text=DYNAMICS');
        await page.selectOption('#catGroup', 'brand');
        await page.click('#catClose');
        await page.click('#bAdd');
        assert.equal((await groups(page))[0], '\u25B8 ORVELLA (2)');
        await page.selectOption('#catGroup', 'cat');
        assert.deepEqual(await groups(page), ['\u25BE QV SERIES (2)', '\u25BE DELAY (1)', '\u25B8 DYNAMICS (2)',
                                              '\u25BE OTHER (1)', '\u25BE REVERB (1)']);
        await page.click('#catList .grp >> text=DYNAMICS');
        assert.equal((await groups(page))[2], '\u25BE DYNAMICS (2)');
      }));

    it('adds in add mode and changes the unit in change mode, then closes in add mode', () =>
      withRack({}, async (h, page) => {
        await h.emit('state', { units: UNITS });
        await h.emit('catalog', { items: CATALOG });
        await selectUnit(page, 2);
        await page.click('#rack .btn >> text=CHANGE');
        assert.equal(await page.textContent('#catTitle'), 'CHANGE UNIT \u2014 SLOT 3');
        let sent = await sentAfter(h, () => page.click('#catList .ent >> text=ECHO DELAY'));
        assert.deepEqual(sent, [{ name: 'change', payload: { idx: 2, id: 'VST3-ECHO' } }]);
        assert.equal(await isOpen(page, '#ovCat'), false);

        await page.click('#bAdd');
        assert.equal(await page.textContent('#catTitle'), 'ADD PLUG-IN');
        sent = await sentAfter(h, () => page.click('#catList .ent >> text=PD-9 LATENCY MATCHER'));
        assert.deepEqual(sent, [{ name: 'add', payload: { id: 'PD9' } }]);
        assert.equal(await isOpen(page, '#ovCat'), false);

        await page.click('#rack .btn >> text=CHANGE');
        assert.deepEqual(await sentAfter(h, () => page.click('#catClose')), []);
        assert.equal(await isOpen(page, '#ovCat'), false);
      }));

    it('renders a "catalog" while open; one without "items" keeps the list', () =>
      withRack({}, async (h, page) => {
        await openCatalog(h, page, null);
        await h.emit('catalog', { items: CATALOG.slice(2, 3) });
        assert.deepEqual(await listing(page), ['\u25BE ZETA (1)', 'ZED COMP', 'scan: \u27F3 RESCAN SYSTEM PLUG-INS (VST3 / AU)']);
        for (const payload of [{}, { items: 'none' }, { items: { 0: CATALOG[0] } }, null]) {
          await h.emit('catalog', payload);
          assert.deepEqual(await entries(page), ['ZED COMP'], JSON.stringify(payload));
        }
        await h.emit('catalog', { items: [] });
        assert.deepEqual(await listing(page), ['scan: \u27F3 RESCAN SYSTEM PLUG-INS (VST3 / AU)']);
      }));
  });

  describe('catalogue order under another locale', () => {
    // Swedish sorts \u00C4 and \u00C5 after Z, where English sorts them with A: the list
    // keeps the English order whatever the locale of the machine.
    it('sorts rows and groups in the English order under Swedish', () =>
      withRack({ locale: 'sv-SE' }, async (h, page) => {
        assert.equal(await page.evaluate(() => new Intl.Collator().compare('\u00C4', 'Z')), 1, 'the page is Swedish');
        await openCatalog(h, page, [
          { id: 'Z', name: 'ZED COMP', brand: 'Zeta', cat: 'Dynamics', fmt: 'VST3' },
          { id: 'A', name: '\u00C5SKA VERB', brand: '\u00C4rlig', cat: 'Reverb', fmt: 'VST3' },
          { id: 'B', name: 'BAS EQ', brand: 'Zeta', cat: 'EQ', fmt: 'VST3' },
        ]);
        assert.deepEqual(await groups(page), ['\u25BE \u00C4RLIG (1)', '\u25BE ZETA (2)']);
        await page.selectOption('#catGroup', 'none');
        assert.deepEqual(await entries(page), ['\u00C5SKA VERB', 'BAS EQ', 'ZED COMP']);
      }));
  });

  describe('scan row', () => {
    const IDLE = '\u27F3 RESCAN SYSTEM PLUG-INS (VST3 / AU)';
    const scanText = (page) => page.textContent('#catScan');

    it('follows "scanprog" while the catalogue is open and while it is closed', () =>
      withRack({}, async (h, page) => {
        // Progress that arrives before the first opening shows when it opens.
        await h.emit('scanprog', { done: 0, total: 40, name: '' });
        await openCatalog(h, page);
        assert.equal(await scanText(page), '\u27F3 SCANNING\u2026  0 / 40');
        const steps = [
          [{ done: 3, total: 40, name: 'Foo' }, '\u27F3 SCANNING\u2026  3 / 40  \u00B7  Foo'],
          [{ done: 4, total: 40, name: '<b>Bar</b>' }, '\u27F3 SCANNING\u2026  4 / 40  \u00B7  <b>Bar</b>'],
          [{ done: 5, total: 40 }, '\u27F3 SCANNING\u2026  5 / 40'],
          [{ done: '6', total: 40.5, name: 7 }, '\u27F3 SCANNING\u2026  6 / 40.5  \u00B7  7'],
          [{ done: {}, total: [2], name: null }, '\u27F3 SCANNING\u2026  0 / 0'],
          [{}, IDLE],
          [{ done: 1, total: 2, name: 'x' }, '\u27F3 SCANNING\u2026  1 / 2  \u00B7  x'],
          [{ done: null }, IDLE],
        ];
        for (const open of [true, false]) {
          if (!open) await page.click('#catClose');
          for (const [payload, want] of steps) {
            await h.emit('scanprog', payload);
            assert.equal(await scanText(page), want, `${open ? 'open' : 'closed'}: ${JSON.stringify(payload)}`);
          }
        }
        assert.equal(await page.$$eval('#catScan *', (x) => x.length), 0, 'the name is plain text');

        // A "catalog" during the scan renders the list again with the progress.
        await page.click('#bAdd');
        await h.emit('scanprog', { done: 2, total: 9, name: 'Foo' });
        await h.emit('catalog', { items: CATALOG });
        assert.equal(await scanText(page), '\u27F3 SCANNING\u2026  2 / 9  \u00B7  Foo');
        assert.equal((await entries(page)).length, 7);
      }));

    it('sits 8 px below the last row, an entry or a collapsed group', () =>
      withRack({}, async (h, page) => {
        await openCatalog(h, page);
        const gap = () => page.$eval('#catScan', (r) =>
          r.getBoundingClientRect().top - r.previousElementSibling.getBoundingClientRect().bottom);
        assert.equal(await gap(), 8);
        await page.click('#catList .grp >> text=ZETA');
        assert.equal(await page.$eval('#catScan', (r) => r.previousElementSibling.classList.contains('grp')), true);
        assert.equal(await gap(), 8);
      }));

    it('sends "rescan" from the idle row, again until progress arrives, and nothing while a scan shows', () =>
      withRack({}, async (h, page) => {
        await openCatalog(h, page);
        let sent = await sentAfter(h, () => page.click('#catScan'));
        assert.deepEqual(sent, [{ name: 'rescan', payload: {} }]);
        assert.equal(await scanText(page), '\u27F3 SCANNING\u2026');
        assert.equal(await isOpen(page, '#ovCat'), true);
        sent = await sentAfter(h, () => page.click('#catScan'));
        assert.deepEqual(sent, [{ name: 'rescan', payload: {} }]);

        await h.emit('scanprog', { done: 1, total: 3, name: 'A' });
        assert.deepEqual(await sentAfter(h, () => page.click('#catScan')), []);
        assert.equal(await scanText(page), '\u27F3 SCANNING\u2026  1 / 3  \u00B7  A');
        await h.emit('scanprog', {});
        assert.equal(await scanText(page), IDLE);
        assert.deepEqual(await sentAfter(h, () => page.click('#catScan')), [{ name: 'rescan', payload: {} }]);
      }));
  });

  describe('patch matrix', () => {
    // The grid as rows of text: the header's column labels, then per unit its
    // label and the channels of its active cells.
    const matrix = (page) => page.evaluate(() => {
      const grid = document.getElementById('patchGrid');
      const cols = [...grid.querySelectorAll('.pcol')].map((c) => c.textContent);
      const rows = [...grid.querySelectorAll('.plab')].map((label) => {
        const active = [];
        let cell = label.nextElementSibling;
        for (let c = 1; cell && cell.classList.contains('pcell'); ++c, cell = cell.nextElementSibling)
          if (cell.classList.contains('on')) active.push(c);
        return [label.textContent, active];
      });
      return { cols, rows, cells: grid.querySelectorAll('.pcell').length };
    });
    const columns = (n) => Array.from({ length: n }, (_, i) => `INSERT ${i + 1}`);

    it('offers one column per device channel up to 32 and marks each unit\'s channel, both for a stereo unit', () =>
      withRack({}, async (h, page) => {
        const units = [unit('PD-9 LATENCY MATCHER', 1, true), unit('JW-8 HARMONIC NOTCH', 2), unit('FAR', 40),
                       unit('<i>ODD</i>', 'x'), unit('PAIR', 31, true)];
        const cases = [
          // channels, columns, active cells per unit
          [0, 2, [[1, 2], [2], [], [], []]],
          [undefined, 2, [[1, 2], [2], [], [], []]],
          [2, 2, [[1, 2], [2], [], [], []]],
          [64, 32, [[1, 2], [2], [], [], [31, 32]]],
        ];
        for (const [channels, n, active] of cases) {
          await h.emit('state', { channels: channels === undefined ? 'many' : channels, units });
          await page.click('#bPatch');
          assert.equal(await isOpen(page, '#ovPatch'), true);
          const m = await matrix(page);
          assert.deepEqual(m.cols, columns(n), `channels ${channels}`);
          assert.equal(m.cells, n * units.length);
          assert.deepEqual(m.rows, units.map((u, i) => [u.name + 'INSERT', active[i]]));
          await page.click('#patchClose');
          assert.equal(await isOpen(page, '#ovPatch'), false);
        }
        assert.equal(await page.$$eval('#patchGrid i', (x) => x.length), 0, 'names are plain text');
      }));

    it('sends "patch" for any cell and redraws only from the next "state"', () =>
      withRack({}, async (h, page) => {
        await h.emit('state', { channels: 8, units: UNITS });
        await page.click('#bPatch');
        const cell = (row, ch) => page.locator('#patchGrid .pcell').nth(row * 8 + ch - 1);
        let sent = await sentAfter(h, () => cell(2, 7).click());
        assert.deepEqual(sent, [{ name: 'patch', payload: { idx: 2, ch: 7 } }]);
        sent = await sentAfter(h, () => cell(0, 2).click());
        assert.deepEqual(sent, [{ name: 'patch', payload: { idx: 0, ch: 2 } }], 'an active cell sends too');
        assert.deepEqual((await matrix(page)).rows.map((r) => r[1]), [[1, 2], [3], [4]]);

        await h.emit('state', { units: [UNITS[0], UNITS[1], unit('ZED COMP', 7)] });
        assert.deepEqual((await matrix(page)).rows.map((r) => r[1]), [[1, 2], [3], [7]]);
        await h.emit('state', { channels: 4, units: [] });
        assert.deepEqual(await matrix(page), { cols: columns(4), rows: [], cells: 0 });
      }));
  });

  describe('wide patch matrix', () => {
    // Where the grid lies in the overlay scrolled to its start and to its end:
    // its left edge and the label's text at the start, its right edge at the
    // end, and the margins either side when it fits.
    const reach = (page) => page.evaluate(() => {
      const o = document.getElementById('ovPatch'), grid = document.getElementById('patchGrid');
      const name = grid.querySelector('.plab span');
      const view = o.getBoundingClientRect().left;
      o.scrollLeft = 0;
      const start = { left: grid.getBoundingClientRect().left - view, nameLeft: name.getBoundingClientRect().left - view,
                      nameCut: name.scrollWidth > name.clientWidth };
      start.right = o.clientWidth - (grid.getBoundingClientRect().right - view);
      o.scrollLeft = o.scrollWidth;
      const end = o.clientWidth - (grid.getBoundingClientRect().right - view);
      o.scrollLeft = 0;
      return { start, end, fits: grid.offsetWidth + 80 <= o.clientWidth };
    });

    for (const width of [1000, 1100, 1300, 1620]) {
      it(`shows the whole matrix at ${width} px, scrolling to what does not fit and centring what does`, () =>
        withRack({ viewport: { width, height: 700 } }, async (h, page) => {
          await h.emit('state', { channels: 64, units: [unit('UNIT NUMBER 0', 1), unit('UNIT NUMBER 1', 2, true)] });
          for (const channels of [8, 24, 32]) {
            await h.emit('state', { channels });
            await page.click('#bPatch');
            const { start, end, fits } = await reach(page);
            const at = `${channels} channels`;
            assert.ok(start.left >= 40 - 0.5, `${at}: the grid begins ${start.left} px in`);
            assert.ok(start.nameLeft >= 40 - 0.5 && !start.nameCut, `${at}: the first label is whole`);
            assert.ok(end >= -0.5, `${at}: scrolled to the end, the grid ends ${end} px inside`);
            // 230 px of labels and 30 px a channel, 80 px of padding: 32 channels need 1270 px.
            assert.equal(fits, channels * 30 + 310 <= width, `${at}: fits`);
            if (fits) assert.ok(Math.abs(start.left - start.right) <= 1, `${at}: centred (${start.left}, ${start.right})`);
            await page.click('#patchClose');
          }
        }));
    }
  });

  describe('about page', () => {
    it('shows the title, the version and six paragraphs each led by a bold heading, and sends nothing', () =>
      withRack({}, async (h, page) => {
        const sent = await sentAfter(h, async () => {
          await page.click('#bAbout');
          assert.equal(await isOpen(page, '#ovAbout'), true);
          assert.equal(await page.textContent('#ovAbout .ovTitle'), 'ZQ-7 VALDRIX \u00B7 ABOUT & LICENSE');
          assert.match(await page.textContent('#ovAbout .ovSub'), /^version 0\.2 \u00B7 /);
          const heads = await page.$$eval('#aboutText p', (ps) => ps.map((p) =>
            [p.firstElementChild.tagName, getComputedStyle(p.firstElementChild).color, p.textContent.length > 80]));
          assert.deepEqual(heads, [0, 1, 2, 3, 4, 5].map((i) =>
            ['B', i === 2 ? 'rgb(255, 154, 107)' : 'rgb(201, 162, 75)', true]));
          assert.match(await page.textContent('#aboutText'), /GNU Affero General Public License/);
          await page.click('#aboutClose');
          assert.equal(await isOpen(page, '#ovAbout'), false);
        });
        assert.deepEqual(sent, []);
      }));
  });

  describe('overlay frame', () => {
    it('covers the whole window, the page\'s scrollbar too, with the close button 22 px from the top and 30 px from the right', () =>
      withRack({ viewport: { width: 1200, height: 400 } }, async (h, page) => {
        await h.emit('state', { channels: 64, units: Array.from({ length: 12 }, (_, i) => unit(`U${i}`, i + 1)) });
        // Where the page is, what it shows of the master unit, and how wide its scrollbar is.
        const beneath = () => page.evaluate(() => {
          const m = document.getElementById('master').getBoundingClientRect();
          return { y: scrollY, master: [m.left, m.top, m.width, m.height],
                   bar: innerWidth - document.documentElement.clientWidth };
        });
        await page.evaluate(() => scrollTo(0, 120));
        const before = await beneath();
        assert.equal(before.y, 120);
        assert.equal(before.bar, 12, 'the rack is taller than the window and its scrollbar shows');
        for (const [open, id, close] of [['#bAdd', '#ovCat', '#catClose'], ['#bPatch', '#ovPatch', '#patchClose'],
                                         ['#bAbout', '#ovAbout', '#aboutClose']]) {
          await page.evaluate((sel) => document.querySelector(sel).click(), open);
          assert.deepEqual(await page.locator(id).boundingBox(), { x: 0, y: 0, width: 1200, height: 400 }, id);
          assert.deepEqual((await beneath()).master, before.master, `${id}: nothing beneath moves`);
          // Scrolled to the end (the tall patch matrix), the close button stays put.
          const scrolled = await page.$eval(id, (o) => { o.scrollTop = o.scrollHeight; return o.scrollTop; });
          if (id === '#ovPatch') assert.ok(scrolled > 0, 'the matrix is taller than the window');
          const b = await page.locator(close).boundingBox();
          assert.deepEqual([Math.round(b.y), Math.round(1200 - b.x - b.width)], [22, 30], close);
          await page.click(close);
          assert.deepEqual(await beneath(), before, `${id}: closed, the page is back as it was`);
        }
      }));
  });

  describe('frame work', () => {
    it('runs no animation in or behind an open overlay, even with the pointer over a chassis beneath', () =>
      withRack({}, async (h, page) => {
        await h.emit('state', { units: UNITS });
        const running = () => page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').length);
        // The pointer over the first unit (so over the overlay, close to a chassis, once one is open).
        const box = await page.locator('#rack > .unit').first().boundingBox();
        const hover = async () => { await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2); await h.frames(3); };
        for (const [open, close] of [['#bAdd', '#catClose'], ['#bPatch', '#patchClose'], ['#bAbout', '#aboutClose']]) {
          await page.click(open);
          await hover();
          assert.equal(await running(), 0, open);
          await page.click(close);
        }
      }));
  });

  describe('keyboard in an open overlay', () => {
    // Each overlay as the user reaches it: how it opens, its frame, and the
    // controls it must keep the focus among (close button first).
    const CHANGE = '#rack > .unit:nth-child(2) .btn >> text=CHANGE';
    const OVERLAYS = [
      // name, opener, the opener as focused() reads it, overlay, its controls
      ['catalogue from "+ ADD PLUG-IN"', '#bAdd', 'bAdd', '#ovCat', ['catClose', 'catSearch', 'catGroup']],
      ['catalogue from a unit\'s "\u21C4 CHANGE"', CHANGE, '\u21C4 CHANGE', '#ovCat', ['catClose', 'catSearch', 'catGroup']],
      ['patch matrix', '#bPatch', 'bPatch', '#ovPatch', ['patchClose']],
      ['about page', '#bAbout', 'bAbout', '#ovAbout', ['aboutClose']],
    ];
    const focused = (page) => page.evaluate(() => {
      const e = document.activeElement;
      return e && e !== document.body ? e.id || e.textContent : null;
    });
    // The rack with the second unit selected, so that its face body (REMOVE,
    // the preset buttons) lies under the overlay; then the overlay opened.
    async function openOver(h, page, opener) {
      if (!(await page.$('#rack > .unit.sel'))) {
        await h.emit('state', { channels: 8, units: UNITS });
        await selectUnit(page, 1);
      }
      await page.click(opener);
    }

    // Presses the keys one by one; gives what had the focus after each.
    async function focusTrail(page, keys) {
      await page.evaluate(() => {
        window.__trail = [];
        window.__onTab = (e) => {
          if (e.key !== 'Tab') return;
          const f = document.activeElement;
          window.__trail.push(f && f !== document.body ? f.id || f.textContent : null);
        };
        document.addEventListener('keyup', window.__onTab, true);
      });
      for (const key of keys) await page.keyboard.press(key);
      return page.evaluate(() => {
        document.removeEventListener('keyup', window.__onTab, true);
        return window.__trail;
      });
    }

    for (const [name, opener, openerName, id, controls] of OVERLAYS) {
      it(`${name}: focus moves in on opening, any run of Tab and Shift+Tab stays on its controls, and closing gives it back`, () =>
        withRack({}, async (h, page) => {
          await openOver(h, page, opener);
          assert.equal(await focused(page), controls[0], 'focus on the first control once open');
          // Forward, backward and mixed, each run longer than the ring.
          const run = [...Array(7).fill('Tab'), ...Array(7).fill('Shift+Tab'), 'Tab', 'Shift+Tab', 'Shift+Tab', 'Tab', 'Tab'];
          let at = 0;
          const want = run.map((key) => controls[at = (at + (key === 'Tab' ? 1 : -1) + controls.length) % controls.length]);
          assert.deepEqual(await focusTrail(page, run), want);
          // Nothing beneath takes the focus, not even when asked.
          assert.equal(await page.evaluate(() => {
            for (const b of document.querySelectorAll('#master button, #rack button')) b.focus();
            return document.activeElement.closest('.ovl') !== null;
          }), true);

          // Closed by its own button with Enter, the focus is back on the opener.
          await page.focus(`#${controls[0]}`);
          await page.keyboard.press('Enter');
          assert.equal(await isOpen(page, id), false);
          assert.equal(await focused(page), openerName);
        }));

      it(`${name}: Tab or Shift+Tab repeated, then Enter, reaches nothing beneath; Escape sends and closes nothing`, () =>
        withRack({}, async (h, page) => {
          // Enter on its close button closes the overlay, with the focus where it
          // was in the ring (the close button leads it), so reopening continues
          // the run: the k-th Enter comes after k Tabs.
          for (const key of ['Tab', 'Shift+Tab']) {
            await openOver(h, page, opener);
            const sent = await sentAfter(h, async () => {
              for (let k = 0; k <= 2 * controls.length + 1; ++k) {
                await page.keyboard.press('Enter');
                if (!(await isOpen(page, id))) await page.click(opener);
                await page.keyboard.press(key);
              }
            });
            assert.deepEqual(sent, [], `${key} repeated, Enter after each`);
            if (await isOpen(page, id)) await page.click(`#${controls[0]}`);
          }
          await openOver(h, page, opener);
          const sent = await sentAfter(h, async () => {
            for (const control of controls) {
              await page.focus(`#${control}`);
              await page.keyboard.press('Escape');
            }
          });
          assert.deepEqual(sent, []);
          assert.equal(await isOpen(page, id), true, 'Escape closes nothing');
        }));
    }

    it('gives the focus back to a unit\'s rebuilt "\u21C4 CHANGE" when a "state" came while the catalogue was open', () =>
      withRack({}, async (h, page) => {
        await openOver(h, page, CHANGE);
        await h.emit('state', { units: UNITS });
        await page.click('#catClose');
        assert.equal(await page.evaluate(() => {
          const e = document.activeElement;
          return e.isConnected && e.closest('#rack > .unit:nth-child(2)') !== null ? e.textContent : null;
        }), '\u21C4 CHANGE');
        // A row chosen with the pointer closes the catalogue as well.
        await page.click(CHANGE);
        await page.click('#catList .ent >> text=PD-9 LATENCY MATCHER');
        assert.equal(await focused(page), '\u21C4 CHANGE');
      }));
  });

  describe('payload text', () => {
    it('shows markup as text and non-string values by the text and colour rules in every catalogue field', () =>
      withRack({}, async (h, page) => {
        const MARKUP = '<img src=x onerror="document.title=1">&amp;';
        await openCatalog(h, page, [
          { id: MARKUP, name: MARKUP, brand: MARKUP, cat: MARKUP, fmt: MARKUP, cc: 'red;background:url(x)' },
          { id: 42, name: 7.5, brand: 12, cat: 3, fmt: 1e21, cc: 5, own: 'yes' },
          { id: {}, name: { a: 1 }, brand: [1], cat: true, fmt: null, cc: null, own: 1 },
          null, 'JW8', 17,
        ]);
        await page.selectOption('#catGroup', 'none');
        const rows = await page.$$eval('#catList .ent', (rs) => rs.map((r) => [
          getComputedStyle(r.children[0]).backgroundColor, ...[...r.children].slice(1).map((c) => c.textContent)]));
        assert.deepEqual(rows, [
          ['rgb(201, 162, 75)', '', '', 'OTHER', ''],
          ['rgb(201, 162, 75)', MARKUP, MARKUP, MARKUP.toUpperCase(), MARKUP],
          ['rgb(201, 162, 75)', '7.5', '12', '3', '1e+21'],
        ]);
        assert.equal(await page.$$eval('#ovCat img', (x) => x.length), 0);
        await page.selectOption('#catGroup', 'brand');
        assert.deepEqual(await groups(page), [`\u25BE ${MARKUP.toUpperCase()} (1)`, '\u25BE 12 (1)', '\u25BE UNKNOWN (1)']);
        assert.deepEqual(await sentAfter(h, () => page.locator('#catList .ent').nth(0).click()),
                         [{ name: 'add', payload: { id: MARKUP } }]);
        await page.click('#bAdd');
        assert.deepEqual(await sentAfter(h, () => page.locator('#catList .ent').nth(1).click()),
                         [{ name: 'add', payload: { id: '42' } }]);
        assert.notEqual(await page.title(), '1');
      }));
  });
});
