# Pillow + pyzbar over every file in one process (load, grey, decode), timing only that work.
import sys, time
from PIL import Image
from pyzbar import pyzbar
files = open(sys.argv[1], encoding="utf-8").read().split("\n")
total = 0.0
for path in files:
    start = time.perf_counter()
    image = Image.open(path).convert("L")
    symbols = pyzbar.decode(image)
    total += time.perf_counter() - start
    for s in symbols:
        print(path + "\t" + s.data.hex())
print("#ms\t%.3f" % (total * 1000))
