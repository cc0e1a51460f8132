# Makes the seed corpus of the ccitt_decode fuzz target from tiffcp strips: python3 make_ccitt_decode_seeds.py corpus/ccitt_decode
# (needs netpbm and libtiff-tools).
import random, struct, subprocess, os, sys
out = sys.argv[1]
def pbm(w, h, rows, path):
    rb = (w + 7)//8
    with open(path, 'wb') as f:
        f.write(b'P4\n%d %d\n' % (w, h))
        for r in rows:
            b = bytearray(rb)
            for x in range(w):
                if r[x]: b[x>>3] |= 0x80 >> (x & 7)
            f.write(bytes(b))
def strip(path):
    d = open(path, 'rb').read()
    bo = '<' if d[:2] == b'II' else '>'
    ifd = struct.unpack(bo+'I', d[4:8])[0]
    n = struct.unpack(bo+'H', d[ifd:ifd+2])[0]
    tags = {}
    for i in range(n):
        e = d[ifd+2+12*i: ifd+14+12*i]
        tag, typ, cnt = struct.unpack(bo+'HHI', e[:8])
        val = struct.unpack(bo+('H' if typ == 3 else 'I'), e[8:10] if typ == 3 else e[8:12])[0]
        tags[tag] = val
    off, cnt = tags[273], tags[279]
    return d[off:off+cnt]
rng = random.Random(5)
pages = []
w, h = 64, 12
rows = [[1 if (x//5 + y//3) % 3 == 0 else 0 for x in range(w)] for y in range(h)]
pages.append(('blocks', w, h, rows))
w, h = 37, 9
pages.append(('noise', w, h, [[rng.random() < 0.5 for x in range(w)] for y in range(h)]))
w, h = 300, 6
pages.append(('longruns', w, h, [[1 if x >= 70*y else 0 for x in range(w)] for y in range(h)]))
schemes = [('g3', 0, 0b101), ('g3:fill', 0, 0b111), ('g3:2d', 1, 0b101), ('g3:2d:fill', 1, 0b111), ('g4', 2, 0b001)]
os.makedirs(out, exist_ok=True)
for name, w, h, rows in pages:
    pbm(w, h, rows, 'p.pbm')
    subprocess.run(['pnmtotiff', '-none', 'p.pbm'], stdout=open('p.tif', 'wb'), stderr=subprocess.DEVNULL, check=True)
    for s, kind, flags in schemes:
        subprocess.run(['tiffcp', '-c', s, '-r', str(h), 'p.tif', 'c.tif'], check=True, stderr=subprocess.DEVNULL)
        code = strip('c.tif')
        head = bytes([kind, w >> 8, w & 255, h - 1, flags, 16])
        open(os.path.join(out, '%s_%s' % (name, s.replace(':', '_'))), 'wb').write(head + code)
