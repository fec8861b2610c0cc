import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { SITES, resolve, launch, openPage } from './harness.mjs';

describe('provider rule of the page harness', () => {
  const cases = [
    // [site, path, file served]
    ['rack', '/', 'rack/web/rack.html'],
    ['rack', '/mont_500e.woff2', 'rack/web/fonts/mont_500e.woff2'],
    ['rack', '/mont_500.woff2', 'rack/web/fonts/mont_500.woff2'],
    ['rack', '/logo_qv.png', 'rack/web/logos/logo_qv.png'],
    ['rack', '/logo_zq7.png', 'rack/web/logos/logo_zq7.png'],
    ['rack', '/MONT_400.WOFF2', 'rack/web/rack.html'],
    ['rack', '/favicon.ico', 'rack/web/rack.html'],
    ['rack', '/mont_700.woff2?logo_qv', 'rack/web/fonts/mont_700.woff2'],
    ['meters', '/logo_qv.png', 'rack/web/meters.html'],
    ['meters', '/mont_600e.woff2', 'rack/web/fonts/mont_600e.woff2'],
    ['pd9', '/logo_pd9.png', 'units/pd9/web/logo_pd9.png'],
    ['pd9', '/logo_zq7.png', 'units/pd9/web/ui.html'],
    ['jw8', '/logo_qv.png', 'rack/web/logos/logo_qv.png'],
    ['jw8', '/anything', 'units/jw8/web/ui.html'],
  ];
  for (const [site, path, file] of cases) {
    it(`${site}: ${path} gives ${file}`, () => {
      assert.equal(resolve(SITES[site], path).file, file);
    });
  }

  it('gives the MIME type of the key, or text/html for the page', () => {
    assert.equal(resolve(SITES.rack, '/mont_400.woff2').mime, 'font/woff2');
    assert.equal(resolve(SITES.rack, '/logo_qv.png').mime, 'image/png');
    assert.equal(resolve(SITES.rack, '/x').mime, 'text/html');
  });
});

describe('page harness in the browser', () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser.close(); });

  it('records requests to any other origin', async () => {
    const h = await openPage(browser, 'rack', { bridge: false });
    await h.page.evaluate(() => fetch('https://example.org/x').catch(() => {}));
    assert.deepEqual(h.foreign, ['https://example.org/x']);
    await h.close();
  });

  it('stands in for the bridge with tokens, JSON copies and delivery', async () => {
    const h = await openPage(browser, 'rack');
    const result = await h.page.evaluate(() => {
      const b = window.__JUCE__.backend;
      const got = [];
      const token = b.addEventListener('probe', (p) => got.push(p));
      const payload = { a: 1 };
      b.emitEvent('probeOut', payload);
      payload.a = 2;
      b.emitByBackend('probe', '{"n":1}');
      b.removeEventListener(token);
      b.emitByBackend('probe', '{"n":2}');
      return { token, got, ids: window.__JUCE__.initialisationData.__juce__registeredGlobalEventIds };
    });
    assert.ok(Array.isArray(result.token) && result.token[0] === 'probe');
    assert.deepEqual(result.got, [{ n: 1 }]);
    assert.ok(result.ids.includes('openGui'));
    const sent = await h.sent();
    assert.deepEqual(sent[sent.length - 1], { name: 'probeOut', payload: { a: 1 } });
    h.assertClean();
    await h.close();
  });
});
