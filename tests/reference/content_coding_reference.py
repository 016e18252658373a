# The reference for content codings: Debian's python3-urllib3 (the HTTP client under Python's
# requests), reading whole bodies as its HTTPResponse does. Writes one case for each
# content-coding row of tst_http and tst_page_answers, under the same name:
#   /usr/bin/python3 content_coding_reference.py OUT.json
# as JSON: urllib3's version, and a list of cases, each with the Content-Encoding lines sent,
# the one value the client hands on (the lines joined by ", "), the body in hex, and what
# urllib3 reads: the decoded body's size and SHA-256, or its error.
import hashlib
import io
import json
import sys
import zlib

import urllib3
from urllib3._collections import HTTPHeaderDict
from urllib3.exceptions import DecodeError

if not urllib3.__file__.startswith("/usr/lib/python3/dist-packages/"):
    sys.exit("not Debian's python3-urllib3: " + urllib3.__file__)


def compress(data, wbits):
    # As tests/support/compression.cpp: zlib's deflate at its fastest.
    c = zlib.compressobj(1, zlib.DEFLATED, wbits, 8, zlib.Z_DEFAULT_STRATEGY)
    return c.compress(data) + c.flush()


def wrong_check(member):
    # A gzip member whose CRC does not match what it holds.
    return member[:-8] + bytes([member[-8] ^ 0xFF]) + member[-7:]


page = "<html>页面</html>".encode() + b"".join(b"%d " % (i * 7919 % 10007) for i in range(2000))
second = "第二个成员".encode() + b"y" * 3000
gz = compress(page, 31)
gz2 = compress(second, 31)
zeros = bytes(20 * 1024 * 1024)

cases = [
    ("no coding", [], page),
    ("identity", ["identity"], page),
    ("none", ["none"], page),
    ("gzip", ["gzip"], gz),
    ("x-gzip, any case", ["X-GZip"], gz),
    ("deflate, zlib-wrapped", ["deflate"], compress(page, 15)),
    ("deflate, raw", ["deflate"], compress(page, -15)),
    ("deflate, then trailing bytes", ["deflate"], compress(page, 15) + b"\r\n"),
    ("gzip twice", ["gzip, gzip"], compress(gz, 31)),
    ("gzip twice, two header lines", ["gzip", "gzip"], compress(gz, 31)),
    ("gzip without its trailer", ["gzip"], gz[:-8]),
    ("cut short", ["gzip"], gz[: len(gz) // 2]),
    ("empty body, any label", ["br, gzip"], b""),
    ("gzip, Content-Length: 0", ["gzip"], b""),
    ("two gzip members", ["gzip"], gz + gz2),
    ("gzip members with zeros between and after", ["gzip"], gz + bytes(5) + gz2 + bytes(3)),
    ("gzip, then zeros", ["gzip"], gz + bytes(3)),
    ("second member broken", ["gzip"], gz + wrong_check(gz2)),
    ("second member cut short", ["gzip"], gz + gz2[: len(gz2) // 2]),
    ("gzip, then trailing bytes", ["gzip"], gz + b"garbage"),
    ("gzip, then a line break", ["gzip"], gz + b"\r\n"),
    ("gzip, then a comment", ["gzip"], gz + b"<!-- cache -->"),
    ("two members, then trailing bytes", ["gzip"], gz + gz2 + b"\n"),
    ("first member broken", ["gzip"], wrong_check(gz)),
    ("first member broken, then a whole one", ["gzip"], wrong_check(gz) + gz2),
    ("not gzip", ["gzip"], page),
    ("unknown coding", ["compress"], page),
    ("br", ["br"], page),
    ("bomb", ["gzip"], compress(bytes(40 * 1024 * 1024), 31)),
    ("bomb in two members", ["gzip"], compress(zeros, 31) + compress(zeros, 31)),
]


def urllib3_reads(lines, body):
    headers = HTTPHeaderDict()
    for line in lines:
        headers.add("Content-Encoding", line)
    response = urllib3.HTTPResponse(body=io.BytesIO(body), headers=headers, status=200,
                                    preload_content=False, decode_content=True)
    try:
        data = response.read()
    except DecodeError as e:
        return {"ok": False, "error": str(e)}
    return {"ok": True, "size": len(data), "sha256": hashlib.sha256(data).hexdigest()}


out = []
for name, lines, body in cases:
    case = {"name": name, "lines": lines, "encoding": ", ".join(lines), "body": body.hex()}
    case.update(urllib3_reads(lines, body))
    out.append(case)
with open(sys.argv[1], "w", encoding="ascii") as f:
    json.dump({"urllib3": urllib3.__version__, "cases": out}, f, ensure_ascii=True, indent=0)
