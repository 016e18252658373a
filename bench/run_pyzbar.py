# Pillow + pyzbar over every file in one process (load, grey, decode), timed as the program's
# path is: each file's bytes read beforehand, and each file's best of ROUNDS runs.
#   run_pyzbar.py FILE_LIST [ROUNDS]
import io, sys, time
from PIL import Image
from pyzbar import pyzbar
files = open(sys.argv[1], encoding="utf-8").read().split("\n")
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 1
total = 0.0
for path in files:
    data = open(path, "rb").read()
    best = None
    for _ in range(rounds):
        start = time.perf_counter()
        image = Image.open(io.BytesIO(data)).convert("L")
        symbols = pyzbar.decode(image)
        took = time.perf_counter() - start
        best = took if best is None else min(best, took)
    total += best
    for s in symbols:
        print(path + "\t" + s.data.hex())
print("#ms\t%.3f" % (total * 1000))
