// The JACK server stops under the running application: it keeps running with
// no device, its page shows the device as not chosen, lists it again once the
// server is back, and choosing it there brings the audio back; the rack is
// stored at quit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { makeHome, removeHome, startApp, startJack, appPorts, stopProcess, jackIo, rackUnits, findWindow,
         rackPagePoint, windowOrigin, xdo, tapped, until, sleep, readSettings, settingsValue } from './lib.mjs';

const SERVER = 'zq7-e2e-jackgone';
const firstNonZero = (x) => x.findIndex((v) => v !== 0);

/** The last "state" sent to the rack page, or null. */
const lastState = (tap) => tapped(tap, 'rack', 'state').pop() || null;

/** The first "state" that lists no device and shows none chosen: the server has gone. */
const stateGone = (tap, what) => until(what, () => {
  const s = lastState(tap);
  return s && s.driver === '' && s.driverList.length === 0 ? s : null;
}, 20000, 200);

/** The first "state" that lists the server's device again. */
const stateBack = (tap, what) => until(what, () => {
  const s = lastState(tap);
  return s && s.driverList.includes('system') ? s : null;
}, 20000, 200);

/** An impulse on channel 5 (no unit) comes back once: audio passes. Gives
    what came back instead, or '' when it passed. */
function audioFault(jack) {
  let rec;
  try {
    rec = jackIo(jack, { frames: 19200, play: ['5:impulse@4800'], record: [5], timeoutS: 10 });
  } catch (e) {
    return `no recording (${e.message})`;   // the application's ports are not there (yet)
  }
  const at = firstNonZero(rec[5]);
  const heard = rec[5].filter((v) => v !== 0).length;
  if (at >= 4800 && rec[5][at] === 1 && heard === 1) return '';
  return `first sound at ${at} (${rec[5][at]}), ${heard} samples not silent, ${rec.xruns} late cycles`;
}
const audioPasses = (jack) => audioFault(jack) === '';

/** Chooses the device on the page, as a user does, once `state` lists it
    (not chosen): the select shows an empty first entry, so moving to the
    device is a change. Its list opens on a click; the arrow key and Return
    choose the next entry. */
async function chooseDevice(win, state, jack, tap) {
  const select = await rackPagePoint(state, '#driver');
  await until('the application\'s JACK ports again', async () => {
    if (jack.ports().includes('JUCEJack:in_1')) return true;
    const origin = windowOrigin(win);
    xdo('mousemove', Math.round(origin.x + select.x), Math.round(origin.y + select.y), 'click', 1);
    await sleep(700);
    xdo('key', 'Down');
    await sleep(200);
    xdo('key', 'Return');
    if (await jack.waitForPort('JUCEJack:in_1', 5000)) return true;
    xdo('key', 'Escape');
    return false;
  }, 60000, 0);
  await until('the page\'s state with the device chosen', () => lastState(tap)?.driver === 'system', 20000, 200);
}

test('the JACK server stopped and started again under the application, then the device chosen again', async () => {
  const home = makeHome('jackgone');
  const tap = path.join(home, 'events.tap');
  let jack = await startJack(SERVER);
  const app = startApp({ home, jack, extraEnv: { ZQ7_EVENT_TAP: tap } });
  try {
    await appPorts(jack);
    const win = await until('the main window', () => findWindow(), 30000, 200);
    await until('the default rack in the settings', () => (rackUnits(home) || []).length === 2, 20000);
    // The page asks for "catalog" and "state" once it has loaded.
    await until('the page\'s "ready"', () => tapped(tap, 'rack', 'catalog').length > 0, 30000, 200);
    await until('the page\'s state with the device', () => lastState(tap)?.driver === 'system', 30000, 200);
    const fault = audioFault(jack);
    assert.equal(fault, '', `audio passes at first\n${app.output()}`);

    // The server goes: the application goes on, and its page shows no device.
    await jack.stop();
    const gone = await stateGone(tap, 'a state without the device');
    assert.equal(gone.units.length, 2);
    assert.equal(app.proc.exitCode, null, `still running\n${app.output()}`);
    assert.equal(app.proc.signalCode, null, `still running\n${app.output()}`);

    // The server comes back: the page lists the device, not chosen.
    jack = await startJack(SERVER);
    const back = await stateBack(tap, 'a state listing the device again');
    assert.equal(back.driver, '', 'not shown as chosen');
    assert.ok(!jack.ports().includes('JUCEJack:in_1'), 'the application has not reconnected by itself');

    await chooseDevice(win, back, jack, tap);
    // The graph connects the new client's ports a moment after they appear.
    await until('audio through the application again', () => audioPasses(jack), 30000, 500);

    await stopProcess(app.proc, 'SIGTERM');
    assert.deepEqual(await app.exited, { code: 0, signal: null }, app.output());
    assert.deepEqual(rackUnits(home).map((u) => [u.id, u.ch]), [['PD9', '1'], ['JW8', '3']], 'the rack stored at quit');
    assert.match(settingsValue(readSettings(home), 'audio') || '', /audioOutputDeviceName="system"/);
  } finally {
    await stopProcess(app.proc, 'SIGKILL');
    await jack.stop();
    removeHome(home);
  }
});

test('the JACK server goes and comes back again and again under the application', async () => {
  // Each time the server goes, the framework's client dies with it while its
  // threads may still deliver, and the application looks for the server again:
  // a use of the dead client, or a look at the wrong moment, crashed or hung
  // the application now and then, so the round is made several times.
  const home = makeHome('jackagain');
  const tap = path.join(home, 'events.tap');
  let jack = await startJack(SERVER);
  const app = startApp({ home, jack, extraEnv: { ZQ7_EVENT_TAP: tap } });
  try {
    await appPorts(jack);
    const win = await until('the main window', () => findWindow(), 30000, 200);
    await until('the page\'s state with the device', () => lastState(tap)?.driver === 'system', 60000, 200);
    for (let round = 1; round <= 4; round++) {
      await jack.stop();
      await stateGone(tap, `a state without the device (round ${round})`);
      jack = await startJack(SERVER);
      const back = await stateBack(tap, `a state listing the device again (round ${round})`);
      assert.equal(app.proc.exitCode, null, `still running\n${app.output()}`);
      assert.equal(app.proc.signalCode, null, `still running\n${app.output()}`);
      await chooseDevice(win, back, jack, tap);
    }
    await stopProcess(app.proc, 'SIGTERM');
    assert.deepEqual(await app.exited, { code: 0, signal: null }, app.output());
  } finally {
    await stopProcess(app.proc, 'SIGKILL');
    await jack.stop();
    removeHome(home);
  }
});
