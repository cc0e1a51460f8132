// Raw LZW-coded rows in the raster pipeline: TIFF compression-5 strips and GIF-style LZW data.
//
// RstReadLZW23 decodes the storage from its position at create to its end into rows of the given header
// (encode type 11 or 12 on input; the reader's own header is that header with encode type 0). Each coded
// row holds row_bytes bytes, at least one line of the header; bytes past the line are dropped. The TIFF
// flavour widens codes one code early and reads plain bytes; the GIF flavour reads length-prefixed
// sub-blocks. Data that run out or turn bad give warning rows (zeros) up to the header's height.
//
// create refuses with -2 a missing or closed storage, row bytes below a line, a minimum code size outside
// 1..8 or a bit order other than 0 or 1, and with -3 a header without width, height, bits, samples or
// colour type, or one whose encode type is not LZW.
#pragma once

#include <cstdint>
#include <vector>

#include "core/InputStorage.h"
#include "core/RstHeader.h"
#include "tarvel/RstHeaderTarvel.h"
#include "tarvel/RstReadTarvel.h"

class RstReadLZW23 : public RstReadRasterTarvel {
public:
    // bit_order 1: codes least significant bit first (GIF always reads them so). The TIFF strip reader
    // passes (strip storage, strip header, line bytes, 8, 0, true). Null after a report.
    static RstReadLZW23* create(InputStorage* storage, const RstHeader& header, int row_bytes, int code_size,
                                int bit_order, bool tiff_flavour);

    void header(RstHeader& out) override;
    int read(unsigned char* line) override;
    int row_bytes() override;

    // Decodes the storage again, from its current position to its end, as a reader made now over it with
    // the same arguments would; the decoder and its memory are kept. The strip reader moves its window onto
    // the next strip of the same shape and restarts the reader there.
    void restart();

protected:
    RstReadLZW23(InputStorage* storage, const RstHeader& header, int row_bytes, int code_size, int bit_order,
                 bool tiff_flavour);
    CmodModule* create_module(MondrelStream* stream) override;

private:
    InputStorage* coded_;
    std::int32_t coded_row_bytes_;
    std::int32_t code_size_;
    std::int32_t bit_order_;
    bool tiff_flavour_;
    // The header given to create with encode type 0; its module view is what the decoder is built with.
    RstHeaderTarvel own_header_;
    // A whole coded row when it is longer than a line.
    std::vector<unsigned char> coded_row_;
};
