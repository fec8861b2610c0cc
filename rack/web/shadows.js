/* Blurred shadows drawn once into images, for every page.

   The web view paints in software and blurs a box shadow again at every paint
   of anything over or under it: a meter, a scope, a breath of the pointer's
   light. A part that names its blurred shadows in --drop (a box shadow's
   value: outer ones, inset ones, and any drawn over them) has them drawn here,
   with its border, into an image of its size that lies over the part as its
   border image, reaching out past it as far as its outer shadows do. The
   page's style gives such parts the border image (see partShadows) and takes
   their box shadows out; before an image is drawn a part has its border alone.

   Along a side long enough for its corners' shadows to be clear of each other,
   the image's box is shorter, its middle line (where nothing changes along the
   side) is stretched to the part's length, and one image serves parts of any
   length there: a plate's width follows its label, a panel's the window's.
   Across a shorter side the image is the part's own size and is laid over it
   whole, its middle line taking up the fraction of a pixel that the part has
   more or less than its length rounded. The middle of a part, past its inset
   shadows' reach, is not drawn. Images are kept by what they show, so parts
   alike share one. */
"use strict";

// A rounded rectangle as the path, or with `more` added to the path there is.
function roundedRect(g, x, y, w, h, r, more) {
  if (!more) g.beginPath();
  g.moveTo(x + r, y);
  g.arcTo(x + w, y, x + w, y + h, r);
  g.arcTo(x + w, y + h, x, y + h, r);
  g.arcTo(x, y + h, x, y, r);
  g.arcTo(x, y, x + w, y, r);
  g.closePath();
}

// The shadows of the parts `selector` finds. update() draws every such part
// there is now and watches them for a new size (a label, the fonts coming in,
// the window); set(part) draws one part again, for a new look.
function partShadows(selector) {
  const images = new Map();
  const lists = new Map();
  let probe = null;

  // A box shadow's value as its shadows, each { x, y, blur, spread, colour,
  // inset }, the last first (the order they are painted in). The page's engine
  // reads the value, so a colour is in a form a canvas takes.
  function shadowList(value) {
    if (lists.has(value)) return lists.get(value);
    if (!probe) {
      probe = document.createElement("div");
      probe.style.display = "none";
      document.body.appendChild(probe);
    }
    probe.style.boxShadow = value;
    // The shadows are split at the commas outside every bracket (a colour has its own).
    const parts = [""];
    let depth = 0;
    for (const ch of getComputedStyle(probe).boxShadow) {
      depth += ch === "(" ? 1 : ch === ")" ? -1 : 0;
      if (ch === "," && depth === 0) parts.push("");
      else parts[parts.length - 1] += ch;
    }
    const list = [];
    for (const part of parts) {
      const lengths = (part.match(/-?[\d.]+px/g) || []).map(parseFloat);
      if (lengths.length < 2) continue;
      const [x, y, blur = 0, spread = 0] = lengths;
      const inset = /\binset\b/.test(part);
      const colour = part.replace(/-?[\d.]+px/g, "").replace(/\binset\b/, "").trim() || "#000";
      list.unshift({ x, y, blur, spread, colour, inset });
    }
    lists.set(value, list);
    return list;
  }

  // How an image's box is laid along one side of a part `size` long (rounded,
  // as offsetWidth gives it), with the shadows' corners reaching `corner` into
  // the part: a box of 2 * corner + 1 or one of the part's own length, either
  // way with a middle line stretched to the length its two sides leave, which
  // are drawn at their own size, unscaled. A part whose length was rounded up
  // (a knob's cap, 11 % in from the knob's edge) is shorter than its box: a
  // box cut in two with no line between is scaled down to fit it, and the
  // engine leaves a seam a pixel wide between the halves.
  function axis(size, corner) {
    if (size >= 2 * corner + 2) return { box: 2 * corner + 1, lo: corner, hi: corner };
    const box = Math.max(1, Math.round(size)), lo = Math.floor((box - 1) / 2);
    return { box, lo, hi: box - 1 - lo };
  }

  // How far a shadow reaches out of (or, inset, into) its box, `along` more.
  const reach = (s, along) => Math.ceil(s.spread + 1.5 * s.blur + along);

  function image(list, border, w, h) {
    const { width: bw, colour: bc, radius } = border;
    const r = Math.min(radius, w / 2, h / 2);
    const outer = list.filter((s) => !s.inset), inner = list.filter((s) => s.inset);
    const m = {
      top: Math.max(0, ...outer.map((s) => reach(s, -s.y))), bottom: Math.max(0, ...outer.map((s) => reach(s, s.y))),
      left: Math.max(0, ...outer.map((s) => reach(s, -s.x))), right: Math.max(0, ...outer.map((s) => reach(s, s.x))),
    };
    const corner = (d) => Math.ceil(r) + Math.max(0, bw, ...list.map((s) => reach(s, Math.abs(s[d])) + (s.inset ? bw : 0)));
    const ax = axis(w, corner("x")), ay = axis(h, corner("y"));
    const key = JSON.stringify([list, border, ax, ay, r]);
    let found = images.get(key);
    if (found) return found;
    const g = document.createElement("canvas").getContext("2d");
    const c = g.canvas;
    c.width = m.left + ax.box + m.right;
    c.height = m.top + ay.box + m.bottom;
    const bx = m.left, by = m.top, rr = Math.min(r, ax.box / 2, ay.box / 2);
    // Each shape is drawn beyond the canvas and only its shadow falls inside.
    const away = c.width + 100;
    const cast = (s, far) => {
      g.shadowColor = s.colour;
      g.shadowBlur = s.blur;
      g.shadowOffsetX = far + s.x;
      g.shadowOffsetY = s.y;
    };
    g.fillStyle = "#000";
    for (const s of outer) {
      cast(s, away);
      roundedRect(g, bx - s.spread - away, by - s.spread, ax.box + 2 * s.spread, ay.box + 2 * s.spread, rr + s.spread);
      g.fill();
    }
    g.shadowColor = "transparent";
    // An outer shadow is never drawn under its box.
    g.globalCompositeOperation = "destination-out";
    roundedRect(g, bx, by, ax.box, ay.box, rr);
    g.fill();
    g.globalCompositeOperation = "source-over";
    // An inset shadow lies inside the border, cast by a frame around a hole
    // the size of the inside, less its spread; the frame reaches far enough
    // past the canvas that only the hole's edge casts into it.
    const ix = bx + bw, iy = by + bw, iw = ax.box - 2 * bw, ih = ay.box - 2 * bw, ir = Math.max(0, rr - bw);
    for (const s of inner) {
      const past = 100 + Math.ceil(3 * s.blur + Math.abs(s.x) + Math.abs(s.y) + Math.abs(s.spread));
      const far = c.width + 2 * past + 100;
      g.save();
      roundedRect(g, ix, iy, iw, ih, ir);
      g.clip();
      cast(s, far);
      g.beginPath();
      g.rect(-far - past, -past, c.width + 2 * past, c.height + 2 * past);
      roundedRect(g, ix + s.spread - far, iy + s.spread, Math.max(0, iw - 2 * s.spread), Math.max(0, ih - 2 * s.spread),
                  Math.max(0, ir - s.spread), true);
      g.fill("evenodd");
      g.restore();
    }
    g.shadowColor = "transparent";
    if (bw > 0) {
      g.strokeStyle = bc;
      g.lineWidth = bw;
      roundedRect(g, bx + bw / 2, by + bw / 2, ax.box - bw, ay.box - bw, Math.max(0, rr - bw / 2));
      g.stroke();
    }
    // The slices of each side (the margin and the box's part) and their widths, the same.
    const slices = [m.top + ay.lo, m.right + ax.hi, m.bottom + ay.hi, m.left + ax.lo];
    found = {
      url: 'url("' + c.toDataURL() + '")',
      slice: slices.join(" "), width: slices.map((v) => v + "px").join(" "),
      outset: [m.top, m.right, m.bottom, m.left].map((v) => v + "px").join(" "),
    };
    images.set(key, found);
    return found;
  }

  // A part's shadows for its size and look now; the image it uses, if any.
  function set(e) {
    const cs = getComputedStyle(e);
    const drop = cs.getPropertyValue("--drop").trim();
    const list = drop && drop !== "none" ? shadowList(drop) : [];
    const w = e.offsetWidth, h = e.offsetHeight;
    let found = null;
    if (list.length && w > 0 && h > 0) {
      const rad = cs.borderTopLeftRadius;
      const radius = rad.endsWith("%") ? parseFloat(rad) / 100 * Math.min(w, h) : parseFloat(rad) || 0;
      const width = cs.borderTopStyle === "none" ? 0 : parseFloat(cs.borderTopWidth) || 0;
      found = image(list, { width, colour: cs.borderTopColor, radius }, w, h);
    }
    const put = (name, value) => {
      if (value === null) e.style.removeProperty(name);
      else if (e.style.getPropertyValue(name) !== value) e.style.setProperty(name, value);
    };
    // A part without an image (not shown, or with no shadows) says so: it
    // would take a part's it lies in otherwise, as a custom property is inherited.
    put("--sh", found ? found.url : "none");
    put("--shs", found && found.slice);
    put("--shw", found && found.width);
    put("--sho", found && found.outset);
    return found;
  }

  // The watch is over the parts there are now: those of a page rebuilt are let go.
  const watch = typeof ResizeObserver === "function"
    ? new ResizeObserver((entries) => { for (const en of entries) set(en.target); }) : null;

  // Every part drawn; an image no part uses any more is let go.
  function update() {
    const used = new Set();
    if (watch) watch.disconnect();
    for (const e of document.querySelectorAll(selector)) {
      if (watch) watch.observe(e);
      const found = set(e);
      if (found) used.add(found);
    }
    for (const [key, found] of images) if (!used.has(found)) images.delete(key);
  }

  return { update, set };
}
