# Makes the seed corpus of the png_read fuzz target with netpbm (pnmtopng) and ImageMagick, and adds the
# PNG seeds to the format_probe corpus:
#   python3 make_png_seeds.py corpus
import os, random, subprocess, sys, tempfile
from seed_corpus import Corpora
out = sys.argv[1]
save = Corpora(out, 'png_read', 'format_probe').save
tmp = tempfile.mkdtemp()
rng = random.Random(28)
def path(name):
    return os.path.join(tmp, name)
def make(cmd):
    subprocess.run(['sh', '-c', cmd + ' > ' + path('o.png')], check=True, capture_output=True)
    return open(path('o.png'), 'rb').read()
def pnm(kind, w, h, maxval, colours, name):
    n = 3 if kind == 6 else 1
    px = bytearray()
    for i in range(w * h * n):
        v = rng.randrange(colours) * (maxval // max(1, colours - 1))
        px += bytes((v >> 8, v & 255)) if maxval > 255 else bytes((v,))
    with open(path(name), 'wb') as f:
        f.write(b'P%d\n%d %d\n%d\n' % (kind, w, h, maxval) + bytes(px))
    return path(name)
rgb, few, two, gray, g16 = pnm(6, 9, 5, 255, 200, 'a.ppm'), pnm(6, 9, 5, 255, 4, 'f.ppm'), pnm(6, 7, 3, 255, 2, 't.ppm'), \
    pnm(5, 9, 5, 255, 256, 'g.pgm'), pnm(5, 6, 4, 65535, 9, 'g16.pgm')
alpha = pnm(5, 9, 5, 255, 256, 'alpha.pgm')
for cmd in ['pnmtopng ' + rgb, 'pnmtopng -force ' + rgb, 'pnmtopng ' + few, 'pnmtopng ' + two, 'pnmtopng ' + gray,
            'pnmtopng ' + g16, 'pnmtopng -interlace ' + rgb, 'pnmtopng -transparent=rgb:00/00/00 ' + few,
            'pnmtopng -force -alpha=%s -background=rgb:40/80/c0 %s' % (alpha, rgb),
            'pnmtopng -alpha=%s %s' % (alpha, gray),
            'convert %s -depth 2 -define png:bit-depth=2 -define png:color-type=0 png:-' % gray,
            'convert %s -depth 1 -interlace PNG -define png:bit-depth=1 -define png:color-type=0 png:-' % gray]:
    data = make(cmd)
    save(data, 'png_read', 'format_probe')
    save(data[:len(data) * 2 // 3], 'png_read')
