// The catalogue in the real application: the known-plug-in list made by the
// application's own scan child reaches the page as "catalog", the user opens
// the catalogue with "+ ADD PLUG-IN" and clicks the plug-in's row, and the
// plug-in ends up in the stored rack. The event tap tells when the page has
// loaded (it asked for the catalogue) and what it was sent, and the same page
// laid out in Chromium with those payloads tells where to click.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { makeHome, removeHome, startApp, startJack, appPorts, stopProcess, findWindow, windowOrigin, xdo, until,
         sleep, rackUnits, scanChild, pluginId, writeSettingsValues, BUILD_DIR } from './lib.mjs';

const good = path.join(BUILD_DIR, 'fixtures', 'vst3', 'ZQ7TestGood.vst3');

/** The payloads of the tap's lines for the rack page, by event name, in order. */
function tapped(file) {
  const out = {};
  const text = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  for (const line of text.split('\n')) {
    const [view, name, json] = line.split('\t');
    if (view === 'rack' && json) (out[name] = out[name] || []).push(JSON.parse(json));
  }
  return out;
}

/** The centres of the "+ ADD PLUG-IN" button and of the catalogue row named
    `rowName`, with the page given the same "state" and "catalog". */
async function catalogPoints(state, catalog, rowName) {
  const { launch, openPage } = await import('../pages/harness.mjs');
  const browser = await launch();
  try {
    const h = await openPage(browser, 'rack');
    await h.emit('state', state);
    await h.emit('catalog', catalog);
    const centre = (b) => ({ x: b.x + b.width / 2, y: b.y + b.height / 2 });
    const add = centre(await h.page.locator('#bAdd').boundingBox());
    await h.page.click('#bAdd');
    const row = h.page.locator('#catList .ent', { has: h.page.locator('.nm', { hasText: rowName }) });
    assert.equal(await row.count(), 1, `one catalogue row for ${rowName}`);
    const point = centre(await row.boundingBox());
    // A click that reaches the page before the overlay has opened lands on
    // nothing, so the test may simply try again.
    await h.page.click('#catClose');
    const rackEnd = await h.page.evaluate(() => document.getElementById('rack').getBoundingClientRect().bottom);
    assert.ok(point.y > rackEnd + 10, `the row (${point.y}) lies below the rack (${rackEnd})`);
    await h.close();
    return { add, row: point };
  } finally {
    await browser.close();
  }
}

test('a plug-in added from the catalogue is in the stored rack', async () => {
  const home = makeHome('catalog');
  const jack = await startJack('zq7-e2e-catalog');
  const tap = path.join(home, 'events.tap');
  let app = null;
  try {
    const probe = scanChild(home, 'VST3', good, path.join(home, 'tmp', 'probe', 'good.xml'));
    assert.equal(probe.status, 0);
    assert.equal(probe.plugins.length, 1);
    const goodId = pluginId(probe.plugins[0]);
    // One unit, so that nothing of the rack lies under the plug-in's catalogue row.
    writeSettingsValues(home, {
      knownPlugins: `<KNOWNPLUGINS>\r\n${probe.elements[0]}\r\n</KNOWNPLUGINS>`,
      rack2: '<RACK2 manager="1">\r\n<UNIT id="PD9" label="" ch="1" state=""/>\r\n</RACK2>',
    });

    app = startApp({ home, jack, extraEnv: { ZQ7_EVENT_TAP: tap } });
    await appPorts(jack);
    const win = await until('the main window', () => findWindow(), 30000, 200);
    // The host sends the catalogue and then the state when the page says it is ready.
    const sent = await until('the page\'s first "catalog" and "state"', () => {
      const t = tapped(tap);
      return t.catalog && t.state ? t : null;
    }, 30000, 200);
    const catalog = sent.catalog[sent.catalog.length - 1];
    const state = sent.state[sent.state.length - 1];
    assert.deepEqual(catalog.items.map((e) => [e.id, e.name, e.own]),
                     [['JW8', 'JW-8 HARMONIC NOTCH', true], ['PD9', 'PD-9 LATENCY MATCHER', true],
                      [goodId, 'ZQ7 TEST GOOD', false]]);
    assert.deepEqual(rackUnits(home).map((u) => u.id), ['PD9'], app.output());

    const points = await catalogPoints(state, catalog, 'ZQ7 TEST GOOD');
    const origin = windowOrigin(win);
    const at = (p) => [Math.round(origin.x + p.x), Math.round(origin.y + p.y)];
    const added = () => (rackUnits(home) || []).length === 2;
    // The page draws in a process of its own, late on a busy machine: try again
    // while the add has not arrived (a row click always closes the overlay).
    await until('the plug-in in the stored rack', async () => {
      xdo('mousemove', ...at(points.add), 'click', 1);
      await sleep(1500);
      if (process.env.ZQ7_E2E_SHOTS) execFileSync('import', ['-window', 'root', `${process.env.ZQ7_E2E_SHOTS}/catalog-${Date.now()}.png`]);
      xdo('mousemove', ...at(points.row), 'click', 1);
      return until('the add', added, 5000, 200).then(() => true, () => false);
    }, 40000, 0);
    await sleep(1000);
    const units = rackUnits(home);
    assert.deepEqual(units.map((u) => u.id), ['PD9', goodId]);
    // The page was sent the rack with the new unit.
    const last = tapped(tap).state.pop();
    assert.equal(last.units.length, 2);
    assert.equal(last.units[1].name, 'ZQ7 TEST GOOD');
    assert.equal(String(last.units[1].inCh), units[1].ch);

    await stopProcess(app.proc, 'SIGTERM');
    assert.equal((await app.exited).code, 0, app.output());
    assert.deepEqual(rackUnits(home).map((u) => u.id), ['PD9', goodId], 'kept at the end');
  } finally {
    if (app) await stopProcess(app.proc, 'SIGKILL');
    await jack.stop();
    removeHome(home);
  }
});
