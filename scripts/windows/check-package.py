#!/usr/bin/python3
"""Checks a packed Windows zip as a distributor would:

    check-package.py ZIP SCHEMA_DIR

- the program's licence, the notices, the sources note and the reader's note are there, the
  reader's note in UTF-8 with a byte-order mark;
- sbom.cdx.json is valid CycloneDX 1.5 (the schema files of SCHEMA_DIR) and the same as the
  copy beside the zip; every .exe and .dll of the zip is named by exactly one file component,
  with its SHA-256; every component has its licence texts in the zip and its notice;
- the entries are sorted, all of one time, names beyond ASCII marked as UTF-8, and SHA256SUMS
  beside the zip holds the sums of the zip, the sources archive and the SBOM;
- every DLL of the zip is one that an image of it imports, or a plugin Qt loads for the
  window (platforms/, styles/); every library linked statically into the picture worker is a
  component said to be compiled into it, and zbar's notice says how to link it again.
"""

import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import zipfile

import jsonschema

failures = []

# Linked into the picture worker, which loads nothing but system DLLs.
WORKER = "lumotra-picture-worker.exe"
STATIC_IN_WORKER = {"zlib", "libpng", "libjpeg-turbo", "giflib", "libwebp", "zbar", "stb",
                    "gcc-mingw-w64-runtime", "winpthreads"}
# Plugin folders whose DLLs Qt loads by itself, for the window.
QT_PLUGINS = ("platforms/", "styles/")


def imported_dlls(files, images):
    """The DLL names, lower-cased, that the images import, as the mingw objdump reads them."""
    names = set()
    with tempfile.TemporaryDirectory() as scratch:
        for i, image in enumerate(images):
            path = os.path.join(scratch, f"{i}.bin")
            with open(path, "wb") as f:
                f.write(files[image])
            dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", path], check=True,
                                  capture_output=True, text=True).stdout
            names |= {m.lower() for m in re.findall(r"DLL Name: (\S+)", dump)}
    return names


def fail(message):
    failures.append(message)
    print(f"!! package: {message}", file=sys.stderr)


def main():
    zip_path, schema_dir = sys.argv[1], sys.argv[2]
    build = os.path.dirname(os.path.abspath(zip_path))
    name = os.path.basename(zip_path)[:-len(".zip")]
    z = zipfile.ZipFile(zip_path)
    entries = z.infolist()
    names = [e.filename for e in entries]
    if names != sorted(names):
        fail("the entries are not sorted by name")
    if len({e.date_time for e in entries}) != 1:
        fail("the entries carry more than one time")
    for e in entries:
        if not e.filename.isascii() and not e.flag_bits & 0x800:
            fail(f"{e.filename} is not marked as a UTF-8 name")
    if any(not n.startswith(name + "/") for n in names):
        fail(f"an entry lies outside the folder {name}/")
    files = {n[len(name) + 1:]: z.read(n) for n in names if not n.endswith("/")}

    for required in ["lumotra.exe", "lumotra-picture-worker.exe", "LICENSE.txt",
                     "THIRD-PARTY-NOTICES.txt", "SOURCE.txt", "使用说明.txt", "sbom.cdx.json"]:
        if required not in files:
            fail(f"the zip holds no {required}")
    if failures:
        return
    note = files["使用说明.txt"]
    if not note.startswith(b"\xef\xbb\xbf"):
        fail("使用说明.txt has no UTF-8 byte-order mark")
    text = note[3:].decode("utf-8")
    for needed in ["1809", "Windows 11", "解除锁定", "更多信息", "仍要运行", "certutil -hashfile",
                   "img_ewm", "关闭窗口"]:
        if needed not in text:
            fail(f"使用说明.txt does not mention {needed}")
    if "MIT License" not in files["LICENSE.txt"].decode("utf-8"):
        fail("LICENSE.txt is not the MIT licence")
    source_note = files["SOURCE.txt"].decode("utf-8")
    if f"{name}-sources.tar.xz" not in source_note or "three years" not in source_note \
            or "三年" not in source_note:
        fail("SOURCE.txt does not name the sources archive and the three-year offer")

    bom = json.loads(files["sbom.cdx.json"])
    beside = os.path.join(build, f"{name}.sbom.cdx.json")
    if not os.path.exists(beside) or open(beside, "rb").read() != files["sbom.cdx.json"]:
        fail("the SBOM beside the zip is not the one inside it")
    # The schema files refer to each other by their file names, relative to their $id: every
    # one is found in the store, so nothing is fetched.
    store = {}
    for f in os.listdir(schema_dir):
        if f.endswith(".schema.json"):
            s = json.load(open(os.path.join(schema_dir, f), encoding="utf-8"))
            store[s["$id"]] = s
            store["http://cyclonedx.org/schema/" + f] = s
    schema = store["http://cyclonedx.org/schema/bom-1.5.schema.json"]
    resolver = jsonschema.RefResolver.from_schema(schema, store=store)
    validator = jsonschema.validators.validator_for(schema)(schema, resolver=resolver)
    for error in validator.iter_errors(bom):
        fail(f"SBOM: {'/'.join(map(str, error.absolute_path))}: {error.message[:200]}")
    if bom.get("specVersion") != "1.5":
        fail("the SBOM is not CycloneDX 1.5")

    named = {}
    notices = files["THIRD-PARTY-NOTICES.txt"].decode("utf-8")
    for c in bom.get("components", []):
        for key in ("name", "version", "supplier", "licenses", "purl"):
            if key not in c:
                fail(f"component {c.get('name')} has no {key}")
        texts = [f for f in files if f.startswith(f"licenses/{c['name']}/")]
        if not texts:
            fail(f"component {c['name']} has no licence text under licenses/{c['name']}/")
        if f"{c['name']} {c['version']}\r\n" not in notices:
            fail(f"THIRD-PARTY-NOTICES.txt has no notice of {c['name']} {c['version']}")
        for f in c.get("components", []):
            if f.get("type") == "file":
                named.setdefault(f["name"], []).append(
                    (c["name"], {h["alg"]: h["content"] for h in f.get("hashes", [])}))
        properties = {p["name"]: p["value"] for p in c.get("properties", [])}
        for p in c.get("properties", []):
            if p["name"] == "lumotra:compiled-into" and p["value"] not in files:
                fail(f"{c['name']} is said to be in {p['value']}, which the zip lacks")
        if c.get("purl", "").startswith("pkg:generic/") and c["name"] != "lumotra" \
                and not properties.get("lumotra:site-bytes"):
            fail(f"{c['name']}, a copy inside another component, says nothing of site bytes")
    # The IJG licence: the documentation of a binary states the IJG's part in it.
    if "This software is based in part on the work of the Independent JPEG Group." \
            not in notices:
        fail("THIRD-PARTY-NOTICES.txt does not state the Independent JPEG Group's part")
    # The copies inside Qt that read site bytes are replaced by Debian's libraries.
    for replaced in ("harfbuzz-ng", "libwebp"):
        if any(c["name"] == replaced and c.get("purl", "").startswith("pkg:generic/")
               for c in bom["components"]):
            fail(f"Qt's own copy of {replaced} is in the package")
    refs = {c["bom-ref"] for c in bom["components"]} | {"package"}
    for d in bom.get("dependencies", []):
        for r in [d["ref"]] + d.get("dependsOn", []):
            if r not in refs:
                fail(f"the dependencies name {r}, which no component is")
    images = [f for f in files if re.search(r"\.(exe|dll)$", f, re.IGNORECASE)]
    for image in images:
        owners = named.get(image, [])
        if len(owners) != 1:
            fail(f"{image} is named by {len(owners)} components, not one")
            continue
        digest = hashlib.sha256(files[image]).hexdigest()
        if owners[0][1].get("SHA-256") != digest:
            fail(f"{image}: the SBOM's SHA-256 is not the file's")
    for f in named:
        if f not in files:
            fail(f"the SBOM names {f}, which the zip lacks")
    # What nothing loads has no place in the zip.
    imported = imported_dlls(files, images)
    for image in images:
        if image.lower().endswith(".dll") and not image.startswith(QT_PLUGINS) \
                and ("/" in image or image.lower() not in imported):
            fail(f"{image} is in the zip, but no image of it imports it")
    into_worker = {c["name"] for c in bom["components"]
                   if {"name": "lumotra:compiled-into", "value": WORKER} in c.get("properties", [])}
    for name in sorted(STATIC_IN_WORKER - into_worker):
        fail(f"the SBOM does not say that {name} is linked into {WORKER}")
    zbar = notices.split("\r\nzbar ", 1)[-1].split("\r\n\r\n", 1)[0]
    if "Relinking:" not in zbar or "scripts/windows/build.sh" not in zbar:
        fail("zbar's notice does not say how to link the worker with a changed zbar")

    sums_path = os.path.join(build, "SHA256SUMS")
    if not os.path.exists(sums_path):
        fail("no SHA256SUMS beside the zip")
    else:
        listed = dict(reversed(line.split(None, 1)) for line in
                      open(sums_path, encoding="utf-8").read().splitlines())
        for f in (f"{name}.zip", f"{name}-sources.tar.xz", f"{name}.sbom.cdx.json"):
            path = os.path.join(build, f)
            if f not in listed or not os.path.exists(path):
                fail(f"SHA256SUMS does not list {f}, or it is missing")
            elif hashlib.sha256(open(path, "rb").read()).hexdigest() != listed[f]:
                fail(f"SHA256SUMS has the wrong sum of {f}")
    print(f"== package: {len(images)} images, {len(bom['components'])} components, "
          f"{len(files)} files")


main()
sys.exit(1 if failures else 0)
