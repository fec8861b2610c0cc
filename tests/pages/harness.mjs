// Runs the program's web pages in headless Chromium the way the application's
// web views do: every request goes to the resource-provider root and is answered
// by the same ordered-key rule, from the same source files the build embeds; the
// framework's page-side bridge is replaced by a recording stand-in.
import { chromium } from 'playwright-core';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const ORIGIN = 'https://juce.backend/';

const FONT_DIR = 'rack/web/fonts';
const MEDALLION = 'rack/web/logos/logo_qv.png';

// Each extended subset precedes its base subset, whose key it contains.
const FONT_KEYS = ['400', '500', '600', '700'].flatMap((w) => [
  { key: `mont_${w}e`, file: `${FONT_DIR}/mont_${w}e.woff2`, mime: 'font/woff2' },
  { key: `mont_${w}`, file: `${FONT_DIR}/mont_${w}.woff2`, mime: 'font/woff2' },
]);
// What every view serves besides its own files: the fonts and the shadows' script.
const SHARED_KEYS = [...FONT_KEYS, { key: 'shadows.js', file: 'rack/web/shadows.js', mime: 'text/javascript' }];

const png = (key, file) => ({ key, file, mime: 'image/png' });

/** The key lists of the four web views, in the order their providers test them. */
export const SITES = {
  rack: {
    keys: [...SHARED_KEYS, png('logo_zq7', 'rack/web/logos/logo_zq7.png'), png('logo_qv', MEDALLION)],
    page: 'rack/web/rack.html',
    events: ['ready', 'audio', 'manager', 'add', 'change', 'remove', 'patch', 'label',
             'openGui', 'openMeters', 'file', 'upreset', 'rescan'],
  },
  meters: {
    keys: [...SHARED_KEYS],
    page: 'rack/web/meters.html',
    events: ['ready', 'pin'],
  },
  pd9: {
    keys: [...SHARED_KEYS, png('logo_pd9', 'units/pd9/web/logo_pd9.png'), png('logo_qv', MEDALLION)],
    page: 'units/pd9/web/ui.html',
    events: ['setParam'],
  },
  jw8: {
    keys: [...SHARED_KEYS, png('logo_jw8', 'units/jw8/web/logo_jw8.png'), png('logo_qv', MEDALLION)],
    page: 'units/jw8/web/ui.html',
    events: ['uiReady', 'setParam', 'gesture', 'bypass'],
  },
};

/** The provider rule: the first key contained in the path wins; anything else is the page. */
export function resolve(site, requestPath) {
  for (const k of site.keys)
    if (requestPath.includes(k.key)) return { file: k.file, mime: k.mime };
  return { file: site.page, mime: 'text/html' };
}

const fileCache = new Map();
function readRepoFile(rel) {
  if (!fileCache.has(rel)) fileCache.set(rel, fs.readFileSync(path.join(REPO, rel)));
  return fileCache.get(rel);
}

const LAUNCH_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
                     '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'];

const CONTEXT_OPTIONS = { locale: 'en-US', timezoneId: 'UTC', viewport: { width: 1620, height: 940 } };

/**
 * One headless Chromium. Playwright gives the browser a fresh temporary profile
 * and removes it on close(); pages share one context unless they need a clock
 * or a locale of their own (a context's clock governs all of its pages).
 * options: scrollbars (shown, as the application's web view shows them; headless
 *          Chromium hides every scrollbar, the page's own too).
 */
export async function launch(options = {}) {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: LAUNCH_ARGS,
    ignoreDefaultArgs: options.scrollbars ? ['--hide-scrollbars'] : [],
  });
  const context = await browser.newContext(CONTEXT_OPTIONS);
  return {
    browser,
    context,
    pool: new Map(),
    async close() { await browser.close(); },
  };
}

// Injected before the page's own script: the same object shapes as the
// framework's low-level integration script (addEventListener returns an
// [eventId, listenerId] token, emitEvent posts {eventId, payload} as JSON), with
// postMessage recording instead of reaching a native side.
function bridgeStandIn(initialisationData) {
  const sent = [];
  const log = [];
  Object.defineProperty(window, '__harnessSent', { value: sent });
  Object.defineProperty(window, '__harnessLog', { value: log });
  class Backend {
    constructor() { this.lists = new Map(); }
    addEventListener(eventId, fn) {
      if (!this.lists.has(eventId)) this.lists.set(eventId, { nextId: 0, fns: new Map() });
      const list = this.lists.get(eventId);
      const id = list.nextId++;
      list.fns.set(id, fn);
      log.push({ op: 'listen', name: eventId });
      return [eventId, id];
    }
    removeEventListener([eventId, id]) {
      if (this.lists.has(eventId)) this.lists.get(eventId).fns.delete(id);
    }
    emitEvent(eventId, object) {
      window.__JUCE__.postMessage(JSON.stringify({ eventId, payload: object }));
    }
    emitByBackend(eventId, object) {
      const payload = JSON.parse(object);
      const list = this.lists.get(eventId);
      if (list) for (const fn of [...list.fns.values()]) fn(payload);
    }
  }
  window.__JUCE__ = {
    postMessage(message) {
      const m = JSON.parse(message);
      sent.push({ name: m.eventId, payload: m.payload === undefined ? null : m.payload });
      log.push({ op: 'send', name: m.eventId });
    },
    initialisationData: initialisationData,
    backend: new Backend(),
  };
}

// Injected before the page's own script when a test reads what a page draws:
// per canvas (by id), the number of frames (a task that clears any of it starts
// one) and what it shows now: texts, and strokes and fills with the path they
// drew (moveTo/lineTo points, arcs as [x, y, r]). A clear takes away what was
// drawn from a point inside it, so a page that redraws only a region of its
// canvas keeps the rest of the last frame.
function canvasRecorder() {
  const canvases = {};
  Object.defineProperty(window, '__harnessCanvas', { value: canvases });
  const C = CanvasRenderingContext2D.prototype;
  const entry = (ctx) => {
    const id = ctx.canvas.id || '';
    if (!canvases[id]) canvases[id] = { frames: 0, size: [0, 0], ops: [], clearing: false };
    return canvases[id];
  };
  const paths = new WeakMap();
  const style = (s) => (typeof s === 'string' ? s : 'gradient');
  const wrap = (name, record) => {
    const original = C[name];
    C[name] = function (...args) { record.call(this, ...args); return original.apply(this, args); };
  };
  const anchor = (o) => (o.op === 'text' ? [o.x, o.y] : o.op === 'fillRect' ? o.rect : o.path[0] || [NaN, NaN]);
  wrap('clearRect', function (x, y, w, h) {
    const e = entry(this);
    if (!e.clearing) {
      e.frames++;
      e.clearing = true;
      queueMicrotask(() => { e.clearing = false; });
    }
    e.size = [this.canvas.width, this.canvas.height];
    const whole = x <= 0 && y <= 0 && w >= this.canvas.width && h >= this.canvas.height;
    e.ops = whole ? [] : e.ops.filter((o) => {
      const [ax, ay] = anchor(o);
      return !(ax >= x && ax < x + w && ay >= y && ay < y + h);
    });
  });
  wrap('beginPath', function () { paths.set(this, []); });
  const point = function (...p) { if (!paths.has(this)) paths.set(this, []); paths.get(this).push(p); };
  wrap('moveTo', point);
  wrap('lineTo', point);
  wrap('arc', function (x, y, r) { point.call(this, x, y, r); });
  wrap('stroke', function () {
    entry(this).ops.push({ op: 'stroke', style: style(this.strokeStyle), alpha: this.globalAlpha,
                           width: this.lineWidth, path: (paths.get(this) || []).slice() });
  });
  wrap('fill', function () {
    entry(this).ops.push({ op: 'fill', style: style(this.fillStyle), alpha: this.globalAlpha,
                           path: (paths.get(this) || []).slice() });
  });
  wrap('fillRect', function (x, y, w, h) {
    entry(this).ops.push({ op: 'fillRect', style: style(this.fillStyle), rect: [x, y, w, h] });
  });
  wrap('fillText', function (text, x, y) {
    entry(this).ops.push({ op: 'text', text: String(text), x, y, font: this.font, align: this.textAlign,
                           style: style(this.fillStyle) });
  });
}

/**
 * Opens one of the SITES as a fresh document.
 * options: bridge (default true; false starts the page in preview mode),
 *          canvas (record what the page draws on its canvases, see canvas()),
 *          clock (the page's timers and frames run only when run() says so),
 *          locale (the page's own, in place of en-US),
 *          viewport, respond (key => false to answer that key with a failure),
 *          scale (a device pixel ratio other than 1, in a context of its own),
 *          init (a function run in the page before its own scripts).
 * Starting a browser page is slow on a busy machine, so pages without a clock, a
 * locale, a scale, an init function or a response override are kept by the browser and reloaded for
 * the next test: each test still gets a new document.
 */
export async function openPage(browser, siteName, options = {}) {
  const { bridge = true, clock = false, canvas = false, viewport, respond, locale, scale = 1, init } = options;
  const poolKey = clock || respond || locale || scale !== 1 || init ? null : `${siteName}|${bridge}|${canvas}`;
  const entries = poolKey ? (browser.pool.get(poolKey) || []) : [];
  if (poolKey) browser.pool.set(poolKey, entries);
  let entry = entries.find((e) => !e.busy);
  if (!entry) {
    entry = await makePage(browser, SITES[siteName], { bridge, clock, canvas, respond, locale, scale, init });
    if (poolKey) entries.push(entry);
  }
  entry.busy = true;
  const { page, record } = entry;
  await page.setViewportSize(viewport || { width: 1620, height: 940 });
  record.errors.length = 0;
  record.foreign.length = 0;
  record.served.length = 0;
  await page.goto(ORIGIN);

  return {
    page,
    errors: record.errors,
    foreign: record.foreign,
    served: record.served,
    /** Delivers an event to the page's listeners as the native side does (JSON text, parsed). */
    async emit(name, payload) {
      await page.evaluate(([n, json]) => window.__JUCE__.backend.emitByBackend(n, json),
                          [name, JSON.stringify(payload)]);
    },
    /** Every event the page sent, in order: { name, payload }. */
    async sent() {
      return page.evaluate(() => (window.__harnessSent ? JSON.parse(JSON.stringify(window.__harnessSent)) : []));
    },
    /** Listener registrations and sends in the order they happened: { op, name }. */
    async log() {
      return page.evaluate(() => (window.__harnessLog ? JSON.parse(JSON.stringify(window.__harnessLog)) : []));
    },
    /** What the page drew on the canvas with this id: { frames, size, ops } (canvas option). */
    async canvas(id) {
      return page.evaluate((cid) => {
        const c = window.__harnessCanvas && window.__harnessCanvas[cid];
        return c ? JSON.parse(JSON.stringify(c)) : { frames: 0, size: [0, 0], ops: [] };
      }, id);
    },
    /** Forgets what the page has sent so far. */
    async clearSent() {
      await page.evaluate(() => { if (window.__harnessSent) window.__harnessSent.length = 0; });
    },
    /** Fails unless the page raised no error and asked for nothing outside its provider. */
    assertClean() {
      assert.deepStrictEqual(record.errors, [], 'page errors');
      assert.deepStrictEqual(record.foreign, [], 'requests outside the provider');
    },
    /** Waits until the page has drawn `n` more animation frames (real clock only). */
    async frames(n = 2) {
      await page.evaluate((count) => new Promise((done) => {
        const step = (left) => (left === 0 ? done() : requestAnimationFrame(() => step(left - 1)));
        step(count);
      }), n);
    },
    /** Lets the installed clock run (timers and animation frames). */
    async run(ms) { await page.clock.runFor(ms); },
    /** How many animation frames the page asks for while the installed clock runs `ms`. */
    async framesAskedIn(ms) {
      await page.evaluate(() => {
        window.__framesAsked = 0;
        const raf = window.requestAnimationFrame.bind(window);
        window.requestAnimationFrame = (cb) => { window.__framesAsked++; return raf(cb); };
      });
      await page.clock.runFor(ms);
      return page.evaluate(() => window.__framesAsked);
    },
    /** Hands the page back (pooled pages are reused by the next test). */
    async close() {
      if (poolKey) entry.busy = false;
      else if (entry.context) await entry.context.close();
      else await page.close();
    },
  };
}

/**
 * Plays a drum to a page on its fake clock: "meters" payloads `interval` ms
 * apart, among them hits that each live in one payload only, as a peak does.
 * Each hit comes `phase` payloads after the last payload the page drew (0: the
 * very next one), for each phase of `phases` in turn, and at least `gap`
 * payloads after the hit before it; `gap` payloads follow the last hit. A
 * payload counts as drawn when the page draws between its arrival and the next
 * payload's: `draws()` gives how many draws the page has made so far, so what
 * the page shows must change at every draw (a rising background, say).
 * `payload(n, hit, data)` makes the n-th payload. Both run in the page, which
 * sends itself the payloads from a timer, as the host's events come, between
 * its own timers: a whole drum then takes one run of the clock, not three
 * calls into the page for each payload. Gives, per hit, its phase, the time
 * it came on the page's clock, and the draws that followed its arrival up to
 * the next hit's, as counts [from, to).
 */
export async function playDrum(h, { interval, phases, gap, payload, draws, data = null }) {
  await h.page.evaluate(([options, payloadSrc, drawsSrc]) => {
    const { interval, phases, gap, data } = options;
    const payload = new Function(`return (${payloadSrc})`)();
    const draws = new Function(`return (${drawsSrc})`)();
    const drum = window.__drum = { hits: [], done: false, error: null };
    let drawn = false, before = draws(), n = 0;
    function* beats() {
      for (const phase of phases) {
        for (let k = 0; k < gap || !drawn; k++) {
          if (k > gap + 100) throw new Error(`the page drew none of ${k} payloads`);
          yield false;
        }
        for (let k = 0; k < phase; k++) yield false;
        if (drum.hits.length) drum.hits[drum.hits.length - 1].to = before;
        drum.hits.push({ phase, at: performance.now(), from: before });
        yield true;
      }
      for (let k = 0; k < gap; k++) yield false;
    }
    const beat = beats();
    const tick = () => {
      const now = draws();
      drawn = now > before;
      before = now;
      try {
        const next = beat.next();
        if (next.done) {
          drum.hits[drum.hits.length - 1].to = now;
          drum.done = true;
          return;
        }
        window.__JUCE__.backend.emitByBackend('meters', JSON.stringify(payload(n++, next.value, data)));
      } catch (e) {
        drum.error = String(e);
        drum.done = true;
        return;
      }
      setTimeout(tick, interval);
    };
    tick();
  }, [{ interval, phases, gap, data }, payload.toString(), draws.toString()]);
  for (;;) {
    const { done, error, hits } = await h.page.evaluate(() => window.__drum);
    if (error) throw new Error(error);
    if (done) return hits;
    await h.run(10 * interval);
  }
}

async function makePage(browser, site, { bridge, clock, canvas, respond, locale, scale, init }) {
  // A clock, a locale or a scale is the context's: such a page gets a context of its own.
  const own = clock || locale || scale !== 1;
  const context = own ? await browser.browser.newContext({ ...CONTEXT_OPTIONS, ...(locale ? { locale } : {}), deviceScaleFactor: scale })
                      : browser.context;
  const page = await context.newPage();
  const record = { errors: [], foreign: [], served: [] };
  page.on('pageerror', (e) => record.errors.push(`pageerror: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') record.errors.push(`console: ${m.text()}`); });

  await page.route('**/*', async (route) => {
    const url = route.request().url();
    if (!url.startsWith(ORIGIN)) {
      record.foreign.push(url);
      return route.abort('blockedbyclient');
    }
    const requestPath = '/' + url.slice(ORIGIN.length);
    const hit = resolve(site, requestPath);
    record.served.push({ path: requestPath, file: hit.file });
    const key = site.keys.find((k) => k.file === hit.file && requestPath.includes(k.key));
    if (respond && key && respond(key.key) === false) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({ status: 200, contentType: hit.mime, body: readRepoFile(hit.file) });
  });

  if (clock) {
    // Time stands still from the start; only run() moves timers and frames on.
    // Paused well ahead of the install: on a busy machine a second can pass
    // between the two calls, and a pause in the past is refused. No page is
    // loaded yet, so no timer of the page runs in between.
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(60000);
  }
  if (canvas) await page.addInitScript(canvasRecorder);
  // A script of the test's own, run before the page's.
  if (init) await page.addInitScript(init);
  if (bridge) {
    await page.addInitScript(bridgeStandIn, {
      __juce__platform: ['linux'],
      __juce__functions: [],
      __juce__registeredGlobalEventIds: site.events,
      __juce__sliders: [],
      __juce__toggles: [],
      __juce__comboBoxes: [],
    });
  }
  return { page, record, busy: false, context: own ? context : null };
}

// Gives the page a reader of a screenshot (PNG as base64) into its pixels,
// window.__readPng, for comparisons made in the page: a page's pixels are too
// many to carry over the protocol quickly.
export const withPngReader = (page) => page.evaluate(() => {
  window.__readPng ||= async (b64) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width; c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    return { width: c.width, height: c.height, data: g.getImageData(0, 0, c.width, c.height).data };
  };
});

// The parts `selector` finds that are shown, as compareShadows takes them: the
// box each covers and its corners' radius (as drawn: a part under a transform
// is scaled), whether it has a border, whether the engine still blurs any of
// its outer shadows (with `inset`, its inset ones too) at a paint, and whether
// it has an image of them.
export function shadowedParts(page, selector, { inset = false } = {}) {
  return page.evaluate(([sel, inset]) => [...document.querySelectorAll(sel)].map((e) => {
    const r = e.getBoundingClientRect();
    const cs = getComputedStyle(e), rad = cs.borderTopLeftRadius;
    const scale = e.offsetWidth ? r.width / e.offsetWidth : 1;
    const own = rad.endsWith('%') ? parseFloat(rad) / 100 * r.width : parseFloat(rad) * scale;
    const radius = Math.min(own, r.width / 2, r.height / 2);
    const blurred = cs.boxShadow.split(/,(?![^(]*\))/)
      .some((s) => (inset || !/inset/.test(s)) && ((s.match(/-?[\d.]+px/g) || [])[2] || '0px') !== '0px');
    return { name: e.className || e.id, left: r.left, right: r.right, top: r.top, bottom: r.bottom, radius,
             bordered: parseFloat(cs.borderTopWidth) > 0, blurred, image: cs.borderImageSource !== 'none' };
  }).filter((p) => p.right > p.left), [selector, inset]);
}

// Three screenshots (drawn; with the style `real`, which puts the box shadows
// back; with `bare`, which takes every shadow out), each over the style
// `backdrop` if one is given, compared in the page's own image decoder at
// every place within `outside` px outside a part or `inside` px inside it (14
// and 6 unless given: inset shadows reach further in). What comes back: the
// largest difference of a colour channel between the drawn and the real
// shadows, in the shadows and apart on the edges and borders of the parts
// that have one (a border's corners are antialiased a little differently in
// an image and by the engine); the edges of parts without a border are not
// compared at all, since their antialiased edge lies over their shadow and the
// image over their background. And how many places in the shadows the shadows
// change at all.
export async function compareShadows(page, parts, { real, bare, backdrop = null, outside = 14, inside = 6 }) {
  const shot = async (...styles) => {
    const tags = [];
    for (const content of styles.filter(Boolean)) tags.push(await page.addStyleTag({ content }));
    const png = await page.screenshot();
    for (const t of tags) await t.evaluate((e) => e.remove());
    return png;
  };
  const shots = [await shot(backdrop), await shot(backdrop, real), await shot(backdrop, bare)];
  await withPngReader(page);
  return page.evaluate(async ([shots, parts, outside, inside]) => {
    const [drawn, real, bare] = await Promise.all(shots.map(window.__readPng));
    // How far a pixel's centre lies outside a part's rounded box (inside: less than 0).
    const beyond = (p, x, y) => {
      const qx = Math.abs(x + 0.5 - (p.left + p.right) / 2) - (p.right - p.left) / 2 + p.radius;
      const qy = Math.abs(y + 0.5 - (p.top + p.bottom) / 2) - (p.bottom - p.top) / 2 + p.radius;
      return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - p.radius;
    };
    const around = function* (p, reach) {
      for (let y = Math.max(0, Math.floor(p.top) - reach); y < Math.min(real.height, p.bottom + reach); y++)
        for (let x = Math.max(0, Math.floor(p.left) - reach); x < Math.min(real.width, p.right + reach); x++)
          yield [x, y, (y * real.width + x) * 4, beyond(p, x, y)];
    };
    // A place on any part's edge or border is an edge's, whichever shadow it lies in.
    const edges = new Map();
    for (const p of parts)
      for (const [, , at, d] of around(p, 2)) if (d > -3 && d < 1.6 && !edges.get(at)) edges.set(at, p.bordered);
    const seen = new Set();
    const found = { shadow: { worst: 0, where: '' }, edge: { worst: 0, where: '' } };
    let places = 0, shadowed = 0;
    for (const p of parts)
      for (const [x, y, at, d] of around(p, Math.max(outside, 0))) {
        if (seen.has(at) || d > outside || d < -inside) continue;
        seen.add(at);
        const f = !edges.has(at) ? found.shadow : edges.get(at) ? found.edge : null;
        if (!f) continue;
        let diff = 0, change = 0;
        for (let i = 0; i < 3; i++) {
          diff = Math.max(diff, Math.abs(drawn.data[at + i] - real.data[at + i]));
          change = Math.max(change, Math.abs(bare.data[at + i] - real.data[at + i]));
        }
        if (diff > f.worst) { f.worst = diff; f.where = `${p.name} at ${x}, ${y}`; }
        if (f === found.shadow) { places++; if (change >= 3) shadowed++; }
      }
    return { ...found, shadowed, places };
  }, [shots.map((s) => s.toString('base64')), parts, outside, inside]);
}

/** A page's clock held to the fake one and started `offset` ms past a whole step
    of its timers: the page's own clock (performance.now) otherwise runs on while
    the page loads, wherever the fake one stands. An `init` script for openPage. */
export const startedAt = (offset) => `performance.now = () => Date.now() - 60000 + ${offset};`;

/** The opacities the element `selector` takes over `ms` of the page's fake clock,
    looked at every 100 ms: each once, in order of value. */
export async function opacitiesOver(h, selector, ms = 6000) {
  const seen = [];
  for (let t = 0; t < ms; t += 100) {
    seen.push(await h.page.$eval(selector, (e) => Number(getComputedStyle(e).opacity)));
    await h.run(100);
  }
  return [...new Set(seen)].sort();
}
