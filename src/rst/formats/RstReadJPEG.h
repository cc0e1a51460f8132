// JPEG files in the raster pipeline: the format probe (which flavour of JPEG header a storage holds) and
// the readers that decode a JPEG stream into raster lines.
//
// RstReadJPEG23 decodes the stream from the storage's position at creation to the storage's end and
// delivers 8-bit lines of the stream's components (one for gray, three for YCbCr or RGB, four for CMYK;
// YCbCr is not converted). An abbreviated stream (a TIFF strip without tables) decodes with the tables of
// the option's table set. Data that fail part way give warning lines up to the frame's height; the lines
// after a failure are blank in the delivered type (YCbCr lines Y 0, Cb 128, Cr 128: black, as zero bytes
// are in gray and RGB).
#pragma once

#include <cstdint>
#include <vector>

#include "core/InputStorage.h"
#include "core/RstRead.h"
#include "core/RstYCbCrPlaneSource.h"
#include "tarvel/JpcCodec.h"
#include "tarvel/RstJPEGOption.h"
#include "tarvel/RstReadJPEGHeader.h"
#include "tarvel/RstReadTarvel.h"

class RstReadJPEG {
public:
    // A reader of the stream at the storage's position; the header is not used (the reader parses the
    // stream itself). The option gives the table set for abbreviated streams, the colour type of the
    // coded data (YCbCr when none) and the line limit. Null storage: -2 "RstReadJPEG::create()". Null
    // after a report.
    static RstRead* create(InputStorage* storage, RstReadJPEGHeader* header = nullptr,
                           const RstJPEGOption* option = nullptr);

    // Passes a header just parsed: status 1 returns it; status 0 or below frees it and reports the
    // status (except -12, not this flavour) with "RstReadJPEG::check_header()"; a warning is reported and
    // the header returned. Null reports -1.
    static RstReadJPEGHeader* check_header(RstReadJPEGHeader* header);
    // Tries JFIF, JPEG fax, Exif JPEG, Adobe and plain in this order from the storage's position; the
    // first header that passes is returned (owned by the caller, freed with release()), else the plain
    // try's result.
    static RstReadJPEGHeader* private_header(InputStorage* storage);
};

class RstReadJFIF {
public:
    // A reader of a JFIF stream: without a header the stream must carry a JFIF segment (else -12
    // "RstReadJFIF::create()"). Null or closed storage: -2 with the same text.
    static RstRead* create(InputStorage* storage, RstReadJPEGHeader* header = nullptr);
    static RstReadJPEGHeader* private_header(InputStorage* storage);
};

class RstReadJPEGFax {
public:
    static RstReadJPEGHeader* private_header(InputStorage* storage);
};

class RstReadJPEG23 : public RstReadRasterTarvel, public RstYCbCrPlaneSource {
public:
    // Null storage: -2 "RstReadJPEG23::create()". The option may be null (every field at its default).
    static RstRead* create(InputStorage* storage, RstReadJPEGHeader* header, const RstReadJPEG23Option* option);
    ~RstReadJPEG23() override;

    // Records the coded byte count (the storage's bytes from the start position), then builds the module.
    bool initiate() override;
    int read(unsigned char* line) override;
    // Three-component lines as the decoder's plane rows (one-component lines are copied into `line`).
    int read_planes(unsigned char* line, Rows& rows) override;

protected:
    RstReadJPEG23(InputStorage* storage, const RstReadJPEG23Option& option);
    CmodModule* create_module(MondrelStream* stream) override;

private:
    // The table-only codec context of the option's table set; null when the option has none or after a
    // report (the reader then decodes with the stream's own tables and tries again at the next module).
    JpcContext* create_jpeg_tables();
    // Installs the Huffman tables of one class (0 DC, 1 AC); false after a report.
    bool create_huffman_info(JpcContext* context, const std::vector<RstCountedPtr<RstHuffmanTable>>& tables,
                             int table_class);
    // Makes a line delivered after a failure blank in the lines' colour type (rst_fill_blank_row).
    void blank_failed(unsigned char* line, int bytes);

    JpcContext* tables_ = nullptr;
    std::int32_t coded_bytes_ = 0;
    std::uint8_t rgb_output_ = 0;
    std::int32_t scale_ = 1;
    std::uint8_t luminance_only_ = 0;
    RstReadJPEG23Option option_;
};

// Makes JPEG readers with a header and option it holds (not owned), for RstReadProcessBridge<RstReadJPEG>.
class RstReadJPEGCreator {
public:
    explicit RstReadJPEGCreator(RstReadJPEGHeader* header = nullptr, const RstJPEGOption* option = nullptr)
        : header_(header), option_(option)
    {
    }
    RstRead* operator()(InputStorage* storage) const { return create(storage); }
    RstRead* create(InputStorage* storage) const { return RstReadJPEG::create(storage, header_, option_); }

private:
    RstReadJPEGHeader* header_;
    const RstJPEGOption* option_;
};
