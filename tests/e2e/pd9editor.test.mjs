// The latency matcher's editor in the real application: the default rack's PD-9 gets
// the same noise on its two channels, the second 24 samples later; its editor, opened
// from the rack page, is sent "state" thirty times a second, and those payloads (read
// from the event tap) come to the measured offset. The editor's window shows its page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { makeHome, removeHome, startApp, startJack, appPorts, stopProcess, findWindow, until, rackUnits,
         rackPagePoint, jackIo, tapped, openEditor } from './lib.mjs';

const OFFSET = 24;
const EDITOR_TITLE = 'PD-9 LATENCY MATCHER';

/** The number of distinct colours in a window's picture. */
function coloursOf(win, file) {
  execFileSync('import', ['-window', win, file]);
  return Number(execFileSync('identify', ['-format', '%k', file], { encoding: 'utf8' }));
}

test('the PD-9 editor is sent the measured offset of two noise signals and shows its page', async () => {
  const home = makeHome('pd9editor');
  const jack = await startJack('zq7-e2e-pd9editor');
  const tap = path.join(home, 'events.tap');
  let app = null;
  try {
    app = startApp({ home, jack, extraEnv: { ZQ7_EVENT_TAP: tap } });
    await appPorts(jack);
    const main = await until('the main window', () => findWindow(), 30000, 200);
    const state = await until('the rack page\'s "state"', () => tapped(tap, 'rack', 'state').pop(), 30000, 200);
    // The rack is stored a moment after the page may already have its state.
    const stored = await until('the rack in the settings', () => rackUnits(home), 20000, 200);
    assert.deepEqual(stored.map((u) => u.id), ['PD9', 'JW8'], app.output());

    // A click on the unit's name opens its editor.
    const name = await rackPagePoint(state, '#rack > .unit:nth-child(1) .uname');
    const editor = await openEditor(main, name, EDITOR_TITLE);

    await until('the editor\'s first "state"', () => tapped(tap, 'pd9', 'state').length > 0, 20000, 200);
    // The page loads in the web view's own process and shows only the scopes
    // sent after that: the window shows the page, a picture of many colours,
    // not one flat fill.
    const shot = path.join(home, 'editor.png');
    const pageShown = () => until('the page in the editor window', () => {
      const n = coloursOf(editor, shot);
      return n > 200 ? n : null;
    }, 30000, 500);
    await pageShown();

    const before = tapped(tap, 'pd9', 'state').length;
    const started = Date.now();
    jackIo(jack, { frames: 48000 * 4, play: ['1:noise@7', `2:noise@7+${OFFSET}`], record: [1] });
    const isAligned = (s) => Math.abs(s.lag - OFFSET) < 0.5 && s.corr > 0.9;
    await until(`a state with the lag at ${OFFSET}`, () => tapped(tap, 'pd9', 'state').slice(before).some(isAligned), 20000, 200)
      .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(tapped(tap, 'pd9', 'state').slice(-3))}`); });

    const states = tapped(tap, 'pd9', 'state').slice(before);
    const seconds = (Date.now() - started) / 1000;
    // With the noise changing the peaks, every tick sends a state, not only
    // the once a second that an unchanged one is repeated. How many ticks a
    // second the message thread gets through is the machine's affair: on a
    // busy one it fell to five a second.
    assert.ok(states.length >= 3 * seconds, `a state at every tick while the noise played (${states.length} in ${seconds} s)`);
    for (const s of states) {
      assert.equal(s.srate, 48000);
      assert.equal(s.mono, false);
    }
    const aligned = states.filter(isAligned);
    assert.equal(aligned[aligned.length - 1].applied, OFFSET);
    // The noise starting out of silence is a hit: its scope goes out once, two traces of 384.
    const scopes = states.filter((s) => 'scopeA' in s);
    assert.ok(scopes.length >= 1, 'a scope after the hit');
    for (const s of scopes) assert.deepEqual([s.scopeA.length, s.scopeB.length], [384, 384]);

    // A second burst after 1.5 s of silence is a hit the loaded page certainly
    // gets: the window then shows its scope too.
    const beforeSecond = tapped(tap, 'pd9', 'state').length;
    const pause = 72000;
    jackIo(jack, { frames: pause + 24000, play: [`1:noise@9+${pause}`, `2:noise@9+${pause + OFFSET}`], record: [1] });
    await until('the second burst\'s scope', () => tapped(tap, 'pd9', 'state').slice(beforeSecond).some((s) => 'scopeA' in s),
                20000, 200);
    const colours = await pageShown();
    if (process.env.ZQ7_E2E_SHOTS) fs.copyFileSync(shot, path.join(process.env.ZQ7_E2E_SHOTS, 'pd9-editor.png'));
    assert.ok(colours > 200);

    await stopProcess(app.proc, 'SIGTERM');
    assert.equal((await app.exited).code, 0, app.output());
  } finally {
    if (app) await stopProcess(app.proc, 'SIGKILL');
    await jack.stop();
    removeHome(home);
  }
});
