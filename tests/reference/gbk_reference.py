# The reference for pages in GBK: Python's gbk codec, with errors="replace". Writes every
# single byte and every pair whose first byte is 0x80..0xFF, each with what it decodes to:
#   python3 gbk_reference.py OUT.json
# as a JSON list of [hex bytes, decoded text].
import json
import sys

cases = [bytes([b]) for b in range(256)]
cases += [bytes([lead, trail]) for lead in range(0x80, 0x100) for trail in range(256)]
with open(sys.argv[1], "w", encoding="ascii") as out:
    json.dump([[c.hex(), c.decode("gbk", errors="replace")] for c in cases], out,
              ensure_ascii=True)
