# Makes the seed corpus of the tiff_read fuzz target: python3 make_tiff_read_seeds.py corpus/tiff_read
# (needs libtiff-tools, libjpeg-turbo-progs and jbigkit-bin). Small pages in every coding tiffcp writes,
# old-style JPEG and JBIG pages, then a malformed set built by hand:
# directory and SubIFD loops, huge counts, entry counts 0 and 1025, short StripRowCounts, too many
# StripOffsets, zero resolutions, a short ColorMap, BitsPerSample 0, huge widths, planar and tiled pages, a
# very wide page of one-row MH strips.
import os, struct, subprocess, sys, tempfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

def tiff(entries, data=b'', big=False, version=42, next_ifd=0, count=None):
    """A one-directory file: data at offset 8, then the directory, then out-of-line values.
    entries: (tag, type, count, bytes-or-int-list)."""
    bo = '>' if big else '<'
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 13: 4}
    head = (b'MM' if big else b'II') + struct.pack(bo + 'HI', version, 0)
    body = bytearray(head + data)
    if len(body) & 1:
        body += b'\0'
    ifd = len(body)
    n = len(entries) if count is None else count
    tail_at = ifd + 2 + 12 * len(entries) + 4
    d = bytearray(struct.pack(bo + 'H', n))
    tail = bytearray()
    for tag, typ, cnt, vals in sorted(entries, key=lambda e: e[0]):
        if isinstance(vals, (bytes, bytearray)):
            raw = bytes(vals)
        else:
            f = {1: 'B', 2: 'B', 3: 'H', 4: 'I', 5: 'I', 6: 'b', 7: 'B', 8: 'h', 9: 'i', 10: 'i', 13: 'I'}[typ]
            raw = struct.pack(bo + f * len(vals), *vals)
        d += struct.pack(bo + 'HHI', tag, typ, cnt)
        if len(raw) <= 4:
            d += raw.ljust(4, b'\0')
        else:
            d += struct.pack(bo + 'I', tail_at + len(tail))
            tail += raw
            if len(tail) & 1:
                tail += b'\0'
    d += struct.pack(bo + 'I', next_ifd)
    body += d + tail
    body[4:8] = struct.pack(bo + 'I', ifd)
    return bytes(body), ifd

def page(w=8, h=4, bits=8, spp=1, photo=1, comp=1, rows=None, extra=(), data=None, drop=()):
    row = (w * bits * spp + 7) // 8
    data = data if data is not None else bytes((i * 37) & 255 for i in range(row * h))
    e = {256: (256, 4, 1, [w]), 257: (257, 4, 1, [h]), 258: (258, 3, spp, [bits] * spp),
         259: (259, 3, 1, [comp]), 262: (262, 3, 1, [photo]), 273: (273, 4, 1, [8]),
         277: (277, 3, 1, [spp]), 278: (278, 4, 1, [rows or h]), 279: (279, 4, 1, [len(data)]),
         282: (282, 5, 1, [200, 1]), 283: (283, 5, 1, [200, 1])}
    for x in extra:
        e[x[0]] = x
    for t in drop:
        e.pop(t, None)
    return list(e.values()), data

def save(name, blob):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(blob)

# Sources for tiffcp: gray, palette, rgb, bilevel.
tmp = tempfile.mkdtemp()
cmap = [i * 257 for i in range(256)] + [(255 - i) * 257 for i in range(256)] + [(i * 7 % 256) * 257 for i in range(256)]
sources = {
    'gray': page(24, 9),
    'palette': page(16, 7, photo=3, extra=[(320, 3, 768, cmap)]),
    'rgb': page(12, 6, spp=3, photo=2),
    'bilevel': page(64, 12, bits=1, photo=0, data=bytes(((x * 5 + y) % 11 == 0) * 0xF0 for y in range(12) for x in range(8))),
}
for name, (entries, data) in sources.items():
    src = os.path.join(tmp, name + '.tif')
    open(src, 'wb').write(tiff(entries, data)[0])
    codings = ['none', 'packbits', 'lzw', 'lzw:2', 'jpeg']
    if name == 'bilevel':
        codings = ['none', 'packbits', 'g3:1d', 'g3:2d:fill', 'g4']
    if name == 'palette':
        codings = ['none', 'packbits', 'lzw']
    for c in codings:
        for order in ('-B', '-L'):
            dst = os.path.join(out, '%s_%s%s' % (name, c.replace(':', '_'), order))
            args = ['tiffcp', '-c', c, order, '-r', '16' if c == 'jpeg' else '3', src, dst]
            if subprocess.run(args, capture_output=True).returncode != 0:
                print('tiffcp failed:', ' '.join(args))

# JPEG pages tiffcp writes in RGB, and an old-style JPEG page (Compression 6: one JFIF stream at
# JPEGInterchangeFormat) made with cjpeg (needs libjpeg-turbo-progs).
rgb_src = os.path.join(tmp, 'rgb.tif')
for order in ('-B', '-L'):
    subprocess.run(['tiffcp', '-c', 'jpeg:r', order, rgb_src, os.path.join(out, 'rgb_jpeg_r' + order)], check=True)
pgm = os.path.join(tmp, 'g.pgm')
open(pgm, 'wb').write(b'P5\n16 8\n255\n' + bytes((x * 13 + y * 29) & 255 for y in range(8) for x in range(16)))
jfif = subprocess.run(['cjpeg', '-grayscale', pgm], capture_output=True, check=True).stdout
save('gray_old_jpeg', tiff(*page(16, 8, comp=6, data=jfif, extra=[(513, 4, 1, [8]), (514, 4, 1, [len(jfif)])]))[0])

# JBIG pages: Compression 9 with a jbigkit T.85 stream per strip, and Compression 10 with jbigkit's bit
# planes of a PGM in the T.43 segments (needs jbigkit-bin).
pbm = os.path.join(tmp, 'b.pbm')
open(pbm, 'wb').write(b'P4\n64 12\n' + sources['bilevel'][1])
t85 = subprocess.run(['pbmtojbg85', '-p', '8', pbm], capture_output=True, check=True).stdout
save('bilevel_jbig_t85', tiff(*page(64, 12, bits=1, photo=0, comp=9, data=t85))[0])
bie = subprocess.run(['pbmtojbg', '-q', pgm], capture_output=True, check=True).stdout
g3fax = lambda kind, body: b'\xff\xe1' + struct.pack('>H', 8 + len(body)) + b'G3FAX' + bytes([kind]) + body
t43 = (b'\xff\xa8' + g3fax(0, bytes([0x07, 0xCD, 0, 200, 0, 32, 8, 0, 0, 0])) + g3fax(255, b'') + bie +
       b'\xff\xa9')
save('gray_jbig_t43', tiff(*page(16, 8, photo=10, comp=10, data=t43))[0])

# The malformed set.
e, d = page()
base, ifd = tiff(e, d)
next_field = ifd + 2 + 12 * len(e)
save('bad_ifd_loop', base[:next_field] + struct.pack('<I', ifd) + base[next_field + 4:])
save('bad_subifd_loop', tiff(e + [(330, 13, 1, [38])], d)[0])
save('bad_subifd_self', (lambda b, o: b.replace(struct.pack('<HHII', 330, 13, 1, 38), struct.pack('<HHII', 330, 13, 1, o)))(*tiff(e + [(330, 13, 1, [38])], d)))
save('bad_entry_count_0', tiff(e, d, count=0)[0])
save('bad_entry_count_1025', tiff(e, d, count=1025)[0])
save('bad_huge_count', tiff(e + [(291, 3, 0x40000001, b'\0' * 8)], d)[0])
save('bad_huge_width', tiff(*page(extra=[(256, 4, 1, [0x20000001]), (317, 3, 1, [2])]))[0])
save('bad_huge_length', tiff(*page(extra=[(257, 4, 1, [0xFFFFFFF0])]))[0])
save('bad_short_strip_row_counts', tiff(*page(h=8, extra=[(273, 4, 2, [8, 12]), (279, 4, 2, [16, 16]), (559, 4, 1, [4])]))[0])
save('bad_too_many_strip_offsets', tiff(*page(extra=[(273, 4, 6, [8, 8, 8, 8, 8, 8]), (278, 4, 1, [1]), (279, 4, 6, [8] * 6)]))[0])
save('bad_zero_resolution', tiff(*page(extra=[(282, 5, 1, [0, 0]), (283, 5, 1, [300, 0])]))[0])
save('bad_short_colormap', tiff(*page(photo=3, extra=[(320, 3, 6, [1, 2, 3, 4, 5, 6])]))[0])
save('bad_bits_0', tiff(*page(bits=0, data=b'\0' * 32))[0])
save('bad_bits_33', tiff(*page(extra=[(258, 3, 1, [33])]))[0])
save('bad_planar_2', tiff(*page(spp=3, photo=2, extra=[(284, 3, 1, [2])]))[0])
save('bad_tiled', tiff(*page(extra=[(322, 3, 1, [16]), (323, 3, 1, [16]), (324, 4, 1, [8]), (325, 4, 1, [32])], drop=(273, 279)))[0])
save('bad_bigtiff', tiff(e, d, version=43)[0])
save('bad_offsets_outside', tiff(*page(extra=[(273, 4, 1, [0x7FFFFFF0]), (279, 4, 1, [0xFFFFFFFF])]))[0])
save('bad_packbits_short', tiff(*page(comp=32773, data=b'\x7f\x01'))[0])
save('bad_g4_garbage', tiff(*page(w=300, h=40, bits=1, photo=1, comp=4, data=bytes(range(256))))[0])
save('bad_samples_many', tiff(*page(spp=200, photo=1))[0])
# A page a million pixels wide in 400 one-row MH strips, all on the same byte: reading it costs the data's
# work, not a decoder sized by the width for every strip.
save('bad_mh_wide_row_strips', tiff(*page(w=1000000, h=400, bits=1, photo=0, comp=2, rows=1, data=b'\0',
                                          extra=[(273, 4, 400, [8] * 400), (279, 4, 400, [1] * 400)]))[0])
