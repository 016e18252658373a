# The reference for the iconv zbar converts QR text with: GNU iconv, the program of the build
# machine's C library. For each charset as zbar names it, groups of inputs and what GNU iconv
# makes of each:
#   python3 iconv_reference.py ICONV OUT.json
# as a JSON list of {"charset", "group", "cases": [[hex in, result]]}. A result is the UTF-8
# written, in hex, and for a failure "|EILSEQ@N" after it (N bytes of input converted before
# the sequence it rejects) or "|EINVAL" (the input ends inside a character).
# Shift JIS and Big5 groups also carry "windows": the results of GNU iconv's CP932 or CP950,
# the code pages Windows reads them with, to check the differences the suite expects there.
import json
import os
import re
import subprocess
import sys

ICONV = sys.argv[1]
ENV = dict(os.environ, LC_ALL="C")


def convert(charset, data):
    """GNU iconv's UTF-8 for data: (output, None), or (output so far, error, position)."""
    run = subprocess.run([ICONV, "-f", charset, "-t", "UTF-8"], input=data,
                         capture_output=True, env=ENV, check=False)
    if run.returncode == 0:
        return run.stdout, None, None
    message = run.stderr.decode("ascii", "replace")
    at = re.search(r"illegal input sequence at position (\d+)", message)
    if at:
        return run.stdout, "EILSEQ", int(at.group(1))
    if "incomplete character" in message:
        return run.stdout, "EINVAL", None
    sys.exit(f"iconv -f {charset}: unexpected failure on {data.hex()}: {message}")


def result(charset, data):
    out, error, position = convert(charset, data)
    if error == "EILSEQ":
        return f"{out.hex()}|EILSEQ@{position}"
    return out.hex() + (f"|{error}" if error else "")


def every_byte(charset):
    """Each byte alone, with one run of iconv per stretch of bytes it accepts: each byte of
    these charsets is one character, so the output splits into one character per byte."""
    results = {}
    start = 0
    while start < 256:
        out, error, position = convert(charset, bytes(range(start, 256)))
        chars = out.decode("utf-8")
        end = start + len(chars)
        if error == "EILSEQ":
            if start + position != end:
                sys.exit(f"{charset}: {len(chars)} characters before position {position}")
        elif error or end != 256:
            sys.exit(f"{charset}: bytes {start:02x}..ff do not convert one to one")
        for i, ch in enumerate(chars):
            results[start + i] = ch.encode("utf-8").hex()
        if error:
            results[end] = "|EILSEQ@0"
        start = end + 1
    return [[bytes([b]).hex(), results[b]] for b in range(256)]


def group(charset, name, inputs, windows=None):
    g = {"charset": charset, "group": name, "cases": [[i.hex(), result(charset, i)] for i in inputs]}
    if windows:
        g["windows"] = [result(windows, i) for i in inputs]
    return g


def utf8(*texts):
    return [t.encode("utf-8") for t in texts]


groups = []

groups.append(group("UTF-8", "valid text", utf8(
    "", "plain ASCII", "\x00\x7f", "Grüße, €5", "二维码 QR", "かな カナ", "\ufeffBOM first",
    "\U0001F600 and \U00010348", "\ufffd\uffff\ufffe", "\u07ff\u0800\uffef\U0010ffff")))
# Private use is valid UTF-8: a code may carry it, and it must not send zbar to SJIS.
groups.append(group("UTF-8", "private use", utf8(
    "\ue000", "\uf8ff", "icon \ue123 text", "\U000f0000\U0010fffd")))
groups.append(group("UTF-8", "invalid sequences", [
    b"\x80", b"a\xbfb", b"\xc0\xaf", b"\xc1\xbf", b"\xe0\x80\xaf", b"\xf0\x80\x80\xaf",
    b"\xed\xa0\x80", b"\xed\xbf\xbf", b"\xf4\x90\x80\x80", b"\xf5\x80\x80\x80", b"\xfe", b"\xff",
    b"\xe4\x41", b"a\xe4\xb8b", b"\xc3\xa9\xc3("]))
# A character cut short by the end of the input.
groups.append(group("UTF-8", "cut short", [b"\xc3", b"a\xe4\xb8", b"\xf0\x9f\x98", b"\xed\x9f"]))

for part in list(range(1, 12)) + list(range(13, 17)):
    name = f"ISO8859-{part}"
    groups.append({"charset": name, "group": "every byte", "cases": every_byte(name)})
groups.append({"charset": "CP437", "group": "every byte", "cases": every_byte("CP437")})
# Many characters in one call: every byte each charset accepts, in a row.
for g in [g for g in groups if g["group"] == "every byte"]:
    accepted = bytes(int(i, 16) for i, out in g["cases"] if "|" not in out)
    groups.append(group(g["charset"], "every accepted byte at once", [accepted]))

# Shift JIS as zbar asks for it. JIS X 0201 and 0208 text, then what code page 932 reads
# otherwise: 0x5C and 0x7E, its NEC and IBM extensions and its other mappings of a few JIS
# characters, then bytes neither accepts.
sjis = lambda *texts: [t.encode("shift_jis") for t in texts]
groups.append(group("SJIS", "valid text", sjis(
    "QR code 123", "ｶﾀｶﾅ ｰ｡", "ひらがな", "カタカナ", "漢字と日本語",
    "ＡＢＣ１２３", "〒東京都") + [b"\x98\x9f\xea\xa4"], windows="CP932"))
groups.append(group("SJIS", "code page 932 differences", [
    b"\x5c", b"\x7e", b"http://a.jp/~x\\y",
    b"\x81\x5f", b"\x81\x60", b"\x81\x61", b"\x81\x7c", b"\x81\x91", b"\x81\x92", b"\x81\xca",
    b"\x87\x40", b"\xed\x40", b"\xfa\x40"],
    windows="CP932"))
groups.append(group("SJIS", "invalid sequences", [
    b"\x80", b"\xa0", b"\xfd", b"\xfe", b"\xff", b"\x81\x20", b"\x81\x7f", b"\x81\xfd",
    b"ab\x82\x0d", b"\x85\x40", b"\xeb\x40", b"\xf0\x40", b"\xf9\xfc"], windows="CP932"))
groups.append(group("SJIS", "cut short", [b"\x81", b"ab\xe0"], windows="CP932"))

# Big5 as zbar asks for it, then the characters Big5 tables are known to read differently
# (the euro, the ETEN extensions, a few symbols); then bytes neither accepts.
big5 = lambda *texts: [t.encode("big5") for t in texts]
groups.append(group("BIG-5", "valid text", big5(
    "QR code 123", "繁體中文", "臺灣 香港", "，。！？", "ㄅㄆㄇㄈ", "ＡＢＣ１２３") + [b"\x80"],
    windows="CP950"))
groups.append(group("BIG-5", "extensions and symbols", [
    b"\xa1\x45", b"\xa1\x4e", b"\xa1\xc3", b"\xa1\xc5", b"\xa1\xe3", b"\xa1\xfe", b"\xa2\x40",
    b"\xa2\xcc", b"\xa2\xce", b"\xa3\xe1", b"\xc6\xa1", b"\xc8\x7e", b"\xf9\xd6", b"\xf9\xfe"],
    windows="CP950"))
groups.append(group("BIG-5", "invalid sequences", [
    b"\xff", b"\xa1\x20", b"\xa1\x7f", b"\xa1\xff", b"ab\xa4\x0d", b"\x81\x40", b"\xfa\x40",
    b"\xfe\xfe"], windows="CP950"))
groups.append(group("BIG-5", "cut short", [b"\xa4", b"ab\xf9"], windows="CP950"))

with open(sys.argv[2], "w", encoding="ascii") as out:
    json.dump(groups, out, ensure_ascii=True, indent=0)
