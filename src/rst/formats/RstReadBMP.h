// Reading Windows bitmaps (BMP files and DIBs), uncompressed or run-length coded (BI_RLE8, BI_RLE4).
//
// The reader delivers, by bit count: 1 bit with a black-and-white palette as 1-bit gray (entry 0 black) or
// gray-reverse (entry 0 white), any other 1-bit palette and 4-bit pixels (also RLE4) as 8-bit indices over
// the palette, 8 bits as 8-bit indices over the palette, 16 bits (5-5-5) and 24 bits as 8-bit RGB. With flip
// set, files stored bottom-up (positive height) come out top-down; without, rows come in file order.
//
// The private-header functions are silent on a storage that holds no bitmap ("BM" missing), report every
// other failure of the header (see RstBMPHeader.h) and give null.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/InputStorage.h"
#include "core/RstCodeBuffer.h"
#include "core/RstRead.h"
#include "formats/RstBMPHeader.h"

class RstReadDIB {
public:
    // Null or closed storage -2, no memory -1, each "RstReadDIB::private_header()".
    static RstReadDIBHeader* private_header(InputStorage* storage);
    // Without a header, the storage's own (-12 "RstReadDIB::create()" when it has none), freed afterwards.
    static RstRead* create(InputStorage* storage, RstReadDIBHeader* header, bool flip);
};

class RstReadBMP {
public:
    // Null or closed storage -2, no memory -1, each "RstReadBMP".
    static RstReadBMPHeader* private_header(InputStorage* storage);
    static RstRead* create(InputStorage* storage, RstReadDIBHeader* header, bool flip);
};

// The stored rows of an uncompressed bitmap from its offset to bits.
class RstReadDIBRaw {
public:
    static RstRead* create(InputStorage* storage, RstReadDIBHeader* header, bool flip);
};

// The run-length code of a bitmap as blocks: image size bytes from the offset to bits (the rest of the storage
// when image size is 0 or reaches past it).
class RstReadDIBRLE {
public:
    static RstRead* create(InputStorage* storage, RstReadDIBHeader* header);
};

// The per-row decoding state of BI_RLE8 (Bits 8) and BI_RLE4 (Bits 4) code.
template <int Bits>
class RstWinRLEDecoder {
public:
    void start(std::int32_t width);
    void clear() { delivered_ = input_row_ = column_ = 0; }
    // One output row of row_bytes() bytes: 1 when it was decoded or blank, -4 after a decoding error (the
    // row keeps what came before the error).
    int decode_row(RstCodeBuffer& code, unsigned char* row);
    std::int32_t row_bytes() const { return row_bytes_; }
    // Rows a delta skipped that are still to come blank, and passing them over without decoding them.
    std::int64_t skipped_rows() const { return input_row_ > delivered_ ? input_row_ - delivered_ : 0; }
    void pass_skipped_rows() { delivered_ = std::max(delivered_, input_row_); }
    // After the end of bitmap every further row is blank.
    bool bitmap_ended() const { return delivered_ > input_row_; }

private:
    void put(unsigned char* row, std::int64_t column, int value) const;

    std::int64_t delivered_ = 0;
    std::int64_t input_row_ = 0;
    std::int64_t column_ = 0;
    std::int32_t width_ = 0;
    std::int32_t row_bytes_ = 0;
};

// Decodes BMP run-length code (encode type 14) into rows of the input's header with encode type 0. A
// decoding error reports warning 4; that row keeps what was decoded before it and every later row is blank.
class RstDecodeWinRLE : public RstCodeDecode {
public:
    void reset() override;

protected:
    explicit RstDecodeWinRLE(RstRead* input);
    std::int32_t rows_left_ = 0;
    std::int32_t height_ = 0;
    int status_ = 1;
};

// The decoder of one pixel size; read_text names the warning of a decoding error.
template <int Bits>
class RstDecodeWinRLEOf : public RstDecodeWinRLE {
public:
    int read(unsigned char* row) override;
    void reset() override;
    int row_bytes() override { return decoder_.row_bytes(); }

protected:
    RstDecodeWinRLEOf(RstRead* input, const char* read_text);
    // False after -3 reported as text for an input other than Bits-bit one-sample code (null passes on).
    static bool accepts(RstRead* input, const char* text);

    RstWinRLEDecoder<Bits> decoder_;
    const char* read_text_;
};

class RstDecodeWinRLE8 : public RstDecodeWinRLEOf<8> {
public:
    // Texts "RstDecodeWinRLE8::create()", "RstDecodeWinRLE8::read()".
    static RstRead* create(RstRead* input);

private:
    explicit RstDecodeWinRLE8(RstRead* input) : RstDecodeWinRLEOf<8>(input, "RstDecodeWinRLE8::read()") {}
};

class RstDecodeWinRLE4 : public RstDecodeWinRLEOf<4> {
public:
    // Texts "RstDecodeWinRLE4::create()", "RstDecodeWinRLE4::read()".
    static RstRead* create(RstRead* input);

private:
    explicit RstDecodeWinRLE4(RstRead* input) : RstDecodeWinRLEOf<4>(input, "RstDecodeWinRLE4::read()") {}
};
