# Makes the seed corpora of the pdf_document and pdf_filters fuzz targets:
#   python3 make_pdf_seeds.py corpus
# (needs ImageMagick, img2pdf, libtiff-tools and qpdf).
import base64, os, subprocess, sys, tempfile, zlib

out = sys.argv[1]
doc_dir = os.path.join(out, 'pdf_document')
flt_dir = os.path.join(out, 'pdf_filters')
os.makedirs(doc_dir, exist_ok=True)
os.makedirs(flt_dir, exist_ok=True)

with tempfile.TemporaryDirectory() as t:
    def sh(cmd):
        subprocess.run(cmd, shell=True, check=True, cwd=t)
    sh('convert -size 16x8 gradient:white-black -quality 50 a.jpg')
    sh('convert -size 40x16 pattern:checkerboard -monochrome -compress Group4 g4.tif')
    sh("img2pdf --title T --author A -o jpeg.pdf a.jpg a.jpg")
    sh("tiff2pdf -t T -o g4.pdf g4.tif")
    for base in ('jpeg', 'g4'):
        sh(f'qpdf --object-streams=generate {base}.pdf {base}-os.pdf')
        sh(f'qpdf --linearize {base}.pdf {base}-lin.pdf')
        sh(f'qpdf --qdf {base}.pdf {base}-qdf.pdf')
        sh(f'qpdf --object-streams=generate --compress-streams=n {base}.pdf {base}-os-raw.pdf')
        # An incremental update that adds an Info entry.
        data = open(os.path.join(t, f'{base}.pdf'), 'rb').read()
        sx = int(data[data.rindex(b'startxref') + 9:].split()[0])
        off = len(data)
        obj = b'90 0 obj\n<< /Title (updated) >>\nendobj\n'
        root = data[data.index(b'/Root', sx) + 5:].split(b'R')[0] + b'R'
        upd = data + obj + b'xref\n90 1\n%010d 00000 n \ntrailer\n<< /Size 91 /Root%s /Info 90 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n' % (off, root, sx, off + len(obj))
        open(os.path.join(t, f'{base}-upd.pdf'), 'wb').write(upd)
        for form in ('', '-os', '-lin', '-qdf', '-os-raw', '-upd'):
            name = f'{base}{form}.pdf'
            open(os.path.join(doc_dir, name), 'wb').write(open(os.path.join(t, name), 'rb').read())

def page_pdf(content, images, flate=False):
    # One page of MediaBox [0 0 48 24] with image XObjects /Im1, /Im2, ... (dictionary entries, data).
    if flate:
        content = zlib.compress(content, 9)
    objs = [b'<< /Type /Catalog /Pages 2 0 R >>', b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>']
    xobj = b''.join(b'/Im%d %d 0 R ' % (i + 1, 5 + i) for i in range(len(images)))
    objs.append(b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 48 24] /Resources << /XObject << ' + xobj +
                b'>> >> /Contents 4 0 R >>')
    objs.append(b'<< /Length %d%s >>\nstream\n' % (len(content), b' /Filter /FlateDecode' if flate else b'') +
                content + b'\nendstream')
    for d, data in images:
        objs.append(b'<< /Length %d /Type /XObject /Subtype /Image %s >>\nstream\n' % (len(data), d) + data +
                    b'\nendstream')
    out, offs = bytearray(b'%PDF-1.4\n'), []
    for i, o in enumerate(objs):
        offs.append(len(out))
        out += b'%d 0 obj\n' % (i + 1) + o + b'\nendobj\n'
    xref = len(out)
    out += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objs) + 1)
    out += b''.join(b'%010d 00000 n \n' % o for o in offs)
    out += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objs) + 1, xref)
    return bytes(out)

# Pages the readers once got wrong: long Flate content, a content bomb past the decoded-size limit, a bad
# string in a text block between two images, stencils of both polarities, bilevel and gray on one page, an
# image drawn 300,000 times (far more objects than a canvas holds).
gray = (b'/Width 4 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray', bytes([0, 64, 128, 192, 255, 192, 128, 64]))
bits = (b'/Width 16 /Height 2 /BitsPerComponent 1 /ColorSpace /DeviceGray', bytes([0xF0, 0x0F, 0x3C, 0xC3]))
left = b'q 24 0 0 24 0 0 cm /Im1 Do Q '
right = b'q 24 0 0 24 24 0 cm /Im2 Do Q'
pages = {
    'long-content.pdf': page_pdf(left + b'q Q ' * 1021 + right, [gray, gray], True),
    'content-bomb.pdf': page_pdf(left + b' ' * (64 << 20) + right, [gray, gray], True),
    'text-hex.pdf': page_pdf(left + b'BT [<zz>] TJ ET ' + right, [gray, gray]),
    'stencils.pdf': page_pdf(b'0 0 1 rg ' + left + right, [
        (b'/Width 16 /Height 2 /ImageMask true /BitsPerComponent 1', bits[1]),
        (b'/Width 16 /Height 2 /ImageMask true /BitsPerComponent 1 /Decode [1 0]', bits[1])]),
    'mixed-kinds.pdf': page_pdf(left + right, [bits, gray]),
    'objects-past-limit.pdf': page_pdf(b'q 48 0 0 24 0 0 cm ' + b'/Im1 Do ' * 300000 + b'Q', [gray], True),
}
for name, data in pages.items():
    open(os.path.join(doc_dir, name), 'wb').write(data)

def lzw(data):
    # Codes with a clear at the start and whenever the table fills; early width change.
    table = {bytes([i]): i for i in range(256)}
    codes, w, nxt = [256], b'', 258
    for c in data:
        wc = w + bytes([c])
        if wc in table:
            w = wc
            continue
        codes.append(table[w])
        if nxt < 4095:
            table[wc] = nxt
            nxt += 1
        else:
            codes.append(256)
            table = {bytes([i]): i for i in range(256)}
            nxt = 258
        w = bytes([c])
    if w:
        codes.append(table[w])
    codes.append(257)
    bits, out, width, n, fresh = '', bytearray(), 9, 258, True
    for code in codes:
        bits += format(code, '0%db' % width)
        if code == 256:
            width, n, fresh = 9, 258, True
        elif fresh:
            fresh = False
        elif n < 4096:
            n += 1
            if n == (1 << width) - 1 and width < 12:
                width += 1
    bits += '0' * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))

text = b'BT /F1 12 Tf (hello) Tj ET q 100 0 0 50 0 0 cm /Im0 Do Q\n' * 8
rows = bytes([2, 1, 2, 3, 4, 1, 5, 5, 5, 5, 4, 9, 8, 7, 6, 3, 1, 1, 1, 1, 0, 1, 2, 3, 4])
seeds = {
    'flate': b'/Filter /FlateDecode\n' + zlib.compress(text),
    'flate-png': b'/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >>\n' + zlib.compress(rows),
    'flate-tiff': b'/Filter /FlateDecode /DecodeParms << /Predictor 2 /Colors 3 /BitsPerComponent 4 /Columns 5 >>\n' + zlib.compress(rows),
    'flate-cut': b'/Filter /FlateDecode\n' + zlib.compress(text)[:30],
    'lzw': b'/Filter /LZWDecode\n' + lzw(text),
    'lzw-png': b'/Filter /LZWDecode /DecodeParms [<< /Predictor 15 /Columns 4 /Colors 1 >>]\n' + lzw(rows),
    'a85': b'/Filter /ASCII85Decode\n' + base64.a85encode(text) + b'~>',
    'ahx': b'/Filter /ASCIIHexDecode\n' + base64.b16encode(text) + b'>',
    'rl': b'/Filter /RunLengthDecode\n' + bytes([2, 0x41, 0x42, 0x43, 0xFE, 0x5A, 0x80]),
    'dct': b'/Filter /DCTDecode /Width 8 /Height 8\n\xff\xd8',
    'ccitt': b'/Filter /CCITTFaxDecode /Width 8 /Height 8 /DecodeParms << /K -1 /BlackIs1 true >>\n\x00',
    'none': b'\nplain bytes',
    'flate-bomb': b'/Filter /FlateDecode\n' + zlib.compress(bytes(64 << 20), 9),
}
for name, data in seeds.items():
    open(os.path.join(flt_dir, name), 'wb').write(data)
