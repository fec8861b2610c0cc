// Editor windows in the real application, opened from the rack page:
// selecting a hosted plug-in's unit opens its window, which carries the unit's
// name and label, has the editor's size and shows the plug-in's own drawing;
// the window manager's close deletes it; "OPEN GUI" brings a fresh one; a
// built-in unit's editor does the same; removing a unit with its window open
// takes the window with it; and the application quits cleanly with a plug-in's
// and a built-in unit's window open, the rack stored.
// A window manager runs (openbox): closing goes through it, as a user's does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { makeHome, removeHome, startApp, stopProcess, findWindow, until, sleep, rackUnits, scanChild, pluginId,
         writeRack, rackPagePoints, windowOrigin, windowSize, xdo, tapped, TOOL_ENV, SOURCE_DIR } from './lib.mjs';

const reverb = path.join(SOURCE_DIR, '.deps', 'dragonfly', 'usr', 'lib', 'vst3', 'DragonflyRoomReverb.vst3');
const DOT = '  \u00B7  ';

/** The window whose title is exactly `title` and that the window manager
    shows, or null (see findWindow: the earlier native windows made under the
    same title are never mapped); with `shown` false, any window of that title,
    shown or not. The search pattern leaves out the separator
    (xdotool matches patterns in the C library's own way); the exact title is
    then read from the window itself. */
function windowTitled(title, shown = true) {
  const pattern = title.split(DOT).map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('  .+  ');
  const r = spawnSync('xdotool', ['search', ...(shown ? ['--onlyvisible'] : []), '--name', `^${pattern}$`],
                      { encoding: 'utf8', env: TOOL_ENV });
  for (const id of r.stdout.split('\n').filter(Boolean)) {
    const p = spawnSync('xprop', ['-id', id, '-notype', 'WM_NAME'], { encoding: 'utf8', env: TOOL_ENV });
    const m = p.status === 0 && p.stdout.match(/WM_NAME = "(.*)"\s*$/);
    if (m && m[1] === title) return id;
  }
  return null;
}

/** A window's size, and the number of distinct colours in its picture. */
function picture(win, file) {
  execFileSync('import', ['-window', win, file]);
  const colours = Number(execFileSync('identify', ['-format', '%k', file], { encoding: 'utf8' }));
  return { ...windowSize(win), colours };
}

/** A fingerprint of what one part of a window shows (geometry as WxH+X+Y). */
function signature(win, geometry) {
  return execFileSync('import', ['-window', win, '-crop', geometry, '+repage', '-format', '%#', 'info:'], { encoding: 'utf8' }).trim();
}

const alive = (app) => app.proc.exitCode === null && app.proc.signalCode === null;

test('a plug-in editor opens from the rack page, closes, opens afresh, goes with its unit, and quitting stores the rack', async () => {
  const home = makeHome('windows');
  const tap = path.join(home, 'events.tap');
  const shots = process.env.ZQ7_E2E_SHOTS;
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  let app = null;
  try {
    await until('the window manager', () => spawnSync('wmctrl', ['-m']).status === 0, 10000);

    // The rack: the room reverb labelled ROOM on 1, the harmonic notch on 3,
    // a second room reverb labelled TAIL on 5.
    const probe = scanChild(home, 'VST3', reverb, path.join(home, 'tmp', 'probe', 'room.xml'));
    assert.equal(probe.plugins.length, 1, probe.text);
    const id = pluginId(probe.plugins[0]);
    writeRack(home, [probe.elements[0]], [
      { id, label: 'ROOM', ch: 1 }, { id: 'JW8', ch: 3 }, { id, label: 'TAIL', ch: 5 },
    ]);
    const name = probe.plugins[0].name.toUpperCase();
    const room = `${name}${DOT}ROOM`;
    const tail = `${name}${DOT}TAIL`;

    app = startApp({ home, extraEnv: { ZQ7_EVENT_TAP: tap } });
    const main = await until('the main window', () => findWindow(), 30000, 200);
    // The page has drawn the restored rack once it was sent a "state" with all three units.
    const state = await until('the rack page\'s "state"', () => tapped(tap, 'rack', 'state').filter((s) => s.units.length === 3).pop(),
                              30000, 200);
    assert.deepEqual(state.units.map((u) => [u.name, u.label]), [[name, 'ROOM'], ['JW-8 HARMONIC NOTCH', ''], [name, 'TAIL']],
                     app.output());

    // Where the clicks go, as the page lays out this rack with a unit selected
    // or none (a click on a unit's name selects it and opens its editor; a
    // selected unit shows its buttons).
    const unitSel = (n) => `#rack > .unit:nth-child(${n})`;
    const [roomName, roomPlate, roomOpen, tailName, jwName, jwOpen, roomNameAgain, roomRemove] = await rackPagePoints(state, [
      { selector: `${unitSel(1)} .uname` },
      { selector: `${unitSel(1)} .plate` },
      { selector: `${unitSel(1)} button:has-text("OPEN GUI")`, clicks: [`${unitSel(1)} .uname`] },
      { selector: `${unitSel(3)} .uname`, clicks: [`${unitSel(1)} .uname`] },
      { selector: `${unitSel(2)} .uname`, clicks: [`${unitSel(3)} .uname`] },
      { selector: `${unitSel(2)} button:has-text("OPEN GUI")`, clicks: [`${unitSel(2)} .uname`] },
      { selector: `${unitSel(1)} .uname`, clicks: [`${unitSel(2)} .uname`] },
      { selector: `${unitSel(1)} button:has-text("REMOVE")`, clicks: [`${unitSel(1)} .uname`] },
    ]);
    // What the main window shows around places of the page, once it has
    // stopped changing there (a unit just selected grows to show its buttons,
    // a light fades). The pointer waits meanwhile at the foot of the window,
    // far below the units: near one it brings up the unit's light, which breathes.
    const area = (p) => `48x16+${Math.round(p.x - 24)}+${Math.round(p.y - 8)}`;
    const atRest = async (...places) => {
      const o = windowOrigin(main);
      xdo('mousemove', o.x + 810, o.y + 920);
      let last = null;
      return until('the page at rest', async () => {
        const now = places.map((p) => signature(main, area(p))).join();
        const still = now === last;
        last = now;
        if (!still) await sleep(300);
        return still && now;
      }, 20000, 0);
    };
    // A click on the main window, which comes to the front first (an editor
    // window may lie over it) and is at rest at the place and at `watch`.
    // Returns what the page shows at `watch` before the click.
    const clickAt = async (p, watch = p) => {
      xdo('windowactivate', '--sync', main);
      const before = (await atRest(p, watch)).split(',')[1];
      const o = windowOrigin(main);
      xdo('mousemove', Math.round(o.x + p.x), Math.round(o.y + p.y), 'click', 1);
      return before;
    };
    const opened = (title) => until(`the window "${title}"`, () => windowTitled(title), 60000, 200);
    // Gone for good: no window of the title is left at all, not only hidden.
    const gone = (title) => until(`the window "${title}" gone`, () => windowTitled(title, false) === null, 15000, 200);
    // The plug-in draws its editor: a picture of many colours, not a flat fill.
    let shotCount = 0;
    const drawn = async (win) => {
      xdo('windowactivate', '--sync', win);
      const file = path.join(home, `editor-${++shotCount}.png`);
      const shot = await until('the plug-in\'s drawing', () => {
        const s = picture(win, file);
        return s.colours > 100 ? s : null;
      }, 30000, 500);
      if (shots) fs.copyFileSync(file, path.join(shots, `windows-${shotCount}.png`));
      return shot;
    };

    // Selecting the unit opens its editor. A click that comes before the page
    // can act is lost, so it is made again until the unit shows its buttons
    // (not sooner: a second click that reaches the page deselects). A
    // selected unit's label plate is larger.
    await until('the unit selected', async () => {
      const before = await clickAt(roomName, roomPlate);
      const end = Date.now() + 20000;
      while (Date.now() < end) {
        if (await atRest(roomPlate) !== before) return true;
        await sleep(250);
      }
      return false;
    }, 90000, 0);
    const first = await opened(room);
    // The window has the editor's own size (this version of the reverb draws
    // 920 x 345, above the window's least size of 400 x 200).
    const shot = await drawn(first);
    const size = [shot.width, shot.height];
    assert.deepEqual(size, [920, 345]);
    assert.ok(alive(app));

    // Closed through the window manager, as the title bar's button does: the window is deleted.
    execFileSync('wmctrl', ['-i', '-c', first]);
    await gone(room);

    // "OPEN GUI" on the still selected unit opens a fresh editor of the same size, which draws.
    await clickAt(roomOpen);
    const second = await opened(room);
    assert.notEqual(second, first, 'a new window');
    const again = await drawn(second);
    assert.deepEqual([again.width, again.height], size);

    // Another unit's editor opens beside it; selecting the first unit again raises its window, no second one.
    await clickAt(tailName);
    const tailWin = await opened(tail);
    await drawn(tailWin);

    // The harmonic notch's editor (a page in a web view) opens at its own size, closes and opens afresh.
    const jw = 'JW-8 HARMONIC NOTCH';
    await clickAt(jwName);
    const jwFirst = await opened(jw);
    const jwShot = await drawn(jwFirst);
    assert.deepEqual([jwShot.width, jwShot.height], [1300, 650]);
    execFileSync('wmctrl', ['-i', '-c', jwFirst]);
    await gone(jw);
    await clickAt(jwOpen);
    const jwWin = await opened(jw);
    assert.notEqual(jwWin, jwFirst);
    await drawn(jwWin);
    await clickAt(roomNameAgain);
    await until('the first editor raised', () => execFileSync('xdotool', ['getactivewindow'], { encoding: 'utf8' }).trim() === second,
                15000, 200);
    assert.equal(windowTitled(room), second);

    // Removing the unit with its window open takes the window with it; the others stay.
    await clickAt(roomRemove);
    await until('the unit removed', () => (rackUnits(home) || []).length === 2, 15000, 200);
    await gone(room);
    assert.ok(alive(app), app.output());
    assert.equal(windowTitled(tail), tailWin);
    assert.equal(windowTitled(jw), jwWin);

    // A change made in the open editor (its "Large" bank of presets) is part
    // of the plug-in's state, which only the quit stores.
    const removed = rackUnits(home);
    const presets = () => signature(tailWin, '150x100+460+5');
    const before = presets();
    xdo('windowactivate', '--sync', tailWin);
    const o = windowOrigin(tailWin);
    xdo('mousemove', o.x + 420, o.y + 57, 'click', 1);
    await until('the editor showing the other bank', () => presets() !== before, 15000, 200);

    // Quitting with both windows open is orderly and stores the rack.
    await stopProcess(app.proc, 'SIGTERM');
    assert.deepEqual(await app.exited, { code: 0, signal: null }, app.output());
    const stored = rackUnits(home);
    assert.deepEqual(stored.map((u) => [u.id, u.label, u.ch]), [['JW8', '', '3'], [id, 'TAIL', '5']]);
    assert.equal(stored[0].state, removed[0].state);
    assert.notEqual(stored[1].state, removed[1].state, 'the plug-in\'s state at quit');
  } catch (e) {
    if (shots) spawnSync('import', ['-window', 'root', path.join(shots, 'windows-failed.png')]);
    throw e;
  } finally {
    if (app) await stopProcess(app.proc, 'SIGKILL');
    await stopProcess(wm);
    removeHome(home);
  }
});
