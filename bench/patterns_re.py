# The same expressions with Python's re over the same pages, timed in batches on request.
import re, sys, time
work = sys.argv[1]
lst = open(work + "/list.html", encoding="utf-8", errors="replace").read()
thread = open(work + "/thread.html", encoding="utf-8", errors="replace").read()
results = open(work + "/results.html", encoding="gbk", errors="replace").read()
S = re.S
P = {
    "list": re.compile(r'<div class="threadlist_title pull_left j_th_tit ">(.*?)</div>', S),
    "link": re.compile(r'href="(.*?)"', S),
    "tail": re.compile(r'<div class="post-tail-wrap">.*?<span class="tail-info">(.*?)</span></div>', S),
    "postlist": re.compile(r'<div class="p_postlist" id="j_p_postlist">(.*?)</div>', S),
    "date": re.compile(r'(\d{4}-\d{1,2}-\d{1,2})'),
    "c1": re.compile(r'<div id="post_content_.*?" class="d_post_content j_d_post_content " style="display:;">(.*?)</div>', S),
    "c2": re.compile(r'<div id="post_content_.*?" class="d_post_content j_d_post_content  clearfix" style="display:;">(.*?)</div>', S),
    "loose": re.compile(r'<div id="post_content_.*?" class="d_post_content j_d_post_.*?style="display:;">(.*?)</div>', S),
    "search": re.compile(r'<div class="s_post"><span class="p_title"><a.*?href="(.*?)" class="bluelink".*?<font class="p_green p_date">(.*?)</font>        </div>', S),
    "picture": re.compile(r'http://tiebapic.baidu.com/forum/w%3D580/sign=(.*?).jpg'),
}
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
