// Every page is plain ASCII and declares UTF-8. The Linux web view decodes
// pages from the embedded provider as windows-1252 whatever their meta tag
// says, so a character beyond ASCII in a page's own text would turn to
// mojibake there (tools/pages/escape-non-ascii.py rewrites a page as escapes).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { REPO, SITES } from './harness.mjs';

function asciiBytes(file) {
  const bytes = fs.readFileSync(path.join(REPO, file));
  const offending = [...bytes.entries()].filter(([, b]) => b > 127);
  assert.equal(offending.length, 0,
               `non-ASCII bytes at offsets ${offending.slice(0, 5).map(([i]) => i).join(', ')}`);
  return bytes;
}

for (const [name, site] of Object.entries(SITES)) {
  test(`${name}: ${site.page} is ASCII and declares utf-8`, () => {
    assert.match(asciiBytes(site.page).toString('latin1').slice(0, 512), /<meta charset="utf-8">/i);
  });
}

// A script a page loads is decoded as the page is.
const scripts = [...new Set(Object.values(SITES).flatMap((s) => s.keys).filter((k) => k.mime === 'text/javascript')
  .map((k) => k.file))];
for (const file of scripts) test(`${file} is ASCII`, () => { asciiBytes(file); });
