# The reference for text from outside put on a terminal: Python's UTF-8 codec with
# errors="replace", then every C0 and C1 control, DEL and U+FFFD as "?". Writes every single
# byte, every pair whose first byte is 0x80..0xFF, every three bytes whose first is 0xE0..0xEF
# or 0xF0..0xF4 followed by the edges of the continuation range, and a few escapes:
#   python3 printable_reference.py OUT.json
# as a JSON list of [hex bytes, printable text].
import json
import sys

edges = [0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF]
cases = [bytes([b]) for b in range(256)]
cases += [bytes([lead, trail]) for lead in range(0x80, 0x100) for trail in range(256)]
cases += [bytes([lead, a, b]) for lead in range(0xE0, 0xF5) for a in edges for b in edges]
cases += [bytes([lead, a, 0x80, b]) for lead in range(0xF0, 0xF5) for a in edges for b in edges]
cases += [b"\x1b[2J", b"\x1b]0;title\x07", b"\xc2\x9b31m", b"\x9b31m", b"a\nb\rc\td",
          "下载到微信二维码 \u202e".encode(), b"\xef\xbf\xbd", b"\xf0\x9f\x98\x80"]


def printable(data):
    text = data.decode("utf-8", errors="replace")
    return "".join("?" if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F or c == "\ufffd" else c
                   for c in text)


with open(sys.argv[1], "w", encoding="ascii") as out:
    json.dump([[c.hex(), printable(c)] for c in cases], out, ensure_ascii=True)
