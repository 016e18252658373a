# zbarimg over every file in one process; prints "<path>\t<hex data>" per symbol and its time.
import subprocess, sys, time
files = open(sys.argv[1], encoding="utf-8").read().split("\n")
start = time.perf_counter()
out = subprocess.run(["zbarimg", "-q", "--xml"] + files, capture_output=True).stdout
elapsed = (time.perf_counter() - start) * 1000
import xml.etree.ElementTree as ET, base64
ns = {"z": "http://zbar.sourceforge.net/2008/barcode"}
root = ET.fromstring(out) if out.strip() else None
if root is not None:
    for source in root.findall("z:source", ns):
        path = source.get("href")
        for sym in source.iter("{http://zbar.sourceforge.net/2008/barcode}symbol"):
            data = sym.find("z:data", ns)
            raw = (data.text or "").encode("utf-8") if data.get("format") != "base64" else base64.b64decode(data.text)
            print(path + "\t" + raw.hex())
print("#ms\t%.3f" % elapsed)
