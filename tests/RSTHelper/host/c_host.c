/* A plain C host of librastgate.so: the calls a host application makes, with the inputs real hosts pass
   (a page named without a folder, no progress callback, no log), checked through the exported interface
   alone. Usage: rastgate_c_host <empty scratch folder>. Exits 0 when every check holds. */
#include "globalmem.h"
#include "rastgate.h"

#include <dirent.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tiffio.h>
#include <unistd.h>

/* Runs the exported C functions of the library against small pages and compares each answer with
   what a host relies on. Every check function makes its own input in the working folder, with
   libtiff or byte by byte, calls the library on it, tests results through CHECK and deletes its
   files. A failed check adds to the shared counter and the run goes on; main turns that counter
   into the exit status, while a failed setup exits with 2. main must enter the scratch folder
   first, since the pages have relative names. The log setting is shared too: once it is set to
   null, later checks run without a log. */
static int failures;

/* Does not leave the calling function, so code after a failed CHECK still has to guard against a
   null handle or block. The message arguments are evaluated just when the condition is false, and
   the do/while form makes the macro one statement that needs its semicolon. */
#define CHECK(cond, ...)                                                                                  \
    do {                                                                                                  \
        if (!(cond)) {                                                                                    \
            fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #cond);                     \
            fprintf(stderr, __VA_ARGS__);                                                                 \
            fputc('\n', stderr);                                                                          \
            ++failures;                                                                                   \
        }                                                                                                 \
    } while (0)

static int log_lines;
static void count_line(const char* format, ...)
{
    (void)format;
    ++log_lines;
}

/* Further pages of more than 1 bit are LZW-coded. */
static int lzw;

/* A page through libtiff: 1-bit pages G4-coded, others uncompressed (or LZW-coded); pixel(x, y, c) gives
   sample c. */
static void write_tiff(const char* path, int width, int height, int samples, int bits, int photometric, int dpi,
                       unsigned (*pixel)(int x, int y, int c))
{
    TIFF* t = TIFFOpen(path, "w");
    if (!t) {
        /* Status 2 marks a setup that could not be made, apart from the 1 of failed checks. */
        fprintf(stderr, "cannot write %s\n", path);
        exit(2);
    }
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    /* G4 can code nothing but 1-bit pages, so the bit depth is tested first and lzw has no effect
       on them. */
    TIFFSetField(t, TIFFTAG_COMPRESSION, bits == 1 ? COMPRESSION_CCITTFAX4 : lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
    /* Puts the whole page in one strip, which damage_strip relies on when it looks at entry 0
       alone. */
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    /* The tag is read from the variable arguments as a double. A float is promoted to one; a plain
       int passed here would be read wrongly. */
    TIFFSetField(t, TIFFTAG_XRESOLUTION, (float)dpi);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, (float)dpi);
    /* Rounds a partly used byte up: 1001 pixels of 1 bit take 126 bytes, 64 pixels of 3 x 8 bits
       take 192. */
    size_t row_bytes = ((size_t)width * samples * bits + 7) / 8;
    unsigned char* row = calloc(row_bytes, 1);
    for (int y = 0; y < height; ++y) {
        /* The 1-bit branch can just set bits, so without this the marks of the row above would
           stay. */
        memset(row, 0, row_bytes);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < samples; ++c) {
                unsigned v = pixel(x, y, c);
                /* The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. The other
                   branch stores one whole byte per sample, so it fits 8-bit pages and no other
                   depth. */
                if (bits == 1) {
                    if (v)
                        row[x / 8] |= (unsigned char)(0x80 >> (x % 8));
                } else {
                    /* Samples of a pixel lie side by side: sample 1 of pixel 2 in an RGB row goes
                       to byte 7. */
                    row[(size_t)x * samples + c] = (unsigned char)v;
                }
            }
        TIFFWriteScanline(t, row, (uint32_t)y, 0);
    }
    free(row);
    /* Closing writes the pending strip and the directory; the library can read the page from here
       on. */
    TIFFClose(t);
}

/* Runs of 3 set pixels repeat every 12 columns and move 3 columns left every 5 rows: row 0 sets x
   = 0 to 2, row 5 sets x = 9 to 11. */
static unsigned strokes(int x, int y, int c) { (void)c; return (x / 3 + y / 5) % 4 == 0; }
/* Saved as MINISBLACK, where a 1 is white, this shows the same picture as strokes saved as
   MINISWHITE. */
static unsigned strokes_inverted(int x, int y, int c) { return !strokes(x, y, c); }
/* Values wrap at 256: x = 70 gives 280, stored as 24. A one-sample page asks for c = 0 alone, so
   all its rows are alike. */
static unsigned colours(int x, int y, int c) { return (unsigned)(c == 0 ? x * 4 : c == 1 ? y * 5 : 128) & 0xFF; }

/* The names in the folder other than "." and ".."; a name list joined by spaces. */
static void folder_names(const char* folder, char* out, size_t size)
{
    /* An unreadable folder thus yields an empty string, which the caller's comparison reports as a
       failure. */
    out[0] = 0;
    DIR* d = opendir(folder);
    if (!d)
        return;
    for (struct dirent* e; (e = readdir(d)) != NULL;) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        /* strncat's limit counts the characters added, with the terminating zero on top, hence the
           extra 1. A list too long for the buffer is cut. Each name is followed by a space, the
           last one too. */
        strncat(out, e->d_name, size - strlen(out) - 1);
        strncat(out, " ", size - strlen(out) - 1);
    }
    closedir(d);
}

/* Looks at offset `at` within the first 64 bytes, so at + n may not exceed 64. A file that cannot
   be opened or is too short counts as no match. */
static int file_starts_with(const char* path, const unsigned char* bytes, size_t n, size_t at)
{
    unsigned char buffer[64];
    FILE* f = fopen(path, "rb");
    if (!f)
        return 0;
    size_t got = fread(buffer, 1, sizeof buffer, f);
    fclose(f);
    return got >= at + n && memcmp(buffer + at, bytes, n) == 0;
}

/* A page named without a folder, as "./name" and by its full path is corrected in place, and neither the
   page's folder nor the temporary folder keeps a file of the correction. */
static void correction_of_any_path_form(const char* folder)
{
    const char* forms[3] = {"page.tif", "./page.tif", NULL};
    char full[4096];
    /* main has already entered this folder, so the joined name reaches the same page when the
       argument is an absolute path. */
    snprintf(full, sizeof full, "%s/page.tif", folder);
    forms[2] = full;
    for (int i = 0; i < 3; ++i) {
        /* The correction overwrites the page, so each round needs a fresh 200 x 100 one; otherwise
           the second would start from 180 x 90. */
        write_tiff("page.tif", 200, 100, 1, 1, PHOTOMETRIC_MINISWHITE, 300, strokes);
        /* The third and fourth values add up to the change in width, the fifth and sixth to the
           change in height: 200 - 10 - 10 = 180 and 100 - 5 - 5 = 90. */
        CORRECT_SIZE_PARAM p = {180, 90, -10, -10, -5, -5, 0};
        int result = RSTHelperConvertImgForCorrectSize(NULL, forms[i], &p);
        CHECK(result == 0, "correction of %s answered %d", forms[i], result);
        RST_IMAGE_INFO info;
        /* Gives the comparison and the message defined values even if the call fails without
           filling the structure. */
        memset(&info, 0, sizeof info);
        result = RSTHelperGetImageInfomation("page.tif", &info);
        CHECK(result == 0 && info.width == 180 && info.height == 90 && info.x_dpi == 300,
              "%s corrected: %d, %d x %d at %d dpi", forms[i], result, info.width, info.height, info.x_dpi);
        char names[4096];
        folder_names(".", names, sizeof names);
        /* Compares the whole listing, trailing space included, so one extra file of any name fails
           the check. */
        CHECK(strcmp(names, "page.tif ") == 0, "%s left files behind: %s", forms[i], names);
    }
    unlink("page.tif");
}

/* A colour page keeps its resolution through a correction, as a JFIF file, and later transfers read it. */
static void colour_correction_keeps_resolution(void)
{
    write_tiff("colour.tif", 64, 48, 3, 8, PHOTOMETRIC_RGB, 150, colours);
    /* Cuts the width and extends the height in one correction: 64 - 2 - 2 = 60, 48 + 0 + 2 = 50. */
    CORRECT_SIZE_PARAM p = {60, 50, -2, -2, 0, 2, 0};
    int result = RSTHelperConvertImgForCorrectSize(NULL, "colour.tif", &p);
    CHECK(result == 0, "colour correction answered %d", result);
    static const unsigned char jfif[] = {'J', 'F', 'I', 'F', 0};
    /* In a JFIF file the identifier follows the 2-byte start marker, the 2-byte APP0 marker and
       the 2-byte segment length, hence offset 6. */
    CHECK(file_starts_with("colour.tif", jfif, sizeof jfif, 6), "the corrected colour page is not a JFIF file");
    RST_IMAGE_INFO info;
    memset(&info, 0, sizeof info);
    result = RSTHelperGetImageInfomation("colour.tif", &info);
    CHECK(result == 0 && info.width == 60 && info.height == 50 && info.x_dpi == 150 && info.y_dpi == 150 &&
              info.samples_per_pixel == 3,
          "corrected colour page: %d, %d x %d at %d x %d dpi, %d samples", result, info.width, info.height,
          info.x_dpi, info.y_dpi, info.samples_per_pixel);
    /* The file is still called .tif but now holds JPEG data, so these transfers succeed just when
       the reader does not go by the name. */
    result = RSTHelperFileTransfer(NULL, "colour.tif", "colour.bmp", RSTHELPER_OUT_BMP);
    CHECK(result == 0, "corrected colour page to BMP answered %d", result);
    result = RSTHelperFileTransfer(NULL, "colour.tif", "colour-out.tif", RSTHELPER_OUT_TIFF);
    CHECK(result == 0, "corrected colour page to TIFF answered %d", result);
    unlink("colour.tif");
    unlink("colour.bmp");
    unlink("colour-out.tif");
}

/* Every transfer runs to its end without a progress callback, and without a log. */
static void no_progress_callback_and_no_log(void)
{
    /* Replaces the counting log and is not undone, so the checks that main runs afterwards have no
       log either. */
    RSTHelperInitialize(NULL);
    write_tiff("gray.tif", 50, 40, 1, 8, PHOTOMETRIC_MINISBLACK, 200, colours);
    HGLOBAL block = NULL;
    int result = RSTHelperNativeTransfer(NULL, "gray.tif", &block);
    CHECK(result == 0 && block != NULL, "native transfer without callback answered %d", result);
    GlobalFree(block);
    /* Cleared so that the next check sees the preview's own block and not the handle freed above. */
    block = NULL;
    result = RSTHelperPreviewTransfer(NULL, "gray.tif", &block, 10, 10);
    CHECK(result == 0 && block != NULL, "preview without callback answered %d", result);
    GlobalFree(block);
    result = RSTHelperFileTransfer(NULL, "gray.tif", "gray.jpg", RSTHELPER_OUT_JPEG);
    CHECK(result == 0, "file transfer without callback answered %d", result);
    HANDLE_MEM_XFER* handle = NULL;
    result = RSTHelperMemoryInitialize(NULL, "gray.tif", &handle);
    CHECK(result == 0 && handle != NULL, "memory transfer without callback answered %d", result);
    if (handle) {
        /* A row of 50 gray bytes is padded to 52, so the buffer holds all 40 rows and a single
           call must also raise the end flag. */
        unsigned char buffer[52 * 40];
        MEM_XFER_BLOCK got;
        int end = 0;
        result = RSTHelperMemoryWriter(handle, buffer, (int)sizeof buffer, &got, &end);
        CHECK(result == 0 && end == 1 && got.rows == 40, "memory writer: %d, end %d, %d rows", result, end, got.rows);
        RSTHelperMemoryTerminate(handle);
    }
    /* Failures write log lines: none reach a null log. */
    block = NULL;
    result = RSTHelperNativeTransfer(NULL, "missing.tif", &block);
    CHECK(result == RSTHELPER_ERR_FILE_OPEN && block == NULL, "missing page answered %d", result);
    unlink("gray.tif");
    unlink("gray.jpg");
}

/* A BMP whose rows no reader can hold is refused by the description as by the transfers. */
static void bmp_too_wide_for_any_reader(void)
{
    static const int bits[] = {8, 24};
    for (int i = 0; i < 2; ++i) {
        /* Room for the 14-byte file header, the 40-byte info header, a palette of 256 entries of 4
           bytes and 16 bytes of pixel data. */
        unsigned char file[54 + 1024 + 16];
        memset(file, 0, sizeof file);
        /* The pixels start at 1078 with the palette and at 54 without, so the files are 1094 and
           70 bytes long. */
        unsigned offset = 54 + (bits[i] == 8 ? 1024 : 0);
        unsigned size = offset + 16;
        file[0] = 'B';
        file[1] = 'M';
        /* Fields such as the one at offset 2 are not aligned, so they are copied bytewise. The
           values go out in host byte order, which matches BMP on a little-endian machine. */
        memcpy(file + 2, &size, 4);
        memcpy(file + 10, &offset, 4);
        /* At this width an 8-bit row padded to 4 bytes takes 2147483648 bytes, one more than a
           32-bit int holds, and a 24-bit row takes over 6 billion. */
        unsigned header = 40, width = 0x7FFFFFFF, height = 1;
        unsigned short planes = 1, bit_count = (unsigned short)bits[i];
        memcpy(file + 14, &header, 4);
        memcpy(file + 18, &width, 4);
        memcpy(file + 22, &height, 4);
        memcpy(file + 26, &planes, 2);
        memcpy(file + 28, &bit_count, 2);
        FILE* f = fopen("wide.bmp", "wb");
        fwrite(file, 1, size, f);
        fclose(f);
        RST_IMAGE_INFO info;
        /* The pattern shows whether a refused description wrote to the caller's structure: the
           width must still read 0x5A5A5A5A. */
        memset(&info, 0x5A, sizeof info);
        int described = RSTHelperGetImageInfomation("wide.bmp", &info);
        HGLOBAL block = NULL;
        int transferred = RSTHelperNativeTransfer(NULL, "wide.bmp", &block);
        CHECK(described == RSTHELPER_ERR_RASTER && info.width == 0x5A5A5A5A,
              "%d-bit BMP of width 2^31-1 described with %d", bits[i], described);
        CHECK(transferred == RSTHELPER_ERR_RASTER && block == NULL, "%d-bit BMP of width 2^31-1 transferred with %d",
              bits[i], transferred);
    }
    unlink("wide.bmp");
}

/* The bits past the width of a 1-bit bitmap's rows are zero, whatever the page's polarity: the two
   polarities of one picture give the same bitmap. */
static void bitmap_rows_end_in_zero_bits(void)
{
    /* 1001 is 125 x 8 + 1, so the last pixel sits alone in the top bit of byte 125. The other 7
       bits of that byte and bytes 126 and 127 are padding. */
    write_tiff("white.tif", 1001, 12, 1, 1, PHOTOMETRIC_MINISWHITE, 300, strokes);
    write_tiff("black.tif", 1001, 12, 1, 1, PHOTOMETRIC_MINISBLACK, 300, strokes_inverted);
    HGLOBAL blocks[2] = {NULL, NULL};
    const char* names[2] = {"white.tif", "black.tif"};
    /* Rows are padded to a multiple of 32 bits, 1001 to 1024, which is 128 bytes. The pixels
       follow the 40-byte header and two palette entries of 4 bytes. */
    const size_t stride = 128, pixels = 40 + 8;
    for (int i = 0; i < 2; ++i) {
        int result = RSTHelperNativeTransfer(NULL, names[i], &blocks[i]);
        CHECK(result == 0 && blocks[i] != NULL, "%s: %d", names[i], result);
        if (!blocks[i])
            return;
        const unsigned char* dib = GlobalLock(blocks[i]);
        int padded = 0;
        for (int y = 0; y < 12; ++y) {
            const unsigned char* row = dib + pixels + (size_t)y * stride;
            /* The mask leaves out the top bit, which is the last pixel. Up to 3 bytes a row can
               count, 36 for the bitmap. */
            padded += (row[125] & 0x7F) != 0;
            for (size_t b = 126; b < stride; ++b)
                padded += row[b] != 0;
        }
        CHECK(padded == 0, "%s: %d padding bytes of the bitmap are not zero", names[i], padded);
        GlobalUnlock(blocks[i]);

        /* The same rows in a host's buffer that held other bytes: the padding is zero there too. */
        HANDLE_MEM_XFER* handle = NULL;
        result = RSTHelperMemoryInitialize(NULL, names[i], &handle);
        CHECK(result == 0 && handle != NULL, "%s: memory transfer answered %d", names[i], result);
        if (handle) {
            static unsigned char buffer[128 * 12];
            /* 0xA5 has bits set in the part that the mask keeps, so padding the writer leaves
               alone shows up in the count. */
            memset(buffer, 0xA5, sizeof buffer);
            MEM_XFER_BLOCK got;
            int end = 0;
            result = RSTHelperMemoryWriter(handle, buffer, (int)sizeof buffer, &got, &end);
            CHECK(result == 0 && end == 1 && got.rows == 12 && got.bytes_per_row == (int)stride,
                  "%s: memory writer: %d, end %d, %d rows", names[i], result, end, got.rows);
            padded = 0;
            for (int y = 0; y < 12; ++y) {
                const unsigned char* row = buffer + (size_t)y * stride;
                padded += (row[125] & 0x7F) != 0;
                for (size_t b = 126; b < stride; ++b)
                    padded += row[b] != 0;
            }
            CHECK(padded == 0, "%s: %d padding bytes of the memory rows are not zero", names[i], padded);
            RSTHelperMemoryTerminate(handle);
        }
    }
    /* A host that calls the writer until the end flag without a handle is told, and does not wait for ever. */
    MEM_XFER_BLOCK got;
    int end = 0, result = 0, calls = 0;
    unsigned char row[128];
    /* The limit of 3 ends the test even if the writer were to answer success without ever raising
       the end flag. */
    while (!end && result == 0 && calls < 3) {
        result = RSTHelperMemoryWriter(NULL, row, (int)sizeof row, &got, &end);
        ++calls;
    }
    CHECK(result == RSTHELPER_ERR_ILLEGAL && calls == 1, "null handle: %d after %d calls", result, calls);
    /* Sizes are compared first, so memcmp runs on equal lengths and stays inside both blocks. It
       covers header and palette as well as the rows. */
    CHECK(GlobalSize(blocks[0]) == GlobalSize(blocks[1]) &&
              memcmp(GlobalLock(blocks[0]), GlobalLock(blocks[1]), GlobalSize(blocks[0])) == 0,
          "the two polarities of one page give different bitmaps");
    GlobalFree(blocks[0]);
    GlobalFree(blocks[1]);
    unlink("white.tif");
    unlink("black.tif");
}

/* Overwrites 16 bytes in the middle of the page's one strip. */
static void damage_strip(const char* path)
{
    /* Finds the strip through the page's own directory, then changes the file with plain stdio.
       Header and directory stay intact, so the page still opens and the damage appears when the
       rows are decoded. The strip has to be at least 32 bytes long for the junk to stay inside it. */
    TIFF* t = TIFFOpen(path, "r");
    uint64_t* offsets = NULL;
    uint64_t* counts = NULL;
    if (!t || !TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets) || !TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts)) {
        fprintf(stderr, "cannot read the strips of %s\n", path);
        exit(2);
    }
    /* The arrays belong to the TIFF handle, so the position is worked out before it is closed. */
    long at = (long)(offsets[0] + counts[0] / 2);
    TIFFClose(t);
    static const unsigned char junk[16] = {0x13, 0xA7, 0x5C, 0xE2, 0x09, 0x6B, 0xD4, 0x31,
                                           0x8F, 0x72, 0xC6, 0x2D, 0x94, 0xEB, 0x50, 0x1E};
    /* "r+b" overwrites in place; "wb" would empty the file. */
    FILE* f = fopen(path, "r+b");
    if (!f || fseek(f, at, SEEK_SET) != 0 || fwrite(junk, 1, sizeof junk, f) != sizeof junk) {
        fprintf(stderr, "cannot damage %s\n", path);
        exit(2);
    }
    fclose(f);
}

/* Pages whose strips are damaged: no transfer returns success, and the host goes on. */
static void damaged_pages_never_succeed(void)
{
    static const char* const names[2] = {"damaged-g4.tif", "damaged-lzw.tif"};
    write_tiff(names[0], 600, 400, 1, 1, PHOTOMETRIC_MINISWHITE, 300, strokes);
    /* Set around this one page and cleared at once, because it is shared by all later write_tiff
       calls. */
    lzw = 1;
    write_tiff(names[1], 300, 200, 1, 8, PHOTOMETRIC_MINISBLACK, 300, colours);
    lzw = 0;
    for (int i = 0; i < 2; ++i) {
        damage_strip(names[i]);
        HGLOBAL block = NULL;
        int result = RSTHelperNativeTransfer(NULL, names[i], &block);
        CHECK(result == RSTHELPER_ERR_FILE && block == NULL, "%s: native transfer answered %d", names[i], result);
        block = NULL;
        result = RSTHelperPreviewTransfer(NULL, names[i], &block, 100, 100);
        CHECK(result == RSTHELPER_ERR_FILE && block == NULL, "%s: preview answered %d", names[i], result);
        result = RSTHelperFileTransfer(NULL, names[i], "damaged.bmp", RSTHELPER_OUT_BMP);
        /* A failed transfer must not leave a partial output file either. */
        CHECK(result == RSTHELPER_ERR_FILE && access("damaged.bmp", F_OK) != 0, "%s: file transfer answered %d",
              names[i], result);
        HANDLE_MEM_XFER* handle = NULL;
        result = RSTHelperMemoryInitialize(NULL, names[i], &handle);
        /* Starting the transfer must still succeed: the damage lies in the pixel data, which the
           writer call below decodes. */
        CHECK(result == 0 && handle != NULL, "%s: memory transfer answered %d", names[i], result);
        if (handle) {
            /* Larger than either page needs, 400 rows of 76 bytes or 200 rows of 300, so one call
               asks for all rows and has to meet the damage. */
            static unsigned char buffer[600 * 400];
            MEM_XFER_BLOCK got;
            int end = 0;
            result = RSTHelperMemoryWriter(handle, buffer, (int)sizeof buffer, &got, &end);
            CHECK(result == RSTHELPER_ERR_FILE && end == 0, "%s: memory writer: %d, end %d, %d rows", names[i], result,
                  end, got.rows);
            RSTHelperMemoryTerminate(handle);
        }
        /* Keeps the page's own size with no shift, so the failure can come from nothing but the
           damaged strip. */
        CORRECT_SIZE_PARAM same = {i == 0 ? 600 : 300, i == 0 ? 400 : 200, 0, 0, 0, 0, 0};
        result = RSTHelperConvertImgForCorrectSize(NULL, names[i], &same);
        CHECK(result == RSTHELPER_ERR_FILE, "%s: correction answered %d", names[i], result);
        unlink(names[i]);
    }
}

int main(int argc, char** argv)
{
    if (argc != 2 || chdir(argv[1]) != 0) {
        fprintf(stderr, "usage: %s <empty scratch folder>\n", argv[0]);
        return 2;
    }
    /* The correction's temporary files go to the same folder, so none may stay behind there either. */
    setenv("TMPDIR", argv[1], 1);
    /* Silences libtiff's warnings; its error handler stays in place. */
    TIFFSetWarningHandler(NULL);
    RSTHelperInitialize(count_line);
    /* Runs first, while the folder is still empty, because it compares the complete listing. */
    correction_of_any_path_form(argv[1]);
    colour_correction_keeps_resolution();
    bitmap_rows_end_in_zero_bits();
    bmp_too_wide_for_any_reader();
    no_progress_callback_and_no_log();
    damaged_pages_never_succeed();
    printf("%d checks failed\n", failures);
    /* The count itself is not returned: an exit status keeps 8 bits, so 256 failures would look
       like success. */
    return failures == 0 ? 0 : 1;
}
