#!/usr/bin/env python3
"""Writes the test zip's tests.json from a Windows test build's CTest suite, and copies into the
zip each test's program and the folders its command names.

    test_manifest.py CTEST_JSON BUILD ROOT STAGE

CTEST_JSON is `ctest --show-only=json-v1` of BUILD. Each test's program goes to STAGE/tests/ (the
emulator before it, Wine's, is left out); an argument that names a file or folder of the build
or of the sources (ROOT) is copied to STAGE/test-data/ and named from the runner's folder
(%HERE%\\..\\test-data\\...). Each test keeps its environment and time limit.
"""

import json
import os
import shutil
import sys


def main():
    ctest_json, build, root, stage = sys.argv[1:5]
    build, root = os.path.realpath(build), os.path.realpath(root)
    tests_dir = os.path.join(stage, "tests")
    data_dir = os.path.join(stage, "test-data")
    suite = json.load(open(ctest_json, encoding="utf-8"))
    manifest = []
    for test in suite["tests"]:
        command = test["command"]
        # The emulator: Wine's wrapper, which the runner does not need on Windows.
        if command and command[0].endswith("wine-test.sh"):
            command = command[1:]
        program = os.path.realpath(command[0])
        if not program.endswith(".exe"):
            sys.exit(f"test_manifest: {test['name']} runs {program}, which is no Windows program")
        shutil.copy2(program, tests_dir)
        arguments = []
        for argument in command[1:]:
            path = os.path.realpath(argument) if os.path.isabs(argument) else None
            base = next((b for b in (build, root) if path and path.startswith(b + os.sep)), None)
            if base is None:
                arguments.append(argument)
                continue
            rel = os.path.relpath(path, base)
            target = os.path.join(data_dir, rel)
            if os.path.isdir(path):
                shutil.copytree(path, target, dirs_exist_ok=True)
            else:
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copy2(path, target)
            arguments.append("%HERE%\\..\\test-data\\" + rel.replace(os.sep, "\\"))
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        environment = properties.get("ENVIRONMENT", [])
        if isinstance(environment, str):
            environment = [environment]
        manifest.append({
            "name": test["name"],
            "command": ["%HERE%\\" + os.path.basename(program)] + arguments,
            "environment": environment,
            "timeout": int(float(properties.get("TIMEOUT", 900))),
        })
    manifest.sort(key=lambda t: t["name"])
    with open(os.path.join(tests_dir, "tests.json"), "w", encoding="utf-8", newline="\n") as f:
        json.dump(manifest, f, indent=1, ensure_ascii=False, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
