#!/usr/bin/env python3
"""Writes the four logo SVG sources (maker medallion, product logo, two model badges).

The lettering is drawn with a small monoline geometric alphabet defined below,
so the SVGs never depend on an installed font: every letter is a stroked path.
Glyphs live on a 100-unit cap height (y = 0 at the cap line, y = 100 on the
baseline).  Each line of text is clipped to the band [-s/2, 100 + s/2] so that
diagonal terminals and apex joins end flat on the cap line and baseline, the
way a cut geometric face does.

Run it, then tools/logos/render-logos.sh to turn the SVGs into the shipped PNGs.
Standard library only.
"""
import math
import os
import sys

# name: (advance width of the skeleton, path data)
GLYPHS = {
    "A": (80, "M0 100L40 0L80 100M14 66H66"),
    "B": (66, "M0 100V0H36A23 23 0 0 1 36 46H0M36 46H39A27 27 0 0 1 39 100H0"),
    "C": (86, "M85.36 14.64A50 50 0 1 0 85.36 85.36"),
    "D": (80, "M0 0V100H30A50 50 0 0 0 30 0Z"),
    "E": (58, "M58 0H0V100H58M0 50H50"),
    "G": (100, "M85.36 14.64A50 50 0 1 0 100 50H56"),
    "H": (72, "M0 0V100M72 0V100M0 50H72"),
    "I": (0, "M0 0V100"),
    "J": (56, "M56 0V70A28 30 0 0 1 0 70"),
    "K": (64, "M0 0V100M62 0L0 64M22 43L64 100"),
    "L": (54, "M0 0V100H54"),
    "M": (90, "M0 100V0L45 78L90 0V100"),
    "N": (74, "M0 100V0L74 100V0"),
    "O": (100, "M100 50A50 50 0 1 1 0 50A50 50 0 1 1 100 50Z"),
    "P": (62, "M0 100V0H36A26 26 0 0 1 36 52H0"),
    "Q": (100, "M100 50A50 50 0 1 1 0 50A50 50 0 1 1 100 50ZM62 62L98 98"),
    "R": (64, "M0 100V0H36A26 26 0 0 1 36 52H0M34 52L64 100"),
    "S": (62, "M58 12A30 24 0 0 0 31 0A29 25 0 0 0 31 50A30 25 0 0 1 31 100A31 24 0 0 1 2 88"),
    "T": (66, "M0 0H66M33 0V100"),
    "U": (72, "M0 0V64A36 36 0 0 0 72 64V0"),
    "V": (80, "M0 0L40 100L80 0"),
    "W": (104, "M0 0L26 100L52 0L78 100L104 0"),
    "X": (72, "M0 0L72 100M72 0L0 100"),
    "Y": (74, "M0 0L37 50L74 0M37 50V100"),
    "Z": (64, "M3 0H64L0 100H64"),
    "7": (60, "M0 0H60L16 100"),
    "8": (56, "M51 23A23 23 0 1 1 5 23A23 23 0 1 1 51 23ZM55 73A27 27 0 1 1 1 73A27 27 0 1 1 55 73Z"),
    "9": (60, "M60 30A30 30 0 1 1 0 30A30 30 0 1 1 60 30ZM57.5 42L26 100"),
    "-": (34, "M0 58H34"),
    "/": (44, "M44 0L0 100"),
    " ": (22, ""),
}


def advance(ch, stroke, tracking):
    w, _ = GLYPHS[ch]
    return w + stroke + tracking


def text_width(s, stroke, tracking):
    """Width of the inked text in glyph units (no trailing tracking)."""
    if not s:
        return 0.0
    return sum(advance(c, stroke, tracking) for c in s) - tracking


class Doc:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.defs = []
        self.body = []
        self.ids = 0

    def uid(self, stem):
        self.ids += 1
        return f"{stem}{self.ids}"

    def add(self, s):
        self.body.append(s)

    def define(self, s):
        self.defs.append(s)

    def band_clip(self, stroke):
        cid = self.uid("band")
        h = stroke / 2
        self.define(f'<clipPath id="{cid}" clipPathUnits="userSpaceOnUse">'
                    f'<rect x="-100000" y="{-h:g}" width="200000" height="{100 + stroke:g}"/></clipPath>')
        return cid

    def gold_text_paint(self, stroke, stops):
        gid = self.uid("tg")
        h = stroke / 2
        st = "".join(f'<stop offset="{o:g}" stop-color="{c}"/>' for o, c in stops)
        self.define(f'<linearGradient id="{gid}" gradientUnits="userSpaceOnUse" '
                    f'x1="0" y1="{-h:g}" x2="0" y2="{100 + h:g}">{st}</linearGradient>')
        return f"url(#{gid})"

    def text(self, s, x, y, cap, stroke=14, tracking=18, anchor="middle", paint="#c9a24b",
             opacity=1.0, extra=""):
        """Draws s with its cap line at y; x is the left, centre or right of the ink."""
        k = cap / 100.0
        width = text_width(s, stroke, tracking) * k
        if anchor == "middle":
            x0 = x - width / 2
        elif anchor == "end":
            x0 = x - width
        else:
            x0 = x
        clip = self.band_clip(stroke)
        parts = []
        pen = stroke / 2
        for c in s:
            w, d = GLYPHS[c]
            if d:
                parts.append(f'<path transform="translate({pen:g} 0)" d="{d}"/>')
            pen += advance(c, stroke, tracking)
        op = f' opacity="{opacity:g}"' if opacity != 1.0 else ""
        self.add(f'<g transform="translate({x0:.3f} {y:.3f}) scale({k:g})" clip-path="url(#{clip})"'
                 f' fill="none" stroke="{paint}" stroke-width="{stroke:g}" stroke-linejoin="miter"'
                 f' stroke-miterlimit="8" stroke-linecap="square"{op}{extra}>' + "".join(parts) + "</g>")
        return width

    def arc_text(self, s, cx, cy, r, cap, stroke=14, tracking=18, paint="#c9a24b", top=True):
        """Letters on a circle of radius r (their baseline), centred on the top of the circle
        (reading clockwise) or on the bottom (baseline outside, reading left to right)."""
        k = cap / 100.0
        clip = self.band_clip(stroke)
        # Arc length is measured on the letters' mid-height circle so spacing looks even.
        rm = r + cap / 2 if top else r - cap / 2
        total = text_width(s, stroke, tracking) * k
        ang = -total / rm / 2  # radians from the top (or bottom) centre
        out = []
        for c in s:
            w, d = GLYPHS[c]
            adv = advance(c, stroke, tracking) * k
            inked = (w + stroke) * k
            mid = ang + inked / 2 / rm
            if d:
                if top:
                    a = mid
                    px = cx + r * math.sin(a)
                    py = cy - r * math.cos(a)
                    rot = math.degrees(a)
                    # baseline point at (px, py): glyph centre-bottom there
                    out.append(f'<g transform="translate({px:.3f} {py:.3f}) rotate({rot:.3f}) '
                               f'scale({k:g}) translate({-(w + stroke) / 2 + stroke / 2:g} -100)" '
                               f'clip-path="url(#{clip})"><path d="{d}"/></g>')
                else:
                    a = -mid
                    px = cx - r * math.sin(a)
                    py = cy + r * math.cos(a)
                    rot = math.degrees(a)
                    out.append(f'<g transform="translate({px:.3f} {py:.3f}) rotate({rot:.3f}) '
                               f'scale({k:g}) translate({-(w + stroke) / 2 + stroke / 2:g} 0)" '
                               f'clip-path="url(#{clip})"><path d="{d}"/></g>')
            ang += adv / rm
        # The clip of each letter is in its own (rotated) space, so the paint has to be too.
        self.add(f'<g fill="none" stroke="{paint}" stroke-width="{stroke:g}" stroke-linejoin="miter" '
                 f'stroke-miterlimit="8" stroke-linecap="square">' + "".join(out) + "</g>")

    def svg(self, title):
        return (f'<?xml version="1.0" encoding="UTF-8"?>\n'
                f'<svg xmlns="http://www.w3.org/2000/svg" width="{self.w}" height="{self.h}" '
                f'viewBox="0 0 {self.w} {self.h}">\n<title>{title}</title>\n'
                f'<defs>\n' + "\n".join(self.defs) + "\n</defs>\n" + "\n".join(self.body) + "\n</svg>\n")


GOLD_TEXT = [(0, "#f3d690"), (0.45, "#d9ae57"), (1, "#a97524")]
RING = [(0, "#f6c15e"), (0.18, "#e5b054"), (0.55, "#cf9436"), (1, "#a97524")]


def plate(doc, w, h, radius, inset=4):
    """Dark rounded face with a gold gradient frame, shared by the product logo and badges."""
    doc.define('<linearGradient id="face" x1="0" y1="0" x2="0" y2="1">'
               '<stop offset="0" stop-color="#403e3a"/><stop offset="1" stop-color="#262421"/></linearGradient>')
    doc.define('<linearGradient id="frame" x1="0" y1="0" x2="1" y2="1">' +
               "".join(f'<stop offset="{o:g}" stop-color="{c}"/>' for o, c in RING) + '</linearGradient>')
    doc.define('<radialGradient id="sheen" cx="0.3" cy="0" r="0.9">'
               '<stop offset="0" stop-color="#ffffff" stop-opacity="0.09"/>'
               '<stop offset="1" stop-color="#ffffff" stop-opacity="0"/></radialGradient>')
    doc.add(f'<rect x="0" y="0" width="{w}" height="{h}" rx="{radius}" fill="url(#frame)"/>')
    r2 = radius - inset
    doc.add(f'<rect x="{inset}" y="{inset}" width="{w - 2 * inset}" height="{h - 2 * inset}" rx="{r2}" '
            f'fill="url(#face)"/>')
    doc.add(f'<rect x="{inset}" y="{inset}" width="{w - 2 * inset}" height="{h - 2 * inset}" rx="{r2}" '
            f'fill="url(#sheen)"/>')
    i2 = inset + 5
    doc.add(f'<rect x="{i2 + 0.5}" y="{i2 + 0.5}" width="{w - 2 * i2 - 1}" height="{h - 2 * i2 - 1}" '
            f'rx="{r2 - 5}" fill="none" stroke="#c9a24b" stroke-opacity="0.35" stroke-width="1"/>')


def medallion():
    S = 200
    c = S / 2
    d = Doc(S, S)
    d.define('<linearGradient id="ring" x1="0.15" y1="0.05" x2="0.85" y2="0.95">' +
             "".join(f'<stop offset="{o:g}" stop-color="{col}"/>' for o, col in RING) + '</linearGradient>')
    d.define('<radialGradient id="disc" cx="0.4" cy="0.32" r="0.75">'
             '<stop offset="0" stop-color="#403e3a"/><stop offset="1" stop-color="#262421"/></radialGradient>')
    d.define('<linearGradient id="bevel" x1="0" y1="0" x2="0" y2="1">'
             '<stop offset="0" stop-color="#000000" stop-opacity="0.55"/>'
             '<stop offset="1" stop-color="#ffe3a0" stop-opacity="0.35"/></linearGradient>')
    R_OUT, R_IN = 99.5, 82
    d.add(f'<circle cx="{c}" cy="{c}" r="{R_OUT}" fill="url(#ring)"/>')
    # fine knurling on the ring, like the edge of a machined knob
    ticks = []
    for i in range(72):
        a = 2 * math.pi * i / 72
        r1, r2 = R_IN + 4.5, R_OUT - 3.5
        ticks.append(f"M{c + r1 * math.sin(a):.2f} {c - r1 * math.cos(a):.2f}"
                     f"L{c + r2 * math.sin(a):.2f} {c - r2 * math.cos(a):.2f}")
    d.add(f'<path d="{"".join(ticks)}" stroke="#6b4a14" stroke-opacity="0.28" stroke-width="1.4"/>')
    d.add(f'<circle cx="{c}" cy="{c}" r="{R_OUT - 0.8}" fill="none" stroke="#fff0c4" stroke-opacity="0.55" stroke-width="1.2"/>')
    d.add(f'<circle cx="{c}" cy="{c}" r="{R_IN + 1.2}" fill="none" stroke="url(#bevel)" stroke-width="2.4"/>')
    d.add(f'<circle cx="{c}" cy="{c}" r="{R_IN}" fill="url(#disc)"/>')
    d.add(f'<circle cx="{c}" cy="{c}" r="{R_IN - 7}" fill="none" stroke="#c9a24b" stroke-opacity="0.55" stroke-width="1.2"/>')
    paint = d.gold_text_paint(20, GOLD_TEXT)
    d.arc_text("ORVELLA", c, c, 47, 23, stroke=20, tracking=12, paint=paint, top=True)
    # centre emblem: one cycle of a wave crossing a rule
    wy = c + 12
    d.add(f'<path d="M{c - 44} {wy}H{c - 25}M{c + 25} {wy}H{c + 44}" stroke="#c9a24b" stroke-opacity="0.7" '
          f'stroke-width="2" stroke-linecap="round"/>')
    d.add(f'<path d="M{c - 24} {wy}C{c - 15} {wy - 26} {c - 9} {wy - 26} {c} {wy}S{c + 15} {wy + 26} {c + 24} {wy}" '
          f'fill="none" stroke="url(#ring)" stroke-width="4.5" stroke-linecap="round"/>')
    # bottom: a short gold arc broken by the green signal light
    rb = R_IN - 18
    def pt(deg, r):
        a = math.radians(deg)
        return f"{c + r * math.sin(a):.2f} {c - r * math.cos(a):.2f}"
    for a0, a1 in ((140, 172), (188, 220)):
        d.add(f'<path d="M{pt(a0, rb)}A{rb} {rb} 0 0 1 {pt(a1, rb)}" fill="none" stroke="#c9a24b" '
              f'stroke-opacity="0.7" stroke-width="2" stroke-linecap="round"/>')
    d.add(f'<circle cx="{c}" cy="{c + rb}" r="7" fill="#35d98a" fill-opacity="0.16"/>')
    d.add(f'<circle cx="{c}" cy="{c + rb}" r="3.6" fill="#35d98a"/>')
    return d.svg("ORVELLA")


def product_logo():
    W, H = 320, 200
    d = Doc(W, H)
    plate(d, W, H, 21)
    cx = W / 2
    d.text("ZQ-7", cx, 30, 58, stroke=22, tracking=14, paint=d.gold_text_paint(22, GOLD_TEXT))
    # rule with the green signal light in its middle
    ry = 105
    d.add(f'<path d="M{cx - 112} {ry}H{cx - 12}M{cx + 12} {ry}H{cx + 112}" stroke="#c9a24b" stroke-opacity="0.55" '
          f'stroke-width="1.5" stroke-linecap="round"/>')
    d.add(f'<circle cx="{cx}" cy="{ry}" r="6" fill="#35d98a" fill-opacity="0.16"/>')
    d.add(f'<circle cx="{cx}" cy="{ry}" r="3" fill="#35d98a"/>')
    d.text("VALDRIX", cx, 119, 22, stroke=17, tracking=52, paint="#efe7d6")
    d.text("VIRTUAL PLUGIN RACK", cx, 156, 11, stroke=18, tracking=44, paint="#9a917e")
    return d.svg("ZQ-7 VALDRIX")


def badge(model, label, motif, title):
    W, H = 400, 250
    d = Doc(W, H)
    plate(d, W, H, 21, inset=5)
    cx = W / 2
    motif(d, W)
    d.text(model, cx, 110, 72, stroke=22, tracking=14, paint=d.gold_text_paint(22, GOLD_TEXT))
    d.text(label, cx, 199, 17, stroke=17, tracking=34, paint="#e2d8c3")
    return d.svg(title)


def wave(x0, x1, y, onset, amp, period, decay):
    """A flat line that breaks into a decaying oscillation at `onset`."""
    pts = []
    x = x0
    while x <= x1 + 1e-6:
        t = x - onset
        v = 0.0 if t < 0 else -amp * math.sin(2 * math.pi * t / period) * math.exp(-t / decay) * min(1.0, t / (period * 0.35))
        pts.append(f"{x:.1f} {y + v:.2f}")
        x += 1.0
    return "M" + "L".join(pts)


def pd9_motif(d, W):
    onset = 150
    d.add(f'<path d="{wave(46, W - 46, 46, onset, 15, 26, 70)}" fill="none" stroke="#e5b054" stroke-width="2.6" '
          f'stroke-linejoin="round" stroke-linecap="round"/>')
    d.add(f'<path d="{wave(46, W - 46, 80, onset, 12, 26, 62)}" fill="none" stroke="#35d98a" stroke-width="2.6" '
          f'stroke-linejoin="round" stroke-linecap="round"/>')
    # the alignment marker through both onsets
    d.add(f'<path d="M{onset} 24V100" stroke="#f6f3ec" stroke-opacity="0.55" stroke-width="1.4" stroke-dasharray="3 3"/>')
    d.add(f'<path d="M{onset - 5} 20H{onset + 5}L{onset} 27Z" fill="#f6f3ec" fill-opacity="0.8"/>')


def jw8_motif(d, W):
    x0, x1, y0 = 46, W - 46, 40
    n = 8
    first = 88
    step = (x1 - 30 - first) / (n - 1)
    # faint grid
    grid = "".join(f"M{first + k * step:.1f} 28V98" for k in range(n))
    d.add(f'<path d="{grid}" stroke="#c9a24b" stroke-opacity="0.14" stroke-width="1"/>')
    path = [f"M{x0} {y0}"]
    for k in range(n):
        x = first + k * step
        depth = 50 - 4 * k
        w = 11
        path.append(f"L{x - w:.1f} {y0}C{x - w / 2.5:.1f} {y0} {x - 1.6:.1f} {y0 + depth:.1f} {x:.1f} {y0 + depth:.1f}"
                    f"C{x + 1.6:.1f} {y0 + depth:.1f} {x + w / 2.5:.1f} {y0} {x + w:.1f} {y0}")
    path.append(f"L{x1} {y0}")
    dd = "".join(path)
    d.add(f'<path d="{dd}" fill="none" stroke="#35d98a" stroke-opacity="0.22" stroke-width="7" stroke-linejoin="round" stroke-linecap="round"/>')
    d.add(f'<path d="{dd}" fill="none" stroke="#35d98a" stroke-width="2.4" stroke-linejoin="round" stroke-linecap="round"/>')
    d.add(f'<circle cx="{x0}" cy="{y0}" r="3" fill="#e5b054"/><circle cx="{x1}" cy="{y0}" r="3" fill="#e5b054"/>')


def main(root):
    files = {
        "rack/web/logos/logo_qv.svg": medallion(),
        "rack/web/logos/logo_zq7.svg": product_logo(),
        "units/pd9/web/logo_pd9.svg": badge("PD-9", "LATENCY MATCHER", pd9_motif, "PD-9 LATENCY MATCHER"),
        "units/jw8/web/logo_jw8.svg": badge("JW-8", "HARMONIC NOTCH", jw8_motif, "JW-8 HARMONIC NOTCH"),
    }
    for rel, text in files.items():
        with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
