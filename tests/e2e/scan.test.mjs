// The scan child of the real application, run directly the way the scan runs
// it: what it writes for a plug-in named by a path with spaces and letters
// beyond ASCII, for a real third-party plug-in, for an empty factory, and what
// a plug-in that crashes leaves (nothing), and how a child that cannot write its
// result ends. shell.test.mjs covers the dispatch
// itself (unknown format, a file that is no plug-in).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome, removeHome, scanChild, settingsPath, BUILD_DIR, SOURCE_DIR } from './lib.mjs';

const fixtures = path.join(BUILD_DIR, 'fixtures', 'vst3');
const dragonfly = path.join(SOURCE_DIR, '.deps', 'dragonfly', 'usr', 'lib', 'vst3');

// The description's attributes, in the order the framework writes them.
const attributeOrder = ['name', 'descriptiveName', 'format', 'category', 'manufacturer', 'version', 'file', 'uniqueId',
                        'isInstrument', 'fileTime', 'infoUpdateTime', 'numInputs', 'numOutputs', 'isShell',
                        'hasARAExtension', 'uid'];

const cases = [
  { name: 'a plug-in under a path with spaces and non-ASCII letters', bundle: path.join(fixtures, 'ZQ7TestGood.vst3'),
    linkAs: path.join('plug ins ü', 'ZQ7TestGood.vst3'),
    expect: [{ name: 'ZQ7 Test Good', manufacturer: 'ZQ7 Fixtures', category: 'Fx' }] },
  { name: 'a real third-party reverb', bundle: path.join(dragonfly, 'DragonflyPlateReverb.vst3'),
    expect: [{ name: 'Dragonfly Plate Reverb' }] },
  { name: 'an empty factory gives a root without children', bundle: path.join(fixtures, 'ZQ7TestEmpty.vst3'),
    expect: [] },
  { name: 'a plug-in that crashes the child leaves no file', bundle: path.join(fixtures, 'ZQ7TestCrash.vst3'),
    expect: null },
];

for (const c of cases) {
  test(`scan child: ${c.name}`, () => {
    const home = makeHome('scanchild');
    try {
      let file = c.bundle;
      if (c.linkAs) {
        file = path.join(home, c.linkAs);
        fs.mkdirSync(path.dirname(file), { recursive: true });
        fs.symlinkSync(c.bundle, file);
      }
      // The result replaces whatever was there.
      const out = path.join(home, 'tmp', 'zq7-scan-é x', 'zq7-probe-1.xml');
      fs.mkdirSync(path.dirname(out), { recursive: true });
      fs.writeFileSync(out, 'stale');

      const r = scanChild(home, 'VST3', file, out);
      assert.equal(fs.existsSync(settingsPath(home)), false, 'a scan child never touches the settings file');

      if (c.expect === null) {
        assert.equal(r.signal, 'SIGSEGV');
        // The stale file is still there: the child died before it wrote.
        assert.equal(r.text, 'stale');
        return;
      }

      assert.equal(r.status, 0);
      const bytes = fs.readFileSync(out);
      assert.notDeepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'no byte-order mark');
      assert.match(r.text, /^<\?xml version="1.0" encoding="UTF-8"\?>\r\n\r\n<ZQ7SCAN(\/>|>)/);
      assert.equal(r.text.replace(/\r\n/g, '').includes('\n'), false, 'CR LF line ends only');
      assert.equal(r.plugins.length, c.expect.length);

      for (const [i, want] of c.expect.entries()) {
        const p = r.plugins[i];
        assert.equal(p.file, file, 'the description names the file as given');
        assert.equal(p.format, 'VST3');
        for (const [k, v] of Object.entries(want)) assert.equal(p[k], v, k);
        const names = [...r.elements[i].matchAll(/(\w+)="/g)].map((m) => m[1]);
        assert.deepEqual(names, attributeOrder.filter((n) => names.includes(n)), 'attributes in the framework\'s order');
        assert.ok(attributeOrder.filter((n) => n !== 'descriptiveName').every((n) => names.includes(n)));
      }
    } finally {
      removeHome(home);
    }
  });
}

test('scan child: a result that cannot be written exits with 255 and leaves no file', () => {
  // Not even the superuser can create a file in /proc; the child probes the
  // good plug-in and then fails to write what it found.
  const home = makeHome('scanchild');
  try {
    const out = path.join('/proc', 'self', 'zq7-probe-1.xml');
    const r = scanChild(home, 'VST3', path.join(fixtures, 'ZQ7TestGood.vst3'), out);
    assert.equal(r.signal, null);
    assert.equal(r.status, 255);
    assert.equal(r.text, null);
    assert.equal(fs.existsSync(settingsPath(home)), false);
  } finally {
    removeHome(home);
  }
});
