# Makes the hand-built regression seeds of files whose headers promise far more than their bytes hold, or
# whose structure loops, and adds them to the corpora of the targets that read them:
#   python3 make_hostile_seeds.py corpus
import struct, sys
from seed_corpus import Corpora
out = sys.argv[1]
save = Corpora(out, 'bmp_read', 'gif_read', 'sunras_read', 'tiff_read', 'format_probe').save

# A 4-bit BMP of 37 x 16,777,205 rows stored bottom-up in 169 bytes.
palette = b''.join(bytes((i * 16, i * 16, i * 16, 0)) for i in range(16))
info = struct.pack('<IiiHHIIiiII', 40, 37, 16777205, 1, 4, 0, 0, 3780, 3780, 16, 0)
bits = bytes(range(51))
bmp = b'BM' + struct.pack('<IIII', 14 + 40 + 64 + len(bits), 0, 14 + 40 + 64, 0)[:12] + info + palette + bits
save(bmp, 'bmp_read', 'format_probe')

# A 72-byte 24-bit BMP of 32784 x 1575 (155 MB of rows) whose data end 18 bytes into the first stored row.
info = struct.pack('<IiiHHIIiiII', 40, 32784, 1575, 1, 24, 0, 0, 3780, 3780, 0, 0)
bits = bytes(range(18))
bmp = b'BM' + struct.pack('<IHHI', 14 + 40 + len(bits), 0, 0, 14 + 40) + info + bits
save(bmp, 'bmp_read', 'format_probe')

# A 28-byte interlaced GIF of 65535 x 65535.
gif = b'GIF89a' + struct.pack('<HHBBB', 65535, 65535, 0, 0, 0)
gif += b',' + struct.pack('<HHHHB', 0, 0, 65535, 65535, 0x40) + bytes((2, 2, 0x4C, 0x01, 0))
save(gif, 'gif_read', 'format_probe')

# Sun raster files whose colormap length is hundreds of megabytes, in 71 and 543 bytes.
for map_length, tail in ((855000000, 39), (168000000, 511)):
    sun = struct.pack('>8I', 0x59A66A95, 8, 2, 8, 16, 1, 1, map_length) + bytes(i & 0xFF for i in range(tail))
    save(sun, 'sunras_read', 'format_probe')

# TIFF directory chains that point back: a page that is its own next page, and A -> B -> A.
def tiff(pages, links):
    data = bytearray(b'II*\0' + struct.pack('<I', 0))
    strip = len(data)
    data += bytes(range(8))
    offsets = []
    for width in pages:
        offsets.append(len(data))
        entries = [(256, 4, width), (257, 4, 2), (258, 3, 8), (259, 3, 1), (262, 3, 1), (273, 4, strip),
                   (277, 3, 1), (278, 4, 2), (279, 4, 8)]
        data += struct.pack('<H', len(entries))
        for tag, typ, value in entries:
            data += struct.pack('<HHI', tag, typ, 1) + (struct.pack('<HH', value, 0) if typ == 3 else struct.pack('<I', value))
        data += struct.pack('<I', 0)
    data[4:8] = struct.pack('<I', offsets[0])
    for page, target in enumerate(links):
        end = offsets[page] + 2 + 12 * 9
        data[end:end + 4] = struct.pack('<I', offsets[target])
    return bytes(data)
save(tiff([4], [0]), 'tiff_read', 'format_probe')
save(tiff([4, 3], [1, 0]), 'tiff_read', 'format_probe')
