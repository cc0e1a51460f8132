# Makes the seed corpora of the bmp_read, exif_header and format_probe fuzz targets with netpbm (ppmtobmp),
# ImageMagick, libjpeg-turbo (cjpeg) and exiftool:
#   python3 make_bmp_exif_probe_seeds.py corpus
import os, random, struct, subprocess, sys, tempfile
from seed_corpus import Corpora
out = sys.argv[1]
corpora = Corpora(out, 'bmp_read', 'exif_header', 'format_probe')
tmp = tempfile.mkdtemp()
rng = random.Random(27)
def save(name, data):
    corpora.save(data, name)
def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout
def path(name):
    return os.path.join(tmp, name)
def ppm(w, h, colours, name):
    v, px = 0, bytearray()
    for i in range(w * h):
        if rng.random() < 0.2: v = rng.randrange(colours)
        px += bytes(((v * 37 + 11) % 256, (v * 91 + 5) % 256, 255 - v * 3 % 256))
    with open(path(name), 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (w, h) + bytes(px))
    return path(name)
def read(name):
    return open(path(name), 'rb').read()
# BMP: netpbm and ImageMagick files of each bit count and coding, and run-length files written here.
src16, src200 = ppm(9, 5, 12, 's16.ppm'), ppm(16, 6, 200, 's200.ppm')
for bpp, src in [('24', src200), ('8', src200), ('4', src16)]:
    data = run('ppmtobmp', '-bpp', bpp, src)
    save('bmp_read', data)
    save('format_probe', data)
run('convert', src200, '-type', 'Palette', '-compress', 'RLE', 'BMP3:' + path('r.bmp'))
save('bmp_read', read('r.bmp'))
run('convert', src200, '-threshold', '50%', '-type', 'Bilevel', 'BMP:' + path('b.bmp'))
save('bmp_read', read('b.bmp'))
def bmp(width, height, bits, compression, palette, data, header=40):
    info = struct.pack('<IiiHHIIiiII', header, width, height, 1, bits, compression, len(data), 3780, 3780,
                       len(palette), 0) + bytes(header - 40)
    pal = b''.join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 14 + len(info) + len(pal)
    return b'BM' + struct.pack('<III', offset + len(data), 0, offset) + info + pal + data
save('bmp_read', bmp(4, 3, 4, 2, [(0, 0, 0), (255, 0, 0), (0, 0, 255)],
                     bytes([0, 2, 1, 0, 3, 0x12, 0, 0, 0, 3, 0x21, 0x20, 0, 0, 0, 0, 0, 1])))
save('bmp_read', bmp(2, -2, 16, 0, [], bytes([0xFF, 0x7F, 0x1F, 0, 0, 0x7C, 0xE0, 3]), header=108))
save('format_probe', bmp(3, 1, 1, 0, [(200, 10, 20), (5, 6, 250)], bytes([0xA0, 0, 0, 0])))
# Exif: JPEGs with and without JFIF and with a thumbnail, an Exif TIFF.
run('convert', '-size', '4x2', 'xc:blue', path('t.jpg'))
for i, extra in enumerate([['-JFIF:all='], [], ['-JFIF:all=', '-ThumbnailImage<=' + path('t.jpg')]]):
    run('convert', src200, path('e%d.jpg' % i))
    run('exiftool', '-q', '-overwrite_original', '-ExposureTime=1/60', '-FNumber=2.8', '-ISO=200',
        '-XResolution=300', '-YResolution=300', '-ResolutionUnit=inches', *extra, path('e%d.jpg' % i))
    save('exif_header', read('e%d.jpg' % i))
    save('format_probe', read('e%d.jpg' % i))
run('convert', src16, '-compress', 'none', path('e.tif'))
run('exiftool', '-q', '-overwrite_original', '-ExposureTime=1/100', '-GPSLatitude=10', path('e.tif'))
save('exif_header', read('e.tif'))
save('format_probe', read('e.tif'))
# The other formats of the probe.
for name, opts in [('p.gif', []), ('p2.tif', ['-compress', 'none']), ('p.jpg', [])]:
    run('convert', src16, *opts, path(name))
    save('format_probe', read(name))
