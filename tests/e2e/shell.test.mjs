// The application shell: the scan-child dispatch, single instance, and an
// orderly quit that leaves the rack in the settings file.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome, removeHome, runApp, startApp, startJack, appPorts, stopProcess, readSettings,
         rackUnits, settingsPath, findWindow, until, sleep, scanChild, processesOf, BUILD_DIR } from './lib.mjs';

const fixtures = path.join(BUILD_DIR, 'fixtures', 'vst3');

describe('scan-child mode', () => {
  const cases = [
    { name: 'an unknown format writes no file', format: 'VST', file: 'ZQ7TestGood.vst3', expect: 'none' },
    { name: 'a plug-in writes its description', format: 'VST3', file: 'ZQ7TestGood.vst3', expect: 'one' },
    { name: 'a file that is no plug-in writes an empty result', format: 'VST3', file: 'ZQ7TestNotAPlugin.vst3', expect: 'empty' },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const home = makeHome('scan');
      try {
        const out = path.join(home, 'tmp', 'résultat avec espaces', 'zq7-probe-1.xml');
        const r = scanChild(home, c.format, path.join(fixtures, c.file), out);
        assert.equal(r.status, 0);
        assert.equal(fs.existsSync(settingsPath(home)), false, 'a scan child never touches the settings file');
        if (c.expect === 'none') {
          assert.equal(fs.existsSync(out), false);
          return;
        }
        const text = fs.readFileSync(out, 'utf8');
        assert.match(text, /^<\?xml version="1.0" encoding="UTF-8"\?>\r\n\r\n<ZQ7SCAN/);
        assert.ok(!/\n(?<!\r\n)/.test(text.replace(/\r\n/g, '')), 'CR LF line ends only');
        const plugins = [...text.matchAll(/<PLUGIN\b/g)].length;
        assert.equal(plugins, c.expect === 'one' ? 1 : 0);
        if (c.expect === 'one') assert.match(text, /name="ZQ7 Test Good"/);
      } finally {
        removeHome(home);
      }
    });
  }
});

describe('ordinary start', () => {
  test('three arguments after --scan start the application normally, and SIGTERM quits in order', async () => {
    const home = makeHome('three');
    const app = startApp({ home, args: ['--scan', 'VST3', 'something'] });
    try {
      await until('the main window', () => findWindow(), 30000, 200);
      await until('the default rack in the settings', () => (rackUnits(home) || []).length === 2, 20000);
      await stopProcess(app.proc, 'SIGTERM');
      const { code } = await app.exited;
      assert.equal(code, 0, app.output());
      const units = rackUnits(home);
      assert.deepEqual(units.map((u) => [u.id, u.ch]), [['PD9', '1'], ['JW8', '3']]);
      assert.match(readSettings(home), /<PROPERTIES>/);
      await until('nothing of the application left running', () => processesOf(home).length === 0, 5000)
        .catch(() => assert.deepEqual(processesOf(home).map((p) => p.name), []));
    } finally {
      await stopProcess(app.proc, 'SIGKILL');
      removeHome(home);
    }
  });

  // Ctrl-C and a hang-up quit like SIGTERM; so does a signal that comes while
  // the window is still being made (the web view takes seconds).
  const signals = [
    { signal: 'SIGINT', when: 'window' },
    { signal: 'SIGHUP', when: 'window' },
    { signal: 'SIGTERM', when: 'starting' },
  ];
  for (const c of signals) {
    const when = c.when === 'starting' ? 'while the window is being made' : 'once the window shows';
    test(`${c.signal} ${when} quits in order`, async () => {
      const home = makeHome('signal');
      const app = startApp({ home });
      try {
        if (c.when === 'starting') await sleep(300);
        else await until('the main window', () => findWindow(), 30000, 200);
        app.proc.kill(c.signal);
        const { code, signal } = await Promise.race([app.exited, sleep(20000).then(() => ({ code: 'timeout', signal: null }))]);
        assert.deepEqual({ code, signal }, { code: 0, signal: null }, app.output());
        if (c.when === 'window') assert.deepEqual(rackUnits(home).map((u) => u.id), ['PD9', 'JW8']);
      } finally {
        await stopProcess(app.proc, 'SIGKILL');
        removeHome(home);
      }
    });
  }

  test('a second ordinary start ends at once and leaves the first one running', async () => {
    const home = makeHome('second');
    const jack = await startJack('zq7-e2e-second');
    const first = startApp({ home, jack });
    try {
      await appPorts(jack);
      // The window exists before the rack host has stored the rack: wait for that.
      await until('the default rack in the settings', () => (rackUnits(home) || []).length === 2, 20000);
      const before = readSettings(home);
      const started = Date.now();
      const second = runApp({ home, timeoutMs: 20000 });
      assert.equal(second.status, 0);
      assert.ok(Date.now() - started < 10000, 'the second start ended at once');
      await sleep(500);
      assert.equal(first.proc.exitCode, null, 'the first instance still runs');
      assert.ok(jack.ports().includes('JUCEJack:in_1'));
      assert.equal(readSettings(home), before, 'the second start changed nothing');
    } finally {
      await stopProcess(first.proc);
      await jack.stop();
      removeHome(home);
    }
  });

  // Closing goes through a window manager, as on a desktop. One that starts
  // after the window exists (a desktop session still coming up, a replaced
  // window manager) must find the window's close protocol all the same: without
  // it, a window manager closes the window by cutting the application off the
  // display, and the application dies without its orderly quit.
  const managed = (win) => {
    const r = spawnSync('wmctrl', ['-l'], { encoding: 'utf8' });
    return r.status === 0 && r.stdout.split('\n').some((l) => parseInt(l, 16) === Number(win));
  };
  const closeCases = [
    { name: 'closing the main window quits and stores the rack', wmFirst: true },
    { name: 'closing the main window quits and stores the rack under a window manager started after it', wmFirst: false },
  ];
  for (const c of closeCases) {
    test(c.name, async () => {
      const home = makeHome('close');
      let wm = null;
      const startWm = async () => {
        wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
        await until('the window manager', () => spawnSync('wmctrl', ['-l']).status === 0, 10000);
      };
      let app = null;
      try {
        if (c.wmFirst) await startWm();
        app = startApp({ home });
        const win = await until('the main window', () => findWindow(), 30000, 200);
        await until('the default rack', () => (rackUnits(home) || []).length === 2, 20000);
        if (!c.wmFirst) await startWm();
        await until('the window manager to manage the main window', () => managed(win), 10000);
        spawnSync('wmctrl', ['-i', '-c', win]);
        const { code } = await Promise.race([app.exited, sleep(20000).then(() => ({ code: 'timeout' }))]);
        assert.equal(code, 0, app.output());
        assert.deepEqual(rackUnits(home).map((u) => u.id), ['PD9', 'JW8']);
      } finally {
        if (app) await stopProcess(app.proc, 'SIGKILL');
        if (wm) await stopProcess(wm);
        removeHome(home);
      }
    });
  }
});
