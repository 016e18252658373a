# The same expressions with Python's re over the same pages, timed in batches on request.
import os, sys, time
work = sys.argv[1]
lst = open(work + "/list.html", encoding="utf-8", errors="replace").read()
thread = open(work + "/thread.html", encoding="utf-8", errors="replace").read()
results = open(work + "/results.html", encoding="gbk", errors="replace").read()
# The patterns as the suite's reference writes them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "reference"))
from pattern_reference import P  # noqa: E402

fragment = P["list"].findall(lst)[0]
tail = P["tail"].findall(thread)[0]
block = (P["c1"].findall(thread) + P["c2"].findall(thread))[0]
cases = {
    "list entry (list page)": lambda: P["list"].findall(lst),
    "entry link (entry)": lambda: P["link"].search(fragment),
    "tail info + post list (thread)": lambda: P["tail"].findall(thread) + P["postlist"].findall(thread),
    "date (tail fragment)": lambda: P["date"].search(tail),
    "content forms 1+2 (thread)": lambda: P["c1"].findall(thread) + P["c2"].findall(thread),
    "content loose (thread)": lambda: P["loose"].search(thread),
    "search result (results page)": lambda: P["search"].findall(results),
    "picture (content block)": lambda: P["picture"].findall(block),
}
# Serves timed batches, one a line: "<name>\t<rounds>" in, "<ms per run>" out, so that the
# caller can interleave its own batches with these.
for line in sys.stdin:
    name, rounds = line.rstrip("\n").split("\t")
    run = cases[name]
    start = time.thread_time()  # CPU time, as the other side counts it
    for _ in range(int(rounds)):
        run()
    print("%.6f" % ((time.thread_time() - start) * 1000 / int(rounds)), flush=True)
