#!/usr/bin/env python3
"""Zips a folder the same way every time: make_zip.py OUT.zip BASE FOLDER

Entries sorted by name, each with the time SOURCE_DATE_EPOCH names (UTC) and one mode, no
extra fields, and names in UTF-8 with the flag that says so: Windows' own unzip then shows a
Chinese file name as it is, not in the reader's legacy code page.
"""

import os
import sys
import time
import zipfile

out, base, folder = sys.argv[1:4]
stamp = time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"]))[:6]
if stamp[0] < 1980:
    sys.exit("make_zip: SOURCE_DATE_EPOCH before 1980 cannot be a zip time")
paths = []
for top, dirs, files in os.walk(os.path.join(base, folder)):
    for f in files:
        paths.append(os.path.relpath(os.path.join(top, f), base).replace(os.sep, "/"))
with zipfile.ZipFile(out + ".part", "w") as z:
    for name in sorted(paths):
        info = zipfile.ZipInfo(name, date_time=stamp)
        info.create_system = 3  # Unix, so that the mode below reads the same everywhere
        info.external_attr = 0o100644 << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        with open(os.path.join(base, name), "rb") as f:
            z.writestr(info, f.read(), compresslevel=9)
os.replace(out + ".part", out)
