# Makes the seed corpus of the cals_edmics_read fuzz target: ImageMagick's CALS files of small PBM pages,
# libtiff's Group 4 strips (tiffcp -c g4, bits reversed for Edmics MMR and a CALS "up" file) in the formats'
# headers, and Edmics run-length code made from the same pages; adds the whole files to the format_probe
# corpus:
#   python3 make_cals_edmics_seeds.py corpus
import os, random, struct, subprocess, sys, tempfile
from seed_corpus import Corpora
out = sys.argv[1]
save = Corpora(out, 'cals_edmics_read', 'format_probe').save
tmp = tempfile.mkdtemp()
rng = random.Random(107)

def page(w, h):
    rows = []
    for y in range(h):
        row, x = [0] * w, 0
        while x < w:
            run = rng.randrange(1, 9)
            if rng.random() < 0.4:
                row[x:x + run] = [1] * min(run, w - x)
            x += run
        rows.append(row)
    return rows

def pbm(w, rows):
    data = bytearray()
    for row in rows:
        for x in range(0, w, 8):
            data.append(sum(bit << (7 - i) for i, bit in enumerate(row[x:x + 8])))
    return b'P4\n%d %d\n' % (w, len(rows)) + bytes(data)

def g4_strip(path, lsb2msb):
    subprocess.run(['convert', path, '-compress', 'none', os.path.join(tmp, 'plain.tif')], check=True)
    args = ['tiffcp', '-c', 'g4', '-r', '10000'] + (['-f', 'lsb2msb'] if lsb2msb else [])
    subprocess.run(args + [os.path.join(tmp, 'plain.tif'), os.path.join(tmp, 'g4.tif')], check=True)
    t = open(os.path.join(tmp, 'g4.tif'), 'rb').read()
    e = '<' if t[:2] == b'II' else '>'
    ifd = struct.unpack(e + 'I', t[4:8])[0]
    tags = {}
    for i in range(struct.unpack(e + 'H', t[ifd:ifd + 2])[0]):
        tag, typ, count, value = struct.unpack(e + 'HHII', t[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
        if typ == 3 and count == 1:
            value = struct.unpack(e + 'H', t[ifd + 10 + 12 * i:ifd + 12 + 12 * i])[0]
        tags[tag] = value
    return t[tags[273]:tags[273] + tags[279]]

def reverse(data):
    return bytes(int('{:08b}'.format(b)[::-1], 2) for b in data)

def cals_header(w, h, notes):
    records = ['srcdocid: NONE', 'dstdocid: NONE', 'txtfilid: NONE', 'figid: NONE', 'srcgph: NONE',
               'doccls: NONE', 'rtype: 1', 'rorient: 000,270', 'rpelcnt: %06d,%06d' % (w, h), 'rdensty: 0200',
               'notes: ' + notes]
    return b''.join(r.ljust(128).encode() for r in records).ljust(2048)

def mmr_blocks(w, h):
    b1, b2, b3 = bytearray(132), bytearray(476), bytearray(132)
    struct.pack_into('>hhH', b1, 0, -1, 1, 0)
    struct.pack_into('>HHI', b1, 44, 1, 0, 132)
    struct.pack_into('>hh', b2, 0, -2, 1)
    struct.pack_into('>I', b2, 468, 476)
    struct.pack_into('>hhHhhH', b3, 0, -3, 1, 0, 0, 118, 2)
    struct.pack_into('>I', b3, 112, 132)
    struct.pack_into('>ii', b3, 124, h, w)
    return bytes(b1 + b2 + b3)

def rlc_code(rows):
    code = bytearray()
    for row in rows:
        edges = [x for x in range(len(row) + 1) if (row[x] if x < len(row) else 0) != (row[x - 1] if x else 0)]
        code += struct.pack('>H', len(edges) // 2) + b''.join(struct.pack('>H', e) for e in edges)
    return bytes(code)

for w, h in [(13, 5), (64, 9), (130, 4)]:
    rows = page(w, h)
    src = os.path.join(tmp, 'a.pbm')
    open(src, 'wb').write(pbm(w, rows))
    subprocess.run(['convert', src, 'cals:' + os.path.join(tmp, 'a.cals')], check=True)
    # Each file with the length of its header; a copy cut inside the image data goes to the target's corpus.
    files = [(2048, open(os.path.join(tmp, 'a.cals'), 'rb').read()),
             (2048, cals_header(w, h, 'This file is written by up bit ordering in a byte.') + g4_strip(src, True)),
             (740, mmr_blocks(w, h) + g4_strip(src, True)),
             (524, b'Sane' + struct.pack('>HH', h, w) + bytes(262) + struct.pack('>H', 300) + bytes(252) +
              rlc_code(rows)),
             (44, b'RLC\0' + struct.pack('>IHHII', 0, h, w, 0x00010096, 2) + bytes(16) + struct.pack('>I', 0) +
              rlc_code(rows))]
    for header, data in files:
        save(data, 'cals_edmics_read', 'format_probe')
        save(data[:header + (len(data) - header) * 2 // 3], 'cals_edmics_read')
