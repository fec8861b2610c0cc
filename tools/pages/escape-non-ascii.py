#!/usr/bin/env python3
"""Rewrites a page so that its bytes are plain ASCII.

The Linux web view decodes pages from the embedded provider as windows-1252
whatever their <meta charset> says, so every character beyond ASCII in a page
is written as an escape: a character reference in markup, a CSS escape in
<style>, a \\u escape in <script>. Texts that arrive as event payloads are not
affected (they travel as JSON).

    escape-non-ascii.py PAGE.html [...]
"""
import re
import sys


def escape_markup(text):
    return "".join(c if ord(c) < 128 else f"&#x{ord(c):X};" for c in text)


def escape_css(text):
    return "".join(c if ord(c) < 128 else f"\\{ord(c):06X}" for c in text)


def escape_script(text):
    out = []
    for c in text:
        code = ord(c)
        if code < 128:
            out.append(c)
        elif code <= 0xFFFF:
            out.append(f"\\u{code:04X}")
        else:
            out.append(f"\\u{{{code:X}}}")
    return "".join(out)


def convert(page):
    parts = []
    pos = 0
    for m in re.finditer(r"(<style\b[^>]*>)(.*?)(</style>)|(<script\b[^>]*>)(.*?)(</script>)", page, re.S):
        parts.append(escape_markup(page[pos:m.start()]))
        if m.group(1):
            parts.append(m.group(1) + escape_css(m.group(2)) + m.group(3))
        else:
            parts.append(m.group(4) + escape_script(m.group(5)) + m.group(6))
        pos = m.end()
    parts.append(escape_markup(page[pos:]))
    return "".join(parts)


if __name__ == "__main__":
    for path in sys.argv[1:]:
        with open(path, encoding="utf-8") as f:
            page = f.read()
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(convert(page))
