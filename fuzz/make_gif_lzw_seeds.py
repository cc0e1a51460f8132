# Makes the seed corpora of the gif_read and lzw_decode fuzz targets with netpbm (pamtogif), ImageMagick,
# giflib-tools (gifbuild) and libtiff-tools (tiffcp, tiffinfo):
#   python3 make_gif_lzw_seeds.py corpus
import os, random, re, subprocess, sys, tempfile
from seed_corpus import Corpora
out = sys.argv[1]
corpora = Corpora(out, 'gif_read', 'lzw_decode')
gif_dir, lzw_dir = corpora.dirs['gif_read'], corpora.dirs['lzw_decode']
tmp = tempfile.mkdtemp()
rng = random.Random(21)
def save(folder, data):
    corpora.save(data, os.path.basename(folder))
def ppm(w, h, colours, path):
    v, px = 0, bytearray()
    for i in range(w * h):
        if rng.random() < 0.15: v = rng.randrange(colours)
        px += bytes(((v * 37 + 11) % 256, (v * 91 + 5) % 256, 255 - v))
    with open(path, 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (w, h) + bytes(px))
def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout
src = os.path.join(tmp, 'a.ppm')
for w, h, colours, opts in [(1, 1, 2, []), (7, 5, 4, ['-interlace']), (16, 9, 16, []), (33, 10, 200, ['-interlace'])]:
    ppm(w, h, colours, src)
    save(gif_dir, run('pamtogif', *opts, src))
ppm(20, 12, 256, src)
for opts in [['-colors', '2'], ['-colors', '256', '-interlace', 'GIF']]:
    run('convert', src, *opts, os.path.join(tmp, 'b.gif'))
    save(gif_dir, open(os.path.join(tmp, 'b.gif'), 'rb').read())
dump = os.path.join(tmp, 'd.txt')
with open(dump, 'w') as f:
    f.write('screen width 5\nscreen height 3\nscreen colors 4\nscreen background 0\npixel aspect byte 0\n\n'
            'screen map\n\trgb 000 000 000 is a\n\trgb 255 000 000 is b\n\trgb 000 255 000 is c\n'
            '\trgb 000 000 255 is d\nend\n\nimage # 1\nimage left 0\nimage top 0\nimage interlaced\n'
            'image map\n\trgb 255 255 255 is x\n\trgb 009 009 009 is y\nend\nimage bits 5 by 3\nxyxyx\nyyyyy\nxxxxy\n')
save(gif_dir, run('gifbuild', dump))
# LZW seeds: a 5-byte prefix (flavour, code size, row bytes, rows) before the coded data.
def pgm(w, h, levels, path):
    v, px = 0, bytearray()
    for i in range(w * h):
        if rng.random() < 0.2: v = rng.randrange(levels)
        px.append(v)
    with open(path, 'wb') as f:
        f.write(b'P5\n%d %d\n255\n' % (w, h) + bytes(px))
for w, h, levels, scheme in [(40, 20, 256, 'lzw'), (64, 64, 4, 'lzw:2'), (300, 30, 256, 'lzw')]:
    pgm(w, h, levels, os.path.join(tmp, 'g.pgm'))
    run('convert', os.path.join(tmp, 'g.pgm'), '-compress', 'none', os.path.join(tmp, 'g.tif'))
    run('tiffcp', '-c', scheme, '-r', str(h), os.path.join(tmp, 'g.tif'), os.path.join(tmp, 'l.tif'))
    info = run('tiffinfo', '-s', os.path.join(tmp, 'l.tif')).decode()
    off, size = map(int, re.search(r'0: \[\s*(\d+),\s*(\d+)\]', info).groups())
    strip = open(os.path.join(tmp, 'l.tif'), 'rb').read()[off:off + size]
    save(lzw_dir, bytes((1, 8, w >> 8, w & 255, h - 1)) + strip)
# GIF image data (sub-blocks after the code size byte) of the pamtogif seeds.
for name in sorted(os.listdir(gif_dir))[:3]:
    d = open(os.path.join(gif_dir, name), 'rb').read()
    i = d.find(b',')
    if i > 0 and i + 10 < len(d):
        flags = d[i + 9]
        start = i + 10 + (3 << ((flags & 7) + 1) if flags & 0x80 else 0)
        w = d[i + 5] | d[i + 6] << 8
        save(lzw_dir, bytes((2, d[start] % 10, w >> 8, w & 255, 8)) + d[start + 1:])
