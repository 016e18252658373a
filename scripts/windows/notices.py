#!/usr/bin/env python3
"""Writes what a Windows package must carry about what it bundles, from the sources the build
used: THIRD-PARTY-NOTICES.txt, licenses/<component>/ and sbom.cdx.json (CycloneDX 1.5).

    notices.py STAGE --work DIR --sources DIR --version V --epoch SECONDS --root DIR
               [--tests IMAGES]

STAGE is the package folder, already holding every file it ships. With --tests it is the test
zip's, whose programs, DLLs and plugins lie in its folder IMAGES, and which also bundles what
only the tests link. Each Debian source package
is read where the dependency build unpacked it (unpacked afresh from its .dsc when that folder
is gone); the mingw runtime and Qt's translations come from this machine's Debian packages.
"""

import argparse
import datetime
import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse
import uuid

QT_LICENCE = "LGPL-3.0-only OR GPL-2.0-only OR GPL-3.0-only"
QT_LICENCE_FILES = ["LICENSES/LGPL-3.0-only.txt", "LICENSES/GPL-2.0-only.txt",
                    "LICENSES/GPL-3.0-only.txt", "LICENSES/Qt-GPL-exception-1.0.txt"]

# The libraries built from Debian source packages: the files of the package that hold each,
# its SPDX licence, and its upstream licence files (beside debian/copyright).
BUILT = [
    ("zlib", "zlib", ["zlib1.dll"], "Zlib", ["LICENSE"]),
    ("libpng", "libpng1.6", ["libpng16.dll"], "libpng-2.0", ["LICENSE"]),
    ("pcre2", "pcre2", ["libpcre2-16.dll"], "BSD-3-Clause AND BSD-2-Clause", ["LICENCE"]),
    ("libjpeg-turbo", "libjpeg-turbo", [], "IJG AND BSD-3-Clause AND Zlib",
     ["LICENSE.md", "README.ijg"]),
    ("giflib", "giflib", [], "MIT AND ISC", ["COPYING"]),
    ("curl", "curl", ["libcurl.dll"], "curl", ["COPYING"]),
    ("zbar", "zbar", [], "LGPL-2.1-or-later", ["COPYING", "LICENSE.md"]),
    ("harfbuzz", "harfbuzz", ["libharfbuzz.dll"], "MIT AND ISC AND Unicode-DFS-2016", ["COPYING"]),
    ("libwebp", "libwebp", [], "BSD-3-Clause", ["COPYING", "PATENTS"]),
    ("stb", "libstb", [], "MIT OR Unlicense", ["LICENSE"]),
    ("icu", "icu", ["icu*.dll"], "Unicode-DFS-2016", ["LICENSE"]),
    ("qt6-base", "qt6-base",
     ["Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "platforms/qwindows.dll",
      "styles/qwindowsvistastyle.dll"],
     QT_LICENCE, QT_LICENCE_FILES),
]

# The picture worker loads no DLL but the system's: these are linked into it statically.
WORKER = "lumotra-picture-worker.exe"
STATIC_IN_WORKER = {"zlib", "libpng", "libjpeg-turbo", "giflib", "libwebp", "zbar", "stb",
                    "gcc-mingw-w64-runtime", "winpthreads"}

# What the LGPL asks of a library linked into a program statically: the means to link the
# program again with a changed library.
RELINK = {
    "zbar": ("To run the picture worker with a changed zbar: unpack the sources archive "
             "published beside this package, make a Debian source package of the changed zbar "
             "with a new version in its debian/changelog (dpkg-source -b), put it in place of "
             "debian-sources/zbar_*, copy those files to the dependency cache's sources/ "
             "folder ($LUMOTRA_WIN64_DEPS, ~/.cache/lumotra/win64-deps by default) and run "
             "'bash scripts/windows/build.sh' on Debian 12: scripts/windows/deps.sh builds "
             "zbar's static library again (it keys each library by its source version) and the "
             "build links a new lumotra-picture-worker.exe, which replaces the one in this "
             "folder."),
}

# Debian packages of this machine that the package copies files from: the files, the SPDX
# licence, and which stanzas of the package's copyright file (or, in one that is not
# machine-readable, which copyright statements) name the copied part.
HOST = [
    ("gcc-mingw-w64-runtime", "gcc-mingw-w64-x86-64-posix-runtime",
     ["libstdc++-6.dll", "libgcc_s_seh-1.dll", "libssp-0.dll"],
     "GPL-3.0-or-later WITH GCC-exception-3.1", r"^GCC is Copyright|Stephen Kitt"),
    ("winpthreads", "mingw-w64-x86-64-dev", ["libwinpthread-1.dll"], "MIT AND BSD-3-Clause",
     r"winpthreads"),
    ("qt6-translations", "qt6-translations-l10n", ["translations/*.qm"], QT_LICENCE, None),
]

# What only the test zip bundles, from Debian source packages as above: the test server's TLS,
# and, compiled into the test programs (no file of their own), the QR encoder and the HTTP
# server.
TEST_BUILT = [
    ("openssl", "openssl", ["libssl-3-x64.dll", "libcrypto-3-x64.dll"], "Apache-2.0",
     ["LICENSE.txt"]),
    # Compiled into every test program that makes or serves pictures; the SBOM names one.
    ("qrencode", "qrencode", [], "LGPL-2.1-or-later", ["COPYING"]),
    ("cpp-httplib", "cpp-httplib", [], "MIT", ["LICENSE"]),
]
# The test programs write JPEG, GIF and WebP pictures through Qt's image-format plugins.
TEST_BUILT.append(("qt6-imageformats", "qt6-imageformats", ["imageformats/qwebp.dll"],
                   QT_LICENCE, QT_LICENCE_FILES))
TEST_FILES = {
    "qt6-base": ["Qt6Test.dll", "imageformats/qjpeg.dll", "imageformats/qgif.dll"],
    "libjpeg-turbo": ["libjpeg-62.dll"],
    "libwebp": ["libwebp.dll", "libwebpdemux.dll", "libwebpmux.dll"],
}


# What a component's licence asks the documentation of a binary to state, in its own words:
# the upstream file that says so, and the pattern that finds the words in it.
STATEMENTS = {"libjpeg-turbo": ("README.ijg", r'documentation must state that\s+"([^"]+)"')}

# Every copy Qt keeps inside its libraries needs a reason here for what site bytes reach it.
BUNDLED_REASONS = "packaging/windows/bundled-copies.txt"

# The copies Qt keeps inside its own libraries, as its qt_attribution.json files name them:
# the entries this build compiles in (Debian's zlib, libpng, libjpeg, PCRE2, HarfBuzz and
# libwebp replace Qt's own;
# FreeType, OpenGL, Vulkan, networking and the other platforms are not built) and the file
# of the package that holds each.
QT_BUNDLED = {
    "qt6-base": {
        "Qt6Core.dll": ["blake2", "doubleconversion", "easing", "md4", "md5", "rfc6234", "sha1",
                        "sha3_endian", "sha3_keccak", "tinycbor", "unicode-character-database",
                        "unicode-cldr", "siphash"],
        "Qt6Gui.dll": ["icc-sRGB-color-profile", "grayraster", "smooth-scaling-algorithm",
                       "xserverhelper", "aglfn", "md4c"],
    },
}


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def dsc_of(sources, pkg):
    found = sorted(glob.glob(os.path.join(sources, glob.escape(pkg) + "_*.dsc")))
    if not found:
        sys.exit(f"notices: no source package {pkg} in {sources}")
    return found[0]


def deb_version(dsc):
    with open(dsc, encoding="utf-8") as f:
        for line in f:
            if line.startswith("Version:"):
                return line.split(":", 1)[1].strip()
    sys.exit(f"notices: {dsc} names no version")


def source_tree(work, sources, pkg, scratch):
    tree = os.path.join(work, pkg)
    if os.path.isdir(os.path.join(tree, "debian")):
        return tree
    tree = os.path.join(scratch, pkg)
    subprocess.run(["dpkg-source", "--no-check", "-x", dsc_of(sources, pkg), tree], check=True,
                   capture_output=True)
    return tree


def copyright_lines(text, files_filter=None):
    """The Copyright fields of a machine-readable copyright file (of the stanzas whose Files
    match files_filter, when given); the copyright statements of any other file (those that
    match files_filter, when given)."""
    lines = []
    if text.startswith("Format:"):
        for stanza in re.split(r"\n\s*\n", text):
            fields, key = {}, None
            for line in stanza.splitlines():
                m = re.match(r"^([A-Za-z-]+):\s*(.*)$", line)
                if m and not line.startswith((" ", "\t")):
                    key = m.group(1).lower()
                    fields[key] = [m.group(2)]
                elif key and line.startswith((" ", "\t")):
                    fields[key].append(line.strip())
            if "copyright" not in fields or "files" not in fields:
                continue
            if files_filter and not re.search(files_filter, " ".join(fields["files"])):
                continue
            # A Copyright field that names no holder ("public-domain") is left out.
            lines += [c for c in fields["copyright"]
                      if c and not re.fullmatch(r"\.|public[- ]domain|none", c, re.IGNORECASE)]
    else:
        lines = [l for l in copyright_statements(text)
                 if not files_filter or re.search(files_filter, l)]
    seen, out = set(), []
    for l in lines:
        if l not in seen:
            seen.add(l)
            out.append(l)
    return out


# A copyright statement: the word or sign, then a year. A licence's own sentences ("must
# retain the above copyright notice") name no year.
STATEMENT = re.compile(r"(copyright\b:?\s*(\(c\)|©)?|\(c\)|©)\s*\d{4}", re.IGNORECASE)


def copyright_statements(text):
    """The copyright statements of a free-form copyright file, each with the lines it runs on
    over (a list of years that ends in a comma or a year goes on, to the holder)."""
    out, lines, i = [], text.splitlines(), 0
    while i < len(lines):
        line = lines[i].strip().lstrip("*#;| ").strip()
        if STATEMENT.search(line):
            while re.search(r"(,|\d{4})$", line) and i + 1 < len(lines) and lines[i + 1].strip():
                i += 1
                line += " " + lines[i].strip()
            out.append(re.sub(r"\s+", " ", line))
        i += 1
    return out


def bundled_reasons(root):
    """The reasons file: a copy's attribution id, a colon, what site bytes can reach it."""
    reasons = {}
    with open(os.path.join(root, BUNDLED_REASONS), encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                id_, _, reason = line.partition(":")
                if reason.strip():
                    reasons[id_.strip()] = reason.strip()
    return reasons


def licence_entry(expression):
    expression = re.sub(r"\s+or\s+", " OR ", expression)
    if re.fullmatch(r"[A-Za-z0-9.+-]+", expression):
        return [{"license": {"id": expression}}]
    if re.search(r" (AND|OR|WITH) ", expression):
        return [{"expression": expression}]
    return [{"license": {"name": expression}}]


def purl_deb(source, version):
    return (f"pkg:deb/debian/{source}@{urllib.parse.quote(version, safe='')}"
            "?arch=source&distro=debian-12")


IMAGES = "."  # the folder of the package that holds its programs, DLLs and plugins


def staged(stage, patterns):
    found = []
    for p in patterns:
        hits = sorted(glob.glob(os.path.join(stage, IMAGES, p)))
        if not hits:
            sys.exit(f"notices: the package holds no {p}")
        found += [os.path.relpath(h, stage).replace(os.sep, "/") for h in hits
                  if os.path.relpath(h, stage).replace(os.sep, "/") not in found]
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("stage")
    ap.add_argument("--work", required=True)
    ap.add_argument("--sources", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--epoch", type=int, required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--tests", metavar="IMAGES")
    args = ap.parse_args()
    global IMAGES
    IMAGES = args.tests or "."
    stage = args.stage
    lic_root = os.path.join(stage, "licenses")
    shutil.rmtree(lic_root, ignore_errors=True)
    components = []  # dicts: name, version, licence, purl, files, copyright, licence files
    written = {}  # licence text -> where in the package it is

    def add(name, version, licence, purl, files, copyrights, texts, supplier, holder=None,
            description=None, also=None, statement=None, site_bytes=None, relink=None):
        folder = os.path.join(lic_root, name)
        os.makedirs(folder, exist_ok=True)
        kept, same = [], []
        for label, path in texts:
            data = open(path, "rb").read()
            if data in written:
                # A text another component carries already (Qt's modules share theirs) is
                # named, not copied again.
                same.append(f"{label}: the same text as {written[data]}")
                kept.append(written[data])
                continue
            with open(os.path.join(folder, label), "wb") as f:
                f.write(data)
            written[data] = f"licenses/{name}/{label}"
            kept.append(written[data])
        if same:
            with open(os.path.join(folder, "SAME-TEXTS.txt"), "w", encoding="utf-8",
                      newline="\r\n") as f:
                f.write("\n".join(same) + "\n")
        components.append(dict(name=name, version=version, licence=licence, purl=purl,
                               files=files, copyright=copyrights, texts=kept,
                               supplier=supplier, holder=holder, description=description,
                               also=also, statement=statement, site_bytes=site_bytes,
                               relink=relink))

    debian = {"name": "Debian", "url": ["https://www.debian.org/"]}
    with tempfile.TemporaryDirectory() as scratch:
        add("lumotra", args.version, "MIT", f"pkg:generic/lumotra@{args.version}",
            staged(stage, ["lumotra-picture-worker.exe", "*.exe"] if args.tests
                   else ["lumotra.exe", "lumotra-picture-worker.exe"]),
            [l.replace("Copyright (c) ", "") for l in
             open(os.path.join(args.root, "LICENSE"), encoding="utf-8").read().splitlines()
             if l.startswith("Copyright")],
            [("LICENSE", os.path.join(args.root, "LICENSE"))],
            {"name": "the Lumotra developers"},
            description=("The program's picture worker and tests, and the programs the tests "
                         "start; the worker carries zbar with the program's own iconv "
                         "(win_iconv)." if args.tests else
                         "The program and its picture worker; the worker carries zbar with the "
                         "program's own iconv (win_iconv)."))
        worker = staged(stage, [WORKER])[0]

        def linking(name, patterns, test_holder=None):
            """Where a component's code lies besides its own files: (also, holder, note)."""
            if name in STATIC_IN_WORKER:
                if patterns:
                    return worker, None, f"Also linked statically into {WORKER}."
                return None, ("lumotra", worker), f"Linked statically into {WORKER}."
            if not patterns and test_holder:
                return None, ("lumotra", staged(stage, [test_holder])[0]), \
                    "Compiled into the test programs."
            return None, None, None

        trees = {}
        for name, pkg, patterns, licence, upstream in BUILT + (TEST_BUILT if args.tests else []):
            if args.tests:
                patterns = patterns + TEST_FILES.get(name, [])
            tree = source_tree(args.work, args.sources, pkg, scratch)
            trees[pkg] = tree
            version = deb_version(dsc_of(args.sources, pkg))
            copyright_file = os.path.join(tree, "debian", "copyright")
            texts = [("debian-copyright", copyright_file)]
            for rel in upstream:
                for candidate in (os.path.join(tree, rel), os.path.join(tree, "source", rel)):
                    if os.path.isfile(candidate):
                        texts.append((os.path.basename(rel), candidate))
                        break
                else:
                    sys.exit(f"notices: {pkg} has no {rel}")
            text = open(copyright_file, encoding="utf-8", errors="replace").read()
            also, holder, note = linking(name, patterns, "tst_http.exe")
            statement = None
            if name in STATEMENTS:
                rel, pattern = STATEMENTS[name]
                found = re.search(pattern, open(os.path.join(tree, rel), encoding="utf-8").read())
                if not found:
                    sys.exit(f"notices: {pkg}'s {rel} no longer says what to state")
                words = re.sub(r"\s+", " ", found.group(1))
                statement = words[0].upper() + words[1:] + "."
            add(name, version, licence, purl_deb(pkg, version), staged(stage, patterns),
                copyright_lines(text), texts, debian, also=also, description=note,
                statement=statement, holder=holder, relink=RELINK.get(name))
        for name, pkg, patterns, licence, files_filter in HOST:
            info = run("dpkg-query", "-W", "-f=${Version}\t${source:Package}\t${source:Version}",
                       pkg).split("\t")
            copyright_file = os.path.realpath(f"/usr/share/doc/{pkg}/copyright")
            text = open(copyright_file, encoding="utf-8", errors="replace").read()
            also, holder, note = linking(name, patterns)
            add(name, info[2], licence, purl_deb(info[1], info[2]), staged(stage, patterns),
                copyright_lines(text, files_filter), [("debian-copyright", copyright_file)],
                debian, also=also, holder=holder,
                description=" ".join(filter(None, [
                    f"From Debian's binary package {pkg} {info[0]}.", note])))
        reasons = bundled_reasons(args.root)
        for pkg, holders in QT_BUNDLED.items():
            entries = {}
            for f in glob.glob(os.path.join(trees[pkg], "src", "**", "qt_attribution.json"),
                               recursive=True):
                data = json.loads(open(f, encoding="utf-8").read(), strict=False)
                for e in data if isinstance(data, list) else [data]:
                    entries[e["Id"]] = (e, os.path.dirname(f))
            for holder, ids in holders.items():
                for id_ in ids:
                    if id_ not in entries:
                        sys.exit(f"notices: {pkg} has no attribution {id_}")
                    if id_ not in reasons:
                        sys.exit(f"notices: {id_}, compiled into {holder}, has no reason in "
                                 f"{BUNDLED_REASONS} for what site bytes can reach it")
                    e, where = entries[id_]
                    licence_files = e.get("LicenseFile") or []
                    if isinstance(licence_files, str):
                        licence_files = [licence_files]
                    texts = [(os.path.basename(p), os.path.normpath(os.path.join(where, p)))
                             for p in licence_files]
                    if not texts:
                        # No licence file (public-domain code): its attribution entry itself
                        # is the text its source gives.
                        entry_file = os.path.join(scratch, f"{id_}.qt_attribution.json")
                        with open(entry_file, "w", encoding="utf-8") as f:
                            json.dump(e, f, indent=2, ensure_ascii=False)
                            f.write("\n")
                        texts = [("qt_attribution.json", entry_file)]
                    copyrights = e.get("Copyright", "")
                    copyrights = copyrights if isinstance(copyrights, list) else \
                        [l.strip() for l in copyrights.splitlines() if l.strip()]
                    version = str(e.get("Version") or "unversioned")
                    add(id_, version, e.get("LicenseId") or e.get("License") or "unknown",
                        f"pkg:generic/{urllib.parse.quote(id_)}@{urllib.parse.quote(version, safe='')}",
                        [], copyrights, texts, debian, holder=(pkg, staged(stage, [holder])[0]),
                        site_bytes=reasons[id_],
                        description=f"{e.get('Name', id_)}, compiled into {holder} "
                                    f"(from {pkg}'s source, {os.path.relpath(where, trees[pkg])}).")

    write_notices(stage, components)
    write_sbom(stage, components, args)


def write_notices(stage, components):
    out = ["Third-party components of this package",
           "======================================", "",
           "Each component below is shipped in the files named, under the licence named.",
           "Its full licence texts, as its source carries them, are in the folder named.",
           "The complete source of every component is in the sources archive published",
           "beside this package (see SOURCE.txt).", ""]
    for c in components:
        where = ", ".join(c["files"]) if c["files"] else f"{c['holder'][1]} (compiled in)"
        out += [f"{c['name']} {c['version']}", "-" * len(f"{c['name']} {c['version']}"),
                f"Licence (SPDX): {c['licence']}", f"Files: {where}"]
        if c["description"]:
            out.append(f"Note: {c['description']}")
        if c["statement"]:
            out.append(c["statement"])
        if c["relink"]:
            out.append(f"Relinking: {c['relink']}")
        if c["site_bytes"]:
            out.append(f"Site bytes: {c['site_bytes']}")
        out.append("Copyright:")
        out += [f"  {l}" for l in c["copyright"]] or ["  (no copyright line in its source)"]
        out.append("Licence texts: " + (", ".join(c["texts"]) or "none in its source"))
        out.append("")
    with open(os.path.join(stage, "THIRD-PARTY-NOTICES.txt"), "w", encoding="utf-8",
              newline="\r\n") as f:
        f.write("\n".join(out))


def pe_imports(path):
    try:
        dump = run("x86_64-w64-mingw32-objdump", "-p", path)
    except subprocess.CalledProcessError:
        return []
    return [m.lower() for m in re.findall(r"DLL Name: (\S+)", dump)]


def write_sbom(stage, components, args):
    refs = {c["name"]: f"component:{c['name']}" for c in components}
    owner = {}
    for c in components:
        for f in c["files"]:
            owner[os.path.basename(f).lower()] = c["name"]
    deps = {c["name"]: set() for c in components}
    for c in components:
        for f in c["files"]:
            for dll in pe_imports(os.path.join(stage, f)):
                if dll in owner and owner[dll] != c["name"]:
                    deps[c["name"]].add(owner[dll])
        if c["holder"]:
            deps[c["holder"][0]].add(c["name"])
        if c["also"]:
            deps[owner[os.path.basename(c["also"]).lower()]].add(c["name"])
    if "qt6-imageformats" in deps:  # a plugin of Qt's, loaded by Qt
        deps["qt6-imageformats"].add("qt6-base")

    def component(c):
        d = {"type": "application" if c["name"] == "lumotra" else "library",
             "bom-ref": refs[c["name"]], "supplier": c["supplier"], "name": c["name"],
             "version": c["version"], "licenses": licence_entry(c["licence"]), "purl": c["purl"]}
        if c["description"]:
            d["description"] = c["description"]
        if c["copyright"]:
            d["copyright"] = "\n".join(c["copyright"])
        if c["files"]:
            d["components"] = [{"type": "file", "bom-ref": f"file:{f}", "name": f,
                                "hashes": [{"alg": "SHA-256",
                                            "content": sha256(os.path.join(stage, f))}]}
                               for f in c["files"]]
        inside = c["holder"][1] if c["holder"] else c["also"]
        if inside:
            d["evidence"] = {"occurrences": [{"location": inside}]}
            d["properties"] = [{"name": "lumotra:compiled-into", "value": inside},
                               {"name": "lumotra:compiled-into:sha256",
                                "value": sha256(os.path.join(stage, inside))}]
            if c["site_bytes"]:
                d["properties"].append({"name": "lumotra:site-bytes", "value": c["site_bytes"]})
            if c["relink"]:
                d["properties"].append({"name": "lumotra:relinking", "value": c["relink"]})
        return d

    program = components[0]
    stamp = datetime.datetime.fromtimestamp(args.epoch, datetime.timezone.utc)
    all_hashes = "".join(sorted(sha256(os.path.join(stage, f))
                                for c in components for f in c["files"]))
    bom = {
        "$schema": "http://cyclonedx.org/schema/bom-1.5.schema.json",
        "bomFormat": "CycloneDX", "specVersion": "1.5",
        "serialNumber": "urn:uuid:" + str(uuid.uuid5(uuid.NAMESPACE_URL,
                                                      "lumotra-sbom:" + all_hashes)),
        "version": 1,
        "metadata": {"timestamp": stamp.strftime("%Y-%m-%dT%H:%M:%SZ"),
                     "component": {"type": "application", "bom-ref": "package",
                                   "name": f"lumotra-{args.version}-win64",
                                   "version": args.version,
                                   "description": "The portable Windows package"}},
        "components": [component(c) for c in components],
        "dependencies": [{"ref": "package", "dependsOn": [refs[program["name"]]]}] + [
            {"ref": refs[n], "dependsOn": sorted(refs[d] for d in deps[n])}
            for n in sorted(deps)],
    }
    with open(os.path.join(stage, "sbom.cdx.json"), "w", encoding="utf-8") as f:
        json.dump(bom, f, indent=2, ensure_ascii=False, sort_keys=False)
        f.write("\n")


if __name__ == "__main__":
    main()
