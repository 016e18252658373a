# The reference for the page patterns: Python's re, the engine they are written for. Writes
# pages stitched at random from pieces of the site's markup (near-misses included; a fixed
# seed, so a failure repeats) and what each pattern captures in them, as JSON:
#   python3 pattern_reference.py OUT.json
# Each case: {"page": ..., "reads": [one list of captures per reader, in the test's order]}.
import hashlib
import json
import random
import re
import sys

S = re.S
PICTURE_BASE = "http://tiebapic.baidu.com"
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
    # The picture base stands in the pattern unescaped; "." matches all but a line feed.
    "picture": re.compile(PICTURE_BASE + r'/forum/w%3D580/sign=(.*?).jpg'),
}


def first(name, text):
    m = P[name].search(text)
    return [m.group(1)] if m else []


def reads(text):
    tails = P["tail"].findall(text) + P["postlist"].findall(text)
    blocks = P["c1"].findall(text) + P["c2"].findall(text)
    results = [part for pair in P["search"].findall(text) for part in pair]
    return [
        P["list"].findall(text),
        first("link", text),
        tails,
        first("date", text),
        blocks,
        first("loose", text),
        results,
        P["picture"].findall(text),
        tails[:1],
        blocks[:1],
    ]


def sign(seed):
    s = seed.encode()
    return hashlib.md5(s).hexdigest() + "/" + hashlib.sha1(s).hexdigest()


PIECES = [
    '<div class="threadlist_title pull_left j_th_tit ">',
    '<div class="threadlist_title pull_left j_th_tit">',
    '<a rel="noreferrer" href="/p/12345" title="群">群</a>',
    'href="',
    '"',
    '</div>',
    '</span></div>',
    '<div class="post-tail-wrap">',
    '<span class="tail-info">',
    '<div class="p_postlist" id="j_p_postlist">',
    '2026-12-14 10:21',
    '２０２６-１-５',
    '١٢٣٤-٥-٦',
    '12345-6-789',
    '<div id="post_content_1" class="d_post_content j_d_post_content " ',
    '<div id="post_content_2" class="d_post_content j_d_post_content  clearfix" ',
    'class="d_post_content j_d_post_x ',
    'style="display:;">',
    '<div class="s_post"><span class="p_title"><a',
    ' href="/p/7001?pid=1&amp;cid=0#1" class="bluelink"',
    '<font class="p_green p_date">',
    '</font>        </div>',
    '</font>       </div>',
    '<img class="BDE_Image" src="%s/forum/w%%3D580/sign=%s.jpg?tbpicau=2026-12-20-05_8f2a4c1e" '
    'size="48213" width="560" height="560">' % (PICTURE_BASE, sign("p")),
    PICTURE_BASE + '/forum/w%3D580/sign=',
    'http://tiebapicXbaiduYcom/forum/w%3D580/sign=',
    '.jpg',
    'xjpg',
    '\n',
    '\r\n',
    '\r',
    '\u2028',
    '文字😀',
    '<br>',
    ' ',
]


def main():
    rng = random.Random(20261216)
    pages = []
    # Openings that never close, after one good match: the shortcuts must give up exactly
    # where a plain search finds nothing more.
    for i, piece in enumerate(PIECES):
        pages.append(PIECES[(i + 1) % len(PIECES)] + piece * 300)
    for _ in range(3000):
        pages.append("".join(rng.choice(PIECES) for _ in range(rng.randint(5, 80))))
    cases = [{"page": page, "reads": reads(page)} for page in pages]
    with open(sys.argv[1], "w", encoding="ascii") as out:
        json.dump(cases, out, ensure_ascii=True)


if __name__ == "__main__":
    main()
