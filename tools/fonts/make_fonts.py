#!/usr/bin/env python3
"""Builds the eight Montserrat WOFF2 files the pages embed.

Each weight (400, 500, 600, 700) becomes two files: a base one for Latin-1 with
General Punctuation and an extended one for Latin Extended-A/-B and Latin
Extended Additional. The published subsets split those ranges differently
(Vietnamese letters sit in a third file), so the published latin, latin-ext
and vietnamese subsets of each weight are merged first and then cut to our
two ranges.

    make_fonts.py FONTSOURCE_FILES_DIR OUT_DIR

Needs python3-fonttools and python3-brotli (Debian). The outputs are committed;
run tools/fonts/make-fonts.sh only to rebuild them.
"""
import os
import sys
import tempfile

from fontTools import subset
from fontTools.merge import Merger, Options
from fontTools.ttLib import TTFont

BASE = [(0x0000, 0x00FF), (0x2000, 0x206F)]
EXTENDED = [(0x0100, 0x024F), (0x1E00, 0x1EFF)]


def codepoints(ranges):
    return [u for lo, hi in ranges for u in range(lo, hi + 1)]


def main(src, out):
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for weight in (400, 500, 600, 700):
            parts = []
            for subset_name in ("latin", "latin-ext", "vietnamese"):
                font = TTFont(os.path.join(src, f"montserrat-{subset_name}-{weight}-normal.woff2"))
                font.flavor = None
                path = os.path.join(tmp, f"{subset_name}-{weight}.ttf")
                font.save(path)
                parts.append(path)
            merged = os.path.join(tmp, f"all-{weight}.ttf")
            Merger(options=Options(drop_tables=["vhea", "vmtx"])).merge(parts).save(merged)

            for suffix, ranges in (("", BASE), ("e", EXTENDED)):
                opts = subset.Options()
                opts.flavor = "woff2"
                opts.layout_features = ["*"]
                opts.name_IDs = ["*"]
                opts.notdef_outline = True
                font = TTFont(merged)
                subsetter = subset.Subsetter(opts)
                subsetter.populate(unicodes=codepoints(ranges))
                subsetter.subset(font)
                font.flavor = "woff2"
                font.save(os.path.join(out, f"mont_{weight}{suffix}.woff2"))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
