# Makes the seed corpus of the sunras_read fuzz target with netpbm (pnmtorast) and adds the seeds to the
# format_probe corpus:
#   python3 make_sunras_seeds.py corpus
import os, random, subprocess, sys, tempfile
from seed_corpus import Corpora
out = sys.argv[1]
save = Corpora(out, 'sunras_read', 'format_probe').save
tmp = tempfile.mkdtemp()
rng = random.Random(28)
src = os.path.join(tmp, 'a.ppm')
v, px = 0, bytearray()
for i in range(9 * 5):
    if rng.random() < 0.3: v = rng.randrange(20)
    px += bytes(((v * 37) % 256, (v * 91) % 256, 255 - v * 3))
open(src, 'wb').write(b'P6\n9 5\n255\n' + bytes(px))
for pipe in ['pnmtorast -standard ' + src, 'pnmtorast -rle ' + src, 'ppmtopgm %s | pnmtorast -standard' % src,
             'ppmtopgm %s | pnmtorast -rle' % src, 'ppmtopgm %s | pgmtopbm | pnmtorast -rle' % src,
             'ppmtopgm %s | pgmtopbm | pnmtorast -standard' % src, 'pnmtorast -rle -colormap ' + src]:
    r = subprocess.run(['sh', '-c', pipe], capture_output=True)
    if r.returncode == 0 and r.stdout:
        save(r.stdout, 'sunras_read', 'format_probe')
        save(r.stdout[:len(r.stdout) * 2 // 3], 'sunras_read')
