// A plug-in that brings the application down while it is given its stored
// state: the first start dies before a window shows, with the unit named in
// "loadingUnit"; the second leaves that unit out, comes up with the others,
// stores the rack without it and says so in a warning box.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { makeHome, removeHome, startApp, stopProcess, until, rackUnits, readSettings, settingsValue,
         attributes, scanChild, pluginId, writeRack, sessionProcesses, tapped, TOOL_ENV, BUILD_DIR } from './lib.mjs';

const good = path.join(BUILD_DIR, 'fixtures', 'vst3', 'ZQ7TestGood.vst3');

/** The framework's own base-64 text of a memory block (MemoryBlock::toBase64Encoding):
    the size, a full stop, then six bits a character, least significant bits first. */
function juceBase64(bytes) {
  const table = '.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+';
  let out = `${bytes.length}.`;
  for (let bit = 0; bit < bytes.length * 8; bit += 6) {
    const at = bit >> 3;
    const pair = bytes[at] | ((at + 1 < bytes.length ? bytes[at + 1] : 0) << 8);
    out += table[(pair >> (bit & 7)) & 63];
  }
  return out;
}

/** A hosted VST3 plug-in's stored state whose component is given `componentBytes`:
    the host's XML wrapped the way AudioProcessor::copyXmlToBinary writes it. */
function vst3State(componentBytes) {
  const xml = Buffer.from(`<VST3PluginState><IComponent>${juceBase64(componentBytes)}</IComponent></VST3PluginState>`);
  const head = Buffer.alloc(8);
  head.writeUInt32LE(0x21324356, 0);
  head.writeUInt32LE(xml.length, 4);
  return juceBase64(Buffer.concat([head, xml, Buffer.from([0])]));
}

/** The warning boxes' title and text, from the event tap. */
const warnings = (tapFile) => tapped(tapFile, 'box', 'warning');

/** Whether the application has a window with this title on the screen, at
    least `minWidth` wide. The main window is mapped, small (128 x 128), while
    the rack is restored, and sized once it holds the rack. */
function windowShown(app, title, minWidth = 0) {
  const r = spawnSync('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(app.proc.pid), '--name', `^${title}$`],
                      { encoding: 'utf8', env: TOOL_ENV });
  return r.stdout.split('\n').filter(Boolean).some((win) => {
    const info = spawnSync('xwininfo', ['-id', win], { encoding: 'utf8' });
    const width = Number((info.stdout.match(/Width:\s+(\d+)/) || [])[1]);
    return info.status === 0 && width >= minWidth;
  });
}

/** Waits for the application's end; returns whether its main window showed meanwhile. */
async function windowBeforeExit(app, timeoutMs) {
  let ended = false;
  app.exited.then(() => { ended = true; });
  let shown = false;
  await until('the first start to end', () => {
    if (windowShown(app, 'ZQ-7 Valdrix', 1000)) shown = true;
    return ended;
  }, timeoutMs, 100);
  return shown;
}

test('a plug-in that crashes on its stored state stops one start only', async () => {
  const home = makeHome('crashloop');
  const tapFile = path.join(home, 'events.tap');
  let app = null;
  const sessions = [];
  try {
    const scan = scanChild(home, 'VST3', good, path.join(home, 'tmp', 'probe', 'good.xml'));
    assert.equal(scan.plugins.length, 1);
    const goodId = pluginId(scan.plugins[0]);
    writeRack(home, [scan.elements[0]], [
      { id: 'JW8', label: 'first', ch: 1 },
      { id: goodId, ch: 3, state: vst3State(Buffer.from('crash')) },
      { id: 'PD9', label: 'last', ch: 5 },
    ]);

    // First start: down while the plug-in takes its state, before any window.
    app = startApp({ home, extraEnv: { ZQ7_EVENT_TAP: tapFile } });
    sessions.push(app.proc.pid);
    const shown = await windowBeforeExit(app, 60000);
    const first = await app.exited;
    assert.ok(first.signal !== null || first.code !== 0, `the first start ended with ${JSON.stringify(first)}`);
    assert.equal(shown, false, 'no main window in the start that died');
    await until('the first start\'s processes to end', () => sessionProcesses(app.proc.pid).length === 0, 20000)
      .catch(() => assert.deepEqual(sessionProcesses(app.proc.pid).map((p) => p.name), []));
    const mark = settingsValue(readSettings(home), 'loadingUnit');
    assert.ok(mark, 'the unit being made is named in the settings');
    assert.deepEqual((({ position, id }) => ({ position, id }))(attributes(mark)), { position: '1', id: goodId });
    assert.equal(rackUnits(home).length, 3, 'the rack is still the stored one');
    assert.deepEqual(warnings(tapFile), []);

    // Second start: the other units, the rack stored without the plug-in, and the warning.
    app = startApp({ home, extraEnv: { ZQ7_EVENT_TAP: tapFile } });
    sessions.push(app.proc.pid);
    await until('the main window', () => windowShown(app, 'ZQ-7 Valdrix', 1000), 30000, 200);
    await until('the rack stored without the plug-in', () => (rackUnits(home) || []).length === 2, 20000);
    assert.deepEqual(rackUnits(home).map((u) => [u.id, u.label, u.ch]), [['JW8', 'first', '1'], ['PD9', 'last', '5']]);
    assert.equal(settingsValue(readSettings(home), 'loadingUnit'), null, 'loadingUnit is gone');
    await until('the warning box', () => windowShown(app, 'ZQ-7'), 20000, 200);
    assert.deepEqual(warnings(tapFile), [{
      title: 'ZQ-7',
      message: 'The unit "ZQ7 TEST GOOD" stopped the last start while it was loading. It has been left out of the rack.',
    }]);

    // A quit while the page is still loading can hang in the web view's teardown.
    await until('the page\'s "ready"', () => tapped(tapFile, 'rack', 'catalog').length > 0, 30000, 200);
    await stopProcess(app.proc, 'SIGTERM');
    assert.deepEqual(await app.exited, { code: 0, signal: null }, app.output());
    assert.deepEqual(rackUnits(home).map((u) => u.id), ['JW8', 'PD9']);
    assert.equal(settingsValue(readSettings(home), 'loadingUnit'), null);
  } finally {
    if (app) await stopProcess(app.proc, 'SIGKILL');
    // Whatever a start that died left of its own (its web view's processes).
    for (const sid of sessions) {
      for (const p of sessionProcesses(sid)) {
        try { process.kill(p.pid, 'SIGKILL'); } catch { /* already gone */ }
      }
    }
    removeHome(home);
  }
});
