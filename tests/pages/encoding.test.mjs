// Every page is plain ASCII and declares UTF-8. The Linux web view decodes
// pages from the embedded provider as windows-1252 whatever their meta tag
// says, so a character beyond ASCII in a page's own text would turn to
// mojibake there (tools/pages/escape-non-ascii.py rewrites a page as escapes).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { REPO, SITES } from './harness.mjs';

for (const [name, site] of Object.entries(SITES)) {
  test(`${name}: ${site.page} is ASCII and declares utf-8`, () => {
    const bytes = fs.readFileSync(path.join(REPO, site.page));
    const offending = [...bytes.entries()].filter(([, b]) => b > 127);
    assert.equal(offending.length, 0,
                 `non-ASCII bytes at offsets ${offending.slice(0, 5).map(([i]) => i).join(', ')}`);
    assert.match(bytes.toString('latin1').slice(0, 512), /<meta charset="utf-8">/i);
  });
}
