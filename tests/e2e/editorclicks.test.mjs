// The built-in units' editors take the user's input through the real web view:
// a click on SNARE in the PD-9 editor's window switches the unit to snare mode,
// and a drag on a band's knob in the JW-8 editor's window moves that band's
// parameter. What the page sends cannot be seen from outside; the processor's
// parameters can, in what each editor sends its page next (read from the event
// tap). Both pages are laid out in Chromium at the window's size to find where
// the pointer goes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync, spawnSync } from 'node:child_process';
import { makeHome, removeHome, startApp, stopProcess, findWindow, until, sleep, rackUnits, rackPagePoint,
         tapped, openEditor, windowOrigin, windowSize, xdo, sessionProcesses, TOOL_ENV } from './lib.mjs';

/** The centre of `selector` on one of the unit pages, laid out at `size`. */
async function unitPagePoint(site, size, selector) {
  const { launch, openPage } = await import('../pages/harness.mjs');
  const browser = await launch();
  try {
    const h = await openPage(browser, site, { viewport: size });
    const box = await h.page.locator(selector).first().boundingBox();
    await h.close();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  } finally {
    await browser.close();
  }
}

/** Opens, in the application just started with the default rack, the editor
    of its unit at `position` (1: the PD-9, 2: the JW-8) from the rack page. */
async function openBuiltInEditor(app, home, tap, position, title) {
  const main = await until('the main window', () => findWindow(), 30000, 200);
  const state = await until('the rack page\'s "state"', () => tapped(tap, 'rack', 'state').pop(), 30000, 200);
  const stored = await until('the rack in the settings', () => rackUnits(home), 20000, 200);
  assert.deepEqual(stored.map((u) => u.id), ['PD9', 'JW8'], app.output());
  const name = await rackPagePoint(state, `#rack > .unit:nth-child(${position}) .uname`);
  await openEditor(main, name, title);
  // The editor's window is made more than once before the one that shows (each
  // change of its title bar or resizability makes a new one), and a search by
  // title can still find one on its way out: only the one on the screen counts.
  return until(`the ${title} window on the screen`, () => {
    const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { encoding: 'utf8', env: TOOL_ENV });
    const ids = r.stdout.split('\n').filter(Boolean);
    return ids.length === 1 ? ids[0] : null;
  }, 20000, 200);
}

/** Ends the application if a failure left it running, with its web view's
    processes (which would go on writing into the home folder), and removes
    the home folder. */
async function cleanUp(app, home) {
  if (app) {
    await stopProcess(app.proc, 'SIGKILL');
    const left = () => sessionProcesses(app.proc.pid);
    for (const p of left()) {
      try { process.kill(p.pid, 'SIGKILL'); } catch { /* already gone */ }
    }
    await until('the application\'s processes gone', () => left().length === 0, 10000).catch(() => {});
  }
  removeHome(home);
}

const shots = process.env.ZQ7_E2E_SHOTS;
const shoot = (tag) => { if (shots) execFileSync('import', ['-window', 'root', path.join(shots, `${tag}-${Date.now()}.png`)]); };

test('a click on SNARE in the PD-9 editor window switches the unit to snare mode', async () => {
  const home = makeHome('pd9click');
  const tap = path.join(home, 'events.tap');
  let app = null;
  try {
    app = startApp({ home, extraEnv: { ZQ7_EVENT_TAP: tap } });
    const editor = await openBuiltInEditor(app, home, tap, 1, 'PD-9 LATENCY MATCHER');
    const first = await until('the editor\'s first "state"', () => tapped(tap, 'pd9', 'state')[0], 20000, 200);
    assert.equal(first.mode, 0, 'a new unit starts in kick mode');
    assert.equal(first.pol, false);

    const snare = await unitPagePoint('pd9', windowSize(editor), '#mSnare');
    // A click that comes before the page has loaded is lost: clicked again
    // until the unit has taken it (a second click on SNARE changes nothing).
    await until('the unit in snare mode', async () => {
      const origin = windowOrigin(editor);
      xdo('mousemove', Math.round(origin.x + snare.x), Math.round(origin.y + snare.y), 'click', 1);
      for (let i = 0; i < 12; i++) {
        await sleep(250);
        const now = tapped(tap, 'pd9', 'state').find((s) => s.mode === 1);
        if (now) return now;
      }
      shoot('pd9click');
      return null;
    }, 60000, 0);
    // SNARE also inverts the second channel, as a snare's bottom microphone
    // needs: a second "setParam", which a tick may come between.
    await until('the polarity inverted', () => tapped(tap, 'pd9', 'state').find((s) => s.mode === 1 && s.pol), 5000, 100);
    await sleep(500);
    const last = tapped(tap, 'pd9', 'state').pop();
    assert.deepEqual([last.mode, last.pol], [1, true], 'and the unit stays so');

    await stopProcess(app.proc, 'SIGTERM');
    assert.equal((await app.exited).code, 0, app.output());
  } finally {
    await cleanUp(app, home);
  }
});

test('a drag on a band\'s knob in the JW-8 editor window moves that band\'s parameter', async () => {
  const home = makeHome('jw8drag');
  const tap = path.join(home, 'events.tap');
  let app = null;
  try {
    app = startApp({ home, extraEnv: { ZQ7_EVENT_TAP: tap } });
    const editor = await openBuiltInEditor(app, home, tap, 2, 'JW-8 HARMONIC NOTCH');
    const first = await until('the editor\'s first "params"', () => tapped(tap, 'jw8', 'params')[0], 20000, 200);

    // Upwards raises the frequency: 170 pixels sweep the knob's whole range,
    // three decades here, so 40 pixels make it about five times higher. A drag
    // before the page can act is lost, and a later one starts from where the
    // earlier ones left the knob: each raises it further.
    const knob = await unitPagePoint('jw8', windowSize(editor), '.knob[data-p="b1_freq"]');
    const raised = await until('band 1\'s frequency raised', async () => {
      const origin = windowOrigin(editor);
      const x = Math.round(origin.x + knob.x), y = Math.round(origin.y + knob.y);
      xdo('mousemove', x, y, 'mousedown', 1);
      for (let dy = 10; dy <= 40; dy += 10) {
        await sleep(60);
        xdo('mousemove', x, y - dy);
      }
      await sleep(60);
      xdo('mouseup', 1);
      for (let i = 0; i < 12; i++) {
        await sleep(250);
        const now = tapped(tap, 'jw8', 'params').find((p) => p.b1_freq > 2 * first.b1_freq);
        if (now) return now;
      }
      shoot('jw8drag');
      return null;
    }, 60000, 0);
    for (const key of ['b1_on', 'b1_gain', 'b1_q', 'b2_freq', 'out'])
      assert.equal(raised[key], first[key], `${key} is left alone`);

    await stopProcess(app.proc, 'SIGTERM');
    assert.equal((await app.exited).code, 0, app.output());
  } finally {
    await cleanUp(app, home);
  }
});
