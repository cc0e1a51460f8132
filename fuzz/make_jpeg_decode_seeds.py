# Makes the seed corpus of the jpeg_decode fuzz target from cjpeg and jpegtran outputs:
# python3 make_jpeg_decode_seeds.py corpus/jpeg_decode   (needs libjpeg-turbo-progs).
# Each seed is one options byte (see jpeg_decode.cpp) followed by a small stream.
import hashlib, math, os, subprocess, sys, tempfile
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
tmp = tempfile.mkdtemp()
def pnm(w, h, comps):
    path = os.path.join(tmp, 'a.pnm')
    with open(path, 'wb') as f:
        f.write(b'%s\n%d %d\n255\n' % (b'P6' if comps == 3 else b'P5', w, h))
        for y in range(h):
            for x in range(w):
                for c in range(comps):
                    v = 128 + 90 * math.sin((x + 5 * c) * 0.4) * math.cos(y * 0.3 + c)
                    f.write(bytes([max(0, min(255, int(v)))]))
    return path
def run(args):
    subprocess.run(args, check=True)
def seed(data, options):
    d = bytes([options]) + data
    with open(os.path.join(out, hashlib.sha1(d).hexdigest()), 'wb') as f:
        f.write(d)
cases = [
    (16, 16, 3, ['-sample', '1x1,1x1,1x1'], None, 0),
    (17, 9, 3, ['-sample', '2x1,1x1,1x1'], None, 1),
    (24, 13, 3, ['-sample', '2x2,1x1,1x1'], None, 2),
    (33, 8, 3, ['-sample', '4x1,1x1,1x1'], None, 3),
    (16, 16, 3, ['-sample', '2x2,1x2,1x2'], None, 8),
    (15, 11, 1, ['-grayscale'], None, 0),
    (16, 16, 3, ['-restart', '1'], None, 4),
    (16, 16, 3, ['-optimize'], None, 0),
    (16, 16, 3, ['-progressive'], None, 0),
    (13, 7, 1, ['-progressive', '-grayscale'], None, 4),
    (16, 16, 3, ['-sample', '2x1,1x1,1x1'], ['-progressive'], 0),
    (16, 16, 3, ['-rgb'], None, 0),
    (16, 16, 3, ['-arithmetic'], None, 0),
]
for w, h, comps, opts, tran, options in cases:
    src = pnm(w, h, comps)
    jpg = os.path.join(tmp, 'a.jpg')
    run(['cjpeg', '-quality', '50'] + opts + ['-outfile', jpg, src])
    if tran:
        run(['jpegtran'] + tran + ['-outfile', jpg + '2', jpg])
        jpg += '2'
    data = open(jpg, 'rb').read()
    seed(data, options)
    seed(data[:len(data) * 2 // 3], options)
# An abbreviated stream (Huffman tables left out), decoded with the table context of the typical ones.
run(['cjpeg', '-quality', '50', '-outfile', os.path.join(tmp, 'b.jpg'), pnm(16, 16, 3)])
data = open(os.path.join(tmp, 'b.jpg'), 'rb').read()
abbreviated, i = data[:2], 2
while data[i + 1] != 0xDA:
    n = data[i + 2] << 8 | data[i + 3]
    if data[i + 1] != 0xC4:
        abbreviated += data[i:i + 2 + n]
    i += 2 + n
seed(abbreviated + data[i:], 16)
