// Ordinary starts that look a little like the scan child's, and where the
// settings file goes: each start must show the main window, store the default
// rack in the expected settings file and write no scan result.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome, removeHome, startApp, stopProcess, findWindow, until, settingsPath, settingsValue,
         BUILD_DIR } from './lib.mjs';

const plugin = path.join(BUILD_DIR, 'fixtures', 'vst3', 'ZQ7TestGood.vst3');
const relative = `zq7-relative-config-${process.pid}`;

function storedUnits(file) {
  if (!fs.existsSync(file)) return 0;
  const rack = settingsValue(fs.readFileSync(file, 'utf8'), 'rack2');
  return rack ? [...rack.matchAll(/<UNIT\b/g)].length : 0;
}

const cases = [
  { name: '"--SCAN" in capitals', args: (out) => ['--SCAN', 'VST3', plugin, out] },
  { name: '"--scanx" with three more arguments', args: (out) => ['--scanx', 'VST3', plugin, out] },
  { name: '"--scan" as a later argument', args: (out) => ['VST3', '--scan', plugin, out] },
  { name: 'XDG_CONFIG_HOME elsewhere', args: () => [],
    env: (home) => ({ XDG_CONFIG_HOME: path.join(home, 'elsewhere', 'config') }),
    settings: (home) => path.join(home, 'elsewhere', 'config', 'QVValdrix', 'QVValdrix.settings') },
  { name: 'a relative XDG_CONFIG_HOME is ignored', args: () => [], env: () => ({ XDG_CONFIG_HOME: relative }) },
];

for (const c of cases) {
  test(`ordinary start: ${c.name}`, async () => {
    const home = makeHome('startup');
    const out = path.join(home, 'tmp', 'result.xml');
    const expected = c.settings ? c.settings(home) : settingsPath(home);
    const app = startApp({ home, args: c.args(out), extraEnv: c.env ? c.env(home) : {} });
    try {
      await until('the main window', () => findWindow(), 30000, 200);
      await until(`the default rack in ${expected}`, () => storedUnits(expected) === 2, 20000);
      await stopProcess(app.proc, 'SIGTERM');
      assert.equal((await app.exited).code, 0, app.output());
      assert.equal(fs.existsSync(out), false, 'no scan result');
      if (expected !== settingsPath(home)) assert.equal(fs.existsSync(settingsPath(home)), false, 'nothing in ~/.config');
      assert.equal(fs.existsSync(relative), false, 'nothing under the relative folder');
    } finally {
      await stopProcess(app.proc, 'SIGKILL');
      fs.rmSync(relative, { recursive: true, force: true });
      removeHome(home);
    }
  });
}
