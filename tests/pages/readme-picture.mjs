// Makes the README's picture of the rack page, docs/rack-page.png (or the file
// named on the command line): three units, the first selected, meters moving
// and the pointer's light over the rack, as the page test harness serves the
// page. Run: node tests/pages/readme-picture.mjs [FILE.png]
import fs from 'node:fs';
import path from 'node:path';
import { launch, openPage, REPO } from './harness.mjs';

const unit = (over) => ({ name: 'JW-8 HARMONIC NOTCH', brand: 'ORVELLA', own: true, cc: '#e9a63f', kind: 'jw',
                          lat: 0, inCh: 3, outCh: 3, stereo: false, label: '', ...over });
const STATE = {
  driverList: ['Focusrite USB', 'Built-in Output'], driver: 'Focusrite USB',
  srates: [44100, 48000, 96000], srate: 48000, buffers: [64, 128, 256], buffer: 128,
  channels: 8, ioLat: 320, managerOn: true, session: 'LIVE SET',
  units: [
    unit({ name: 'PD-9 LATENCY MATCHER', cc: '#4da3ff', kind: 'pd', inCh: 1, outCh: 2, stereo: true, label: 'KICK IN / OUT' }),
    unit({ lat: 64 }),
    unit({ name: 'DRAGONFLY PLATE REVERB', brand: 'Michael Willis', own: false, cc: '#b36bff', kind: 'gen',
           inCh: 4, outCh: 4, lat: 256, label: 'VOX PLATE' }),
  ],
};
const METERS = { m: [[-12, -9, -14, -10, -20, -18, -21, -19], [-24, -80, -7, -80, -30, -80, -14, -80],
                     [-4, -80, -19, -80, -12, -80, -26, -80]], dsp: 7, ram: 212 };

const file = path.resolve(process.argv[2] || path.join(REPO, 'docs', 'rack-page.png'));
const browser = await launch();
try {
  const h = await openPage(browser, 'rack', { viewport: { width: 1620, height: 940 } });
  const { page } = h;
  await h.emit('state', STATE);
  await page.click('#rack > .unit:nth-child(1) .uname');
  await h.emit('meters', METERS);
  await page.mouse.move(560, 260);
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(900); // the light and the face body fade in
  h.assertClean();
  fs.mkdirSync(path.dirname(file), { recursive: true });
  await page.screenshot({ path: file });
  console.log(file);
} finally {
  await browser.close();
}
