// GIF files in the raster pipeline: the first image of a GIF 87a or 89a file.
//
// RstReadGIF23::private_header reads what the format probe needs (RstReadGIFHeader): width and height of
// the first image, the colour table as colormap (always 256 entries, zeros past the file's table), 1-bit
// gray or gray reverse for a two-entry table (entry 0 black or not), else 8-bit RGB over the colormap, and
// encode type 11. It is silent on anything that is not a GIF file: the probe tries it on every file that
// earlier probes did not take.
//
// RstReadGIF23 delivers the image's rows as 8-bit colour-table indices, one byte per pixel, with the colour
// table as colormap, whatever the table size; interlaced images come out in row order. Data that fail
// part way give warning rows up to the image height.
#pragma once

#include "core/InputStorage.h"
#include "core/RstHeader.h"
#include "tarvel/RstReadTarvel.h"

class RstReadGIFHeader : public RstPrivateHeader {
public:
    // Reads the header from the storage's position, which it stands at again afterwards.
    explicit RstReadGIFHeader(InputStorage* storage);
    ~RstReadGIFHeader() override = default;

    const RstHeader& rst_header() const { return header_; }
    // 1 when the header was read; -1 no memory or no module, -12 not a GIF, else the decoder's failure.
    int status() const { return status_; }

private:
    int status_ = 1;
    RstHeader header_;
};

class RstReadGIF23 : public RstReadRasterTarvel {
public:
    // Null when the storage holds no GIF (no report), or after a report of another failure.
    static RstReadGIFHeader* private_header(InputStorage* storage);
    // The reader of the storage's GIF from its start; header may be null and is not used. Null after a
    // report.
    static RstReadGIF23* create(InputStorage* storage, RstReadGIFHeader* header);

protected:
    explicit RstReadGIF23(InputStorage* storage) : RstReadRasterTarvel(storage) {}
    CmodModule* create_module(MondrelStream* stream) override;
};
