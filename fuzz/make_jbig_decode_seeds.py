# Makes the T.43 seeds of the jbig_decode fuzz target from jbigkit's bit planes (needs jbigkit-bin):
#   python3 make_jbig_decode_seeds.py corpus
# Each seed is the target's reader byte (1: T.43) and a T.43 stream: start marker, "G3FAX" segments, a BIE
# that pbmtojbg makes of a small PGM, end marker; whole, and cut inside the segments, the header and the
# coded data. Gray (8 Gray-coded planes), 3-bit RGB (3 planes, binary), and a palette image.
import os, struct, subprocess, sys, tempfile
from seed_corpus import Corpora
corpora = Corpora(sys.argv[1], 'jbig_decode')
tmp = tempfile.mkdtemp()


def g3fax(kind, body, app=0xE1):
    if app == 0xE3:
        return b'\xff\xe3' + struct.pack('>I', 10 + len(body)) + b'G3FAX' + bytes([kind]) + body
    return b'\xff\xe1' + struct.pack('>H', 8 + len(body)) + b'G3FAX' + bytes([kind]) + body


def basic(space, params):
    return g3fax(0, bytes([0x07, 0xCD, 0, 200, 0, space]) + bytes(params))


def bie(maxval, w, h, opts):
    pgm = os.path.join(tmp, 'g.pgm')
    px = bytes(((x * 13 + y * 29 + (x * y) % 7) * (maxval + 1) // 256) % (maxval + 1) for y in range(h) for x in range(w))
    open(pgm, 'wb').write(b'P5\n%d %d\n%d\n' % (w, h, maxval) + px)
    return subprocess.run(['pbmtojbg', '-q', *opts, pgm], capture_output=True, check=True).stdout


def save(stream):
    corpora.save(b'\x01' + stream, 'jbig_decode')


end = g3fax(255, b'')
gray = basic(32, [8, 0, 0, 0])
lab_segments = g3fax(1, struct.pack('>6H', 0, 100, 128, 1, 96, 1)) + g3fax(2, b'\x00D50')
palette = g3fax(3, struct.pack('>HI', 0, 256) + bytes((i * 7 + k) & 255 for i in range(256) for k in range(3)), 0xE3)
streams = [
    b'\xff\xa8' + gray + end + bie(255, 16, 8, []) + b'\xff\xa9',
    b'\xff\xa8' + gray + end + bie(255, 12, 9, ['-s', '2', '-p', '72']) + b'\xff\xa9',
    b'\xff\xa8' + gray + end + bie(255, 9, 6, ['-p', '0', '-s', '1']) + b'\xff\xa9',
    b'\xff\xa8' + gray + end + bie(255, 10, 7, ['-Y', '100', '-s', '3']) + b'\xff\xa9',
    b'\xff\xa8' + gray + end + bie(255, 14, 6, ['-o', '2', '-r', '-s', '4']) + b'\xff\xa9',
    b'\xff\xa8' + basic(0, [3, 0, 0, 0]) + end + bie(7, 11, 5, ['-b']) + b'\xff\xa9',
    b'\xff\xa8' + basic(16, [8, 0, 0, 0]) + lab_segments + palette + end + bie(255, 8, 4, ['-b']) + b'\xff\xa9',
]
for s in streams:
    save(s)
    bih = s.index(end) + len(end)
    for cut in (bih - 3, bih + 10, bih + 20, (bih + len(s)) // 2, len(s) - 2):
        save(s[:cut])
# Headers that declare 2^24 lines to be decoded before the first line is delivered (planes one after
# another; one stripe of all lines): refused at once.
big = struct.pack('>I', 1 << 24)
bih = streams[4].index(end) + len(end)  # planes one after another: Yd
save(streams[4][:bih + 8] + big + streams[4][bih + 12:])
bih = streams[0].index(end) + len(end)  # stripes of all planes in turn: Yd and L0
save(streams[0][:bih + 8] + big + big + streams[0][bih + 16:])
# A gray page of ordinary size (11130 x 25600, 8 planes one after another, one stripe each) whose stripes
# hold three bytes of coded data: every line decodes from the zero bits after them, all 8 planes before
# the first line is delivered. Beyond the target's budget of plane pixels, so it is skipped.
long_page = bytes([0, 0, 8, 0]) + struct.pack('>III', 11130, 25600, 25600) + bytes([0, 0, 0x02, 0])
long_page += b''.join(bytes([0x5B + p, 0xC4, 0x17]) + b'\xff\x02' for p in range(8))
save(b'\xff\xa8' + gray + end + long_page + b'\xff\xa9')
