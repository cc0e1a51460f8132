# Adds mixed-raster-content pages to the seed corpus of the tiff_read fuzz target:
# python3 make_tiff_mrc_seeds.py corpus/tiff_read (needs libtiff-tools and libjpeg-turbo-progs).
# A bilevel mask directory (uncompressed or G4 from tiffcp, strips of several heights) with background and
# foreground layer directories in SubIFDs and NextIFD chains, layers uncompressed, PackBits or JPEG (cjpeg
# -rgb), at and below the mask's resolution; then hostile pages: layer chains in a ring and longer than the
# reader takes, layer resolutions of 0, positions and sizes far beyond the page, a mask without resolution,
# a DefaultImageColor of the wrong length.
import os, struct, subprocess, sys, tempfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
W, H = 48, 32

class File:
    def __init__(self):
        self.b = bytearray(b'II*\0\0\0\0\0')

    def data(self, raw):
        if len(self.b) & 1:
            self.b += b'\0'
        at = len(self.b)
        self.b += raw
        return at

    def ifd(self, entries):
        """entries: (tag, type, [values]); returns (offset, offset of the NextIFD field)."""
        if len(self.b) & 1:
            self.b += b'\0'
        at = len(self.b)
        tail_at = at + 2 + 12 * len(entries) + 4
        d = bytearray(struct.pack('<H', len(entries)))
        tail = bytearray()
        for tag, typ, vals in sorted(entries, key=lambda e: e[0]):
            if typ == 5:
                raw = struct.pack('<' + 'I' * len(vals), *vals)
                cnt = len(vals) // 2
            else:
                raw = struct.pack('<' + {3: 'H', 4: 'I'}[typ] * len(vals), *vals)
                cnt = len(vals)
            d += struct.pack('<HHI', tag, typ, cnt)
            if len(raw) <= 4:
                d += raw.ljust(4, b'\0')
            else:
                d += struct.pack('<I', tail_at + len(tail))
                tail += raw
        nxt = at + len(d)
        d += struct.pack('<I', 0)
        self.b += d + tail
        return at, nxt

    def set32(self, at, v):
        self.b[at:at + 4] = struct.pack('<I', v)

def lab_pixels(w, h, seed):
    return bytes(v & 0xFF for y in range(h) for x in range(w)
                 for v in (seed * 37 + (x // 3) * 11 + y * 5, 100 + seed * 13 + (x // 4) * 3, 60 + seed * 7 + y * 9))

def packbits(row):
    o = bytearray()
    for i in range(0, len(row), 128):
        chunk = row[i:i + 128]
        o += bytes([len(chunk) - 1]) + chunk
    return bytes(o)

def mask_bits(w, h):
    row = (w + 7) // 8
    b = bytearray(row * h)
    for y in range(h):
        for x in range(w):
            if (x // 5 + y // 3) % 3 == 0:
                b[y * row + x // 8] |= 0x80 >> (x % 8)
    return bytes(b)

def layer(f, kind, order, w, h, res, pos=(0, 1, 0, 1), compression=1, rps=None, seed=1, no_data=False,
          color=None, jpeg=None, res_tags=True):
    pixels = lab_pixels(w, h, seed)
    rps = rps or h
    offs, counts = [], []
    if no_data:
        offs, counts = [8], [0]
    elif compression == 7:
        offs, counts = [f.data(jpeg)], [len(jpeg)]
        rps = h
    else:
        for y in range(0, h, rps):
            rows = pixels[y * w * 3:min(h, y + rps) * w * 3]
            raw = b''.join(packbits(rows[i:i + w * 3]) for i in range(0, len(rows), w * 3)) \
                if compression == 32773 else rows
            offs.append(f.data(raw))
            counts.append(len(raw))
    e = [(254, 4, [0x10]), (256, 4, [w]), (257, 4, [h]), (258, 3, [8, 8, 8]), (259, 3, [compression]),
         (262, 3, [10]), (273, 4, offs), (277, 3, [3]), (278, 4, [rps]), (279, 4, counts),
         (286, 5, [pos[0], pos[1]]), (287, 5, [pos[2], pos[3]]), (296, 3, [2]), (34732, 3, [kind, order])]
    if res_tags:
        e += [(282, 5, [res[0], res[1]]), (283, 5, [res[0], res[1]])]
    if color is not None:
        e.append((434, 3, color))
    return f.ifd(e)

def page(name, layers, rows=8, mask_res=(200, 1), g4=None, chain=(), ring=None, mask_res_tags=True):
    """layers: keyword dicts for layer(); chain: indices reached through the NextIFD of the one before."""
    f = File()
    bits = mask_bits(W, H)
    if g4 is not None:
        strips, compression = g4, 4
    else:
        strips = [bits[y * ((W + 7) // 8):min(H, y + rows) * ((W + 7) // 8)] for y in range(0, H, rows)]
        compression = 1
    moffs = [f.data(s) for s in strips]
    made = [layer(f, order=i + 1, **kw) for i, kw in enumerate(layers)]
    sub = []
    for i, (at, nxt) in enumerate(made):
        if i in chain:
            f.set32(made[i - 1][1], at)
        else:
            sub.append(at)
    if ring is not None:
        f.set32(made[ring[0]][1], made[ring[1]][0])
    e = [(254, 4, [0x10]), (256, 4, [W]), (257, 4, [H]), (258, 3, [1]), (259, 3, [compression]), (262, 3, [0]),
         (273, 4, moffs), (277, 3, [1]), (278, 4, [rows]), (279, 4, [len(s) for s in strips]), (296, 3, [2]),
         (34732, 3, [2, len(layers) + 1])]
    if sub:
        e.append((330, 4, sub))
    if mask_res_tags:
        e += [(282, 5, list(mask_res)), (283, 5, list(mask_res))]
    at, _ = f.ifd(e)
    f.set32(4, at)
    with open(os.path.join(out, 'mrc_' + name), 'wb') as o:
        o.write(bytes(f.b))

def tiff_g4(rows):
    """Mask strips coded by tiffcp -c g4, read back as raw strips."""
    bits = mask_bits(W, H)
    with tempfile.TemporaryDirectory() as d:
        plain, g4 = os.path.join(d, 'p.tif'), os.path.join(d, 'g.tif')
        f = File()
        off = f.data(bits)
        at, _ = f.ifd([(256, 4, [W]), (257, 4, [H]), (258, 3, [1]), (259, 3, [1]), (262, 3, [0]), (273, 4, [off]),
                       (277, 3, [1]), (278, 4, [H]), (279, 4, [len(bits)])])
        f.set32(4, at)
        open(plain, 'wb').write(bytes(f.b))
        subprocess.run(['tiffcp', '-c', 'g4', '-r', str(rows), plain, g4], check=True)
        data = open(g4, 'rb').read()
        ifd = struct.unpack_from('<I', data, 4)[0]
        n = struct.unpack_from('<H', data, ifd)[0]
        vals = {}
        for i in range(n):
            tag, typ, cnt, v = struct.unpack_from('<HHII', data, ifd + 2 + 12 * i)
            if tag in (273, 279):
                size = 2 if typ == 3 else 4
                if cnt * size <= 4:
                    vals[tag] = list(struct.unpack_from('<' + ('H' if size == 2 else 'I') * cnt, data, ifd + 10 + 12 * i))
                else:
                    vals[tag] = list(struct.unpack_from('<' + ('H' if size == 2 else 'I') * cnt, data, v))
        return [data[o:o + c] for o, c in zip(vals[273], vals[279])]

def jpeg_of(w, h, seed):
    with tempfile.TemporaryDirectory() as d:
        ppm, jpg = os.path.join(d, 'l.ppm'), os.path.join(d, 'l.jpg')
        open(ppm, 'wb').write(b'P6\n%d %d\n255\n' % (w, h) + lab_pixels(w, h, seed))
        subprocess.run(['cjpeg', '-rgb', '-quality', '80', '-outfile', jpg, ppm], check=True)
        return open(jpg, 'rb').read()

bg = dict(kind=1, w=W, h=H, res=(200, 1))
fg_half = dict(kind=3, w=W // 2, h=H // 2, res=(100, 1), compression=32773, seed=2, pos=(1, 20, 1, 40))
page('none', [])
page('layers_raw', [bg, dict(kind=3, w=20, h=10, res=(200, 1), pos=(1, 10, 1, 20), seed=3)])
page('layers_g4_packbits', [dict(bg, compression=32773, rps=5), fg_half], g4=tiff_g4(8), rows=8)
page('layers_g4_rows1', [bg, fg_half], g4=tiff_g4(1), rows=1)
page('chain_jpeg', [dict(bg, h=16), dict(bg, h=16, pos=(0, 1, 2, 25), compression=7, jpeg=jpeg_of(W, 16, 4)),
                    fg_half], chain=(1, 2))
page('default_color', [dict(bg, no_data=True, color=[90, 120, 80]), dict(fg_half, no_data=True)])
page('bad_layer_ring', [bg, fg_half], chain=(1,), ring=(1, 0))
page('bad_layer_self', [bg], ring=(0, 0))
page('bad_layer_chain_long', [dict(kind=1 + 2 * (i % 2), w=4, h=2, res=(200, 1), no_data=True) for i in range(300)],
     chain=tuple(range(1, 300)))
page('bad_layer_resolution_0', [dict(bg, res=(0, 0)), dict(fg_half, res_tags=False)])
page('bad_layer_far', [dict(bg, pos=(0xFFFFFFFF, 1, 0xFFFFFFFF, 1))])
page('bad_layer_huge', [dict(bg, res=(1, 0xFFFFFFFF))])
page('bad_mask_no_resolution', [bg], mask_res_tags=False)
page('bad_default_color', [dict(fg_half, no_data=True, color=[1, 2])])
