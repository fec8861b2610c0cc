// Text beyond ASCII through the real web view: a stored label reaches the page
// (native to page), is edited there and comes back (page to native) into the
// settings file unchanged. The page only draws the units once its "ready" has
// brought "state", so this also shows that round.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { makeHome, removeHome, startApp, stopProcess, findWindow, until, rackUnits,
         rackPagePoint, windowOrigin, xdo, writeSettings, tapped } from './lib.mjs';

test('a label with non-ASCII text makes the round trip native, page, native', async () => {
  const home = makeHome('label');
  writeSettings(home,
    '    <RACK2 manager="1">\r\n' +
    '      <UNIT id="PD9" label="Caf&#233; &#8212;" ch="1" state=""/>\r\n' +
    '      <UNIT id="JW8" label="" ch="3" state=""/>\r\n' +
    '    </RACK2>');

  const state = {
    driverList: [], driver: '', srates: [44100, 48000, 96000], srate: 48000, buffers: [128], buffer: 128,
    channels: 2, ioLat: 0, managerOn: true, session: 'UNTITLED',
    units: [
      { name: 'PD-9 LATENCY MATCHER', brand: 'ORVELLA', own: true, cc: '#4da3ff', kind: 'pd', lat: 0, inCh: 1, outCh: 2, stereo: true, label: 'Café —' },
      { name: 'JW-8 HARMONIC NOTCH', brand: 'ORVELLA', own: true, cc: '#e9a63f', kind: 'jw', lat: 0, inCh: 3, outCh: 3, stereo: false, label: '' },
    ],
  };
  const plate = await rackPagePoint(state, '.plate');

  const tap = path.join(home, 'events.tap');
  const app = startApp({ home, extraEnv: { ZQ7_EVENT_TAP: tap } });
  try {
    const win = await until('the main window', () => findWindow(), 30000, 200);
    // The page asks for "catalog" and "state" once it has loaded, and draws
    // the units from that state.
    await until('the page\'s "ready"', () => tapped(tap, 'rack', 'catalog').length > 0, 30000, 200);
    await until('the page\'s state with both units', () => tapped(tap, 'rack', 'state').pop()?.units.length === 2, 30000, 200);

    // A double-click opens the plate's field with its text selected. Keys
    // typed into it may be lost on a busy machine, and a lost Return leaves
    // the field open until something else takes the focus and commits it, so
    // each try selects the whole field and types the whole label: whatever an
    // earlier try left in it, a try that comes through whole is the label.
    const expected = 'Café — ok ñ';
    // The host stores the rack as soon as the page sends the label.
    const labelled = () => (rackUnits(home) || [])[0]?.label === expected;
    await until('the edited label in the settings', async () => {
      // Asked each time: the window is made first and centred on the screen after.
      const origin = windowOrigin(win);
      const x = Math.round(origin.x + plate.x), y = Math.round(origin.y + plate.y);
      xdo('mousemove', x, y, 'click', '--repeat', 2, '--delay', 80, 1);
      xdo('key', '--delay', 80, 'ctrl+a');
      xdo('type', '--delay', 40, expected);
      xdo('key', 'Return');
      const done = await until('the label', labelled, 5000, 100).then(() => true, () => false);
      if (!done && process.env.ZQ7_E2E_SHOTS) execFileSync('import', ['-window', 'root', `${process.env.ZQ7_E2E_SHOTS}/label-${Date.now()}.png`]);
      return done;
    }, 90000, 0);

    await stopProcess(app.proc, 'SIGTERM');
    assert.equal((await app.exited).code, 0, app.output());
    const units = rackUnits(home);
    assert.equal(units[0].label, expected);
    assert.equal(units[1].label, '');
  } finally {
    await stopProcess(app.proc, 'SIGKILL');
    removeHome(home);
  }
});
