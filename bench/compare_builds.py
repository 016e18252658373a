#!/usr/bin/env python3
"""The picture and page benchmarks of two builds side by side, taken turn by turn: the Windows
build (under Wine) and the Linux build on the same machine, with the peers (zbarimg,
Pillow+pyzbar, Python's re) run natively over the same inputs. Run by scripts/windows/bench.sh:

    compare_builds.py --linux DIR --windows DIR --wine WINE --corpus DIR --work DIR
                      --scripts DIR --win-corpus WINPATH --win-work WINPATH [--batches N]

Each side serves timed batches over a pipe; every batch of every side is followed by the
same batch of the others, so a busy moment of the machine falls on all alike, and the best
batch of each side stands for what it can do (the median says how steady it was).
"""

import argparse
import math
import os
import statistics
import subprocess
import sys


class Side:
    """A benchmark process that answers one timed batch per request line."""

    def __init__(self, command, env=None):
        self.p = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, env=env, bufsize=1)
        self.preamble = []
        while True:
            line = self.p.stdout.readline()
            if not line:
                sys.exit(f"benchmark side ended before it was ready: {command[0]}")
            line = line.rstrip("\r\n")
            if line == "ready":
                break
            self.preamble.append(line)

    def ask(self, request):
        self.p.stdin.write(request + "\n")
        self.p.stdin.flush()
        answer = self.p.stdout.readline().rstrip("\r\n")
        if not answer or answer == "error":
            sys.exit(f"benchmark side refused {request!r}")
        return answer

    def close(self):
        self.p.stdin.close()
        self.p.wait()


def best(values):
    return min(values)


def median(values):
    return statistics.median(values)


def peer(command, files, expected):
    out = subprocess.run(command, capture_output=True, text=True).stdout
    found, own_ms = {}, None
    for line in out.splitlines():
        if line.startswith("#ms\t"):
            own_ms = float(line[4:])
        elif "\t" in line:
            path, data = line.split("\t", 1)
            found.setdefault(path, []).append(bytes.fromhex(data))
    def read_right(f):
        got = found.get(f, [])
        return bytes.fromhex(expected[f]) in got if expected[f] else not got
    detected = sum(1 for f in files if read_right(f))
    return detected, own_ms / len(files)


def pictures(args, wine_env):
    linux = Side([os.path.join(args.linux, "bench_pictures"), "--serve", args.corpus, args.work])
    windows = Side(args.wine + [os.path.join(args.windows, "bench_pictures.exe"), "--serve",
                                args.win_corpus, args.win_work], env=wine_env)
    sets = {}
    for line in linux.preamble:
        kind, name, path, text = (line.split("\t") + [""])[:4]
        if kind == "file":
            sets.setdefault(name, []).append((path, text))
    results = {}
    for name, files in sets.items():
        listing = os.path.join(args.work, f"{name}-files.txt")
        with open(listing, "w", encoding="utf-8") as f:
            f.write("\n".join(p for p, _ in files))
        results[name] = {"linux": [], "windows": [], "linux workers": [], "windows workers": [],
                         "zbarimg": [], "pyzbar": [], "listing": listing, "files": [p for p, _ in files],
                         "expected": dict(files)}
    for _ in range(args.batches):
        for name, r in results.items():
            # In process, then through the picture workers (decode is then the whole check).
            for side, key, request in ((linux, "linux", f"{name}\t1"),
                                       (windows, "windows", f"{name}\t1"),
                                       (linux, "linux workers", f"{name}\t1\tworkers"),
                                       (windows, "windows workers", f"{name}\t1\tworkers")):
                detected, total, decode, zbar = side.ask(request).split("\t")
                r[key].append((int(detected), int(total), float(decode), float(zbar)))
            r["zbarimg"].append(peer(["/usr/bin/python3", os.path.join(args.scripts, "run_zbarimg.py"),
                                      r["listing"]], r["files"], r["expected"]))
            r["pyzbar"].append(peer(["/usr/bin/python3", os.path.join(args.scripts, "run_pyzbar.py"),
                                     r["listing"]], r["files"], r["expected"]))
    linux.close()
    windows.close()

    print(f"Best of {args.batches} interleaved batches (median in brackets); every reader over the "
          "same files.\n")
    print("| picture set | reader | detected | Windows ms/picture | Linux ms/picture | "
          "Windows / Linux | within 10 % |")
    print("|---|---|---|---|---|---|---|")
    for name, r in results.items():
        def own(key, pick):
            values = [pick(b) for b in r[key]]
            return best(values), median(values)
        total = r["linux"][0][1]
        for label, pick in (("lumotra, whole check", lambda b: b[2] + b[3]),
                            ("lumotra, decode + grey", lambda b: b[2]),
                            ("lumotra, zbar", lambda b: b[3])):
            w, wm = own("windows", pick)
            lx, lm = own("linux", pick)
            detected = (f"{r['windows'][0][0]}/{total} (Linux {r['linux'][0][0]}/{total})"
                        if "whole" in label else "")
            verdict = ("yes" if w <= 1.10 * lx else "NO") if "whole" in label else ""
            print(f"| {name} | {label} | {detected} | {w:.2f} ({wm:.2f}) | {lx:.2f} ({lm:.2f}) | "
                  f"{w / lx:.2f} | {verdict} |")
        w_best = best(b[2] + b[3] for b in r["windows"])
        for label, key in (("zbarimg, one process (native)", "zbarimg"),
                           ("Pillow+pyzbar, one process (native)", "pyzbar")):
            ms = [b[1] for b in r[key]]
            print(f"| {name} | {label} | {r[key][0][0]}/{total} | {best(ms):.2f} ({median(ms):.2f}) "
                  f"| | {best(ms) / w_best:.2f} × Windows lumotra | |")

    print("\nThe whole check in the program's process against through its picture workers (a "
          "request and reply over a pipe per picture, a worker already running), same batches.\n")
    print("| picture set | build | detected in process / workers | in process ms/picture | "
          "through the workers ms/picture | workers / in process | at most 1.10 |")
    print("|---|---|---|---|---|---|---|")
    for name, r in results.items():
        total = r["linux"][0][1]
        for build, key in (("Windows", "windows"), ("Linux", "linux")):
            whole = [b[2] + b[3] for b in r[key]]
            pooled = [b[2] + b[3] for b in r[key + " workers"]]
            ratio = best(pooled) / best(whole)
            print(f"| {name} | {build} | {r[key][0][0]}/{total} / "
                  f"{r[key + ' workers'][0][0]}/{total} | {best(whole):.2f} ({median(whole):.2f}) | "
                  f"{best(pooled):.2f} ({median(pooled):.2f}) | {ratio:.2f} | "
                  f"{'yes' if ratio <= 1.10 else 'NO'} |")


PAGE_CASES = ["list entry (list page)", "entry link (entry)", "tail info + post list (thread)",
              "date (tail fragment)", "content forms 1+2 (thread)", "content loose (thread)",
              "search result (results page)", "picture (content block)"]


def pages(args, wine_env):
    work_linux = os.path.join(args.work, "pages")
    linux = Side([os.path.join(args.linux, "bench_pages"), "--serve", work_linux])
    windows = Side(args.wine + [os.path.join(args.windows, "bench_pages.exe"), "--serve",
                                args.win_work + "\\pages-windows"], env=wine_env)
    same = all(open(os.path.join(work_linux, f), "rb").read() ==
               open(os.path.join(args.work, "pages-windows", f), "rb").read()
               for f in ("list.html", "thread.html", "results.html"))
    # Python's side says no "ready": it reads its pages at once and waits for requests.
    py = subprocess.Popen(["/usr/bin/python3", os.path.join(args.scripts, "patterns_re.py"),
                           work_linux], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                          bufsize=1)

    def py_ask(request):
        py.stdin.write(request + "\n")
        py.stdin.flush()
        return float(py.stdout.readline())

    # A batch of a call that takes a fraction of a microsecond would last less than a tenth
    # of a millisecond at the common round count, short enough for one interruption or the
    # clock's own cost to decide it: each case gets as many rounds as fill a few milliseconds.
    rounds = {}
    for c in PAGE_CASES:
        per_call = float(windows.ask(f"{c}\t{args.page_rounds}"))
        fill = math.ceil(args.page_batch_ms / max(per_call, 1e-6))
        rounds[c] = min(10 ** 6, max(args.page_rounds, fill))
    ms = {c: {"windows": [], "linux": [], "python": []} for c in PAGE_CASES}
    for _ in range(args.page_batches):
        for c in PAGE_CASES:
            ms[c]["windows"].append(float(windows.ask(f"{c}\t{rounds[c]}")))
            ms[c]["linux"].append(float(linux.ask(f"{c}\t{rounds[c]}")))
            ms[c]["python"].append(py_ask(f"{c}\t{max(1, rounds[c] // 10)}"))
    linux.close()
    windows.close()
    py.stdin.close()
    py.wait()
    print(f"Best of {args.page_batches} interleaved batches (median in brackets), each at least "
          f"{args.page_batch_ms:g} ms of the Windows build and a tenth of its rounds for Python; "
          f"the pages the two builds wrote are "
          f"{'the same bytes' if same else 'NOT the same bytes'}.\n")
    print("| pattern (page) | Windows ms | Linux ms | Python re ms | Windows speed-up | "
          "Linux speed-up | Windows at least 3x |")
    print("|---|---|---|---|---|---|---|")
    for c in PAGE_CASES:
        w, lx, p = (ms[c][k] for k in ("windows", "linux", "python"))
        up_w, up_l = best(p) / best(w), best(p) / best(lx)
        print(f"| {c} | {best(w):.4f} ({median(w):.4f}) | {best(lx):.4f} ({median(lx):.4f}) | "
              f"{best(p):.4f} ({median(p):.4f}) | {up_w:.1f}x | {up_l:.1f}x | "
              f"{'yes' if up_w >= 3 else 'NO'} |")


def decode_steps(args, wine_env):
    runs = {"windows": {}, "linux": {}}
    for _ in range(args.step_runs):
        for key, command, env in (
                ("windows", args.wine + [os.path.join(args.windows, "bench_decode_steps.exe"),
                                         args.win_work, "3"], wine_env),
                ("linux", [os.path.join(args.linux, "bench_decode_steps"), args.work, "3"], None)):
            out = subprocess.run(command, capture_output=True, text=True, env=env).stdout
            for line in out.splitlines():
                step, b, _ = line.rstrip("\r").split("\t")
                runs[key].setdefault(step, []).append(float(b))
    print(f"The forum-like JPEGs, libjpeg-turbo alone; best of {args.step_runs} runs of 3 batches, "
          "the two builds in turn.\n")
    print("| step | Windows ms/picture | Linux ms/picture | Windows / Linux |")
    print("|---|---|---|---|")
    for step, values in runs["linux"].items():
        w, lx = best(runs["windows"].get(step, [float("nan")])), best(values)
        print(f"| {step} | {w:.4f} | {lx:.4f} | {w / lx if lx else float('nan'):.2f} |")


def main():
    ap = argparse.ArgumentParser()
    for name in ("linux", "windows", "corpus", "work", "scripts", "win-corpus", "win-work"):
        ap.add_argument("--" + name, required=True)
    ap.add_argument("--wine", required=True, help="the command that runs a Windows program")
    ap.add_argument("--batches", type=int, default=5)
    ap.add_argument("--page-batches", type=int, default=11)
    ap.add_argument("--page-rounds", type=int, default=200)
    ap.add_argument("--page-batch-ms", type=float, default=5.0,
                    help="the least a page batch of the Windows build lasts")
    ap.add_argument("--step-runs", type=int, default=5)
    args = ap.parse_args()
    args.wine = args.wine.split()
    wine_env = dict(os.environ)
    print("## 1. Picture check\n")
    pictures(args, wine_env)
    print("\n## 2. Page reading\n")
    pages(args, wine_env)
    print("\n## 3. The JPEG decode to grey, step by step\n")
    decode_steps(args, wine_env)


if __name__ == "__main__":
    main()
