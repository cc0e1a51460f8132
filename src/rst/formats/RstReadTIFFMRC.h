// Reading a TIFF-FX mixed-raster-content page as one image.
//
// The page's own directory is the bilevel mask layer (NewSubfileType bit 4, ImageLayer first value 2);
// background (ImageLayer 1) and foreground (ImageLayer 3) layer directories hang from its SubIFDs and from
// the NextIFD chains of those layer directories. Each layer covers a part of the page, placed by XPosition
// and YPosition and stored at its own resolution. The reader decodes the mask strip by strip; for every
// strip (a band of rows) it composes a background and a foreground plane of 8-bit ITU Lab pixels from the
// layers that overlap the band, each scaled to the mask's resolution, and delivers the background where the
// mask is 0 and the foreground where it is set. Rows without a layer are white (background) or black
// (foreground); a layer's rows outside its image take its DefaultImageColor.
//
// Cost and memory: every layer is read by one reader that lives from the first band it touches to the
// last, so each layer row is decoded once per pass over the page whatever the mask's strip heights. The
// planes are composed for a run of rows in which no layer starts or ends (a band at least), and the bands
// of that run read them in turn, so a mask strip costs its own rows and little more. Only rows are held
// (the stages of one run per plane and the layers' decoders), never a decoded page.
//
// Layers are scaled plainly (area scaling for background, nearest neighbour for foreground) or, with the
// mask-referenced flag, enlarged band by band with the mask as reference: the layer is cut to its overlap
// with the band, the mask likewise, and mask-referenced scaling (cubic for background, linear for
// foreground) fills the overlap.
//
// Refusals: a page beyond RstMRCLimits, or one with layers whose mask has no resolution, -3 at create; a
// layer whose scaled size lies beyond RstMRCLimits -3, more than max_layers layer directories or a
// directory reached twice -13, when the first band is composed (the page then ends). A layer without a
// usable resolution is taken at the mask's (warning 100).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "core/NestedStorage.h"
#include "formats/RstReadTIFF.h"

class RstReadTIFFMRC : public RstReadTIFF {
public:
    // A band or layer rectangle in mask pixels, corners inclusive.
    struct Rect {
        bool empty = false;
        std::int32_t x0 = 0;
        std::int32_t y0 = 0;
        std::int32_t x1 = -1;
        std::int32_t y1 = -1;
        std::int32_t width() const { return empty ? 0 : x1 - x0 + 1; }
        std::int32_t height() const { return empty ? 0 : y1 - y0 + 1; }
        // The common part; empty when either is empty or they do not meet.
        Rect intersect(const Rect& other) const;
    };

    enum Kind { BACKGROUND = 1, FOREGROUND = 3 };

    // Where a layer lies on the page, in mask pixels: its top-left corner and its size at the mask's
    // resolution. Not usable when the layer shows nothing (it lies beyond the page or scales to no pixel).
    struct Placement {
        bool usable = false;
        std::int64_t x0 = 0;
        std::int64_t y0 = 0;
        std::int64_t width = 0;
        std::int64_t height = 0;
    };

    // The tag set of one layer directory, read without SubIFDs at checking level 2.
    class RstReadTIFFMRCChildHeader : public RstReadTIFFHeader {
    public:
        RstReadTIFFMRCChildHeader(InputStorage* view, std::uint32_t byte_order, std::uint32_t offset);
        // The directory at this one's NextIFD has been read as a further layer.
        bool chain_followed = false;
        Placement placement;
    };

    // Layer directories read for one page at most.
    static constexpr std::size_t max_layers = 256;

    // The page reader, or null. -2 "RstReadTIFFMRC::create()" for a missing or closed storage or a tag set
    // that is not a mask layer; -3 with the same text for a page beyond RstMRCLimits or a page with layers
    // whose mask has no resolution. The caller keeps the tag set.
    static RstRead* create(InputStorage* storage, const RstReadTIFFHeader* mask_tags, bool mask_referenced = false);

    ~RstReadTIFFMRC() override;

    // The layers of one kind that overlap the current band, in the order read; the first call reads every
    // layer directory. False after a report (-13, -3, -1), the page then ends.
    bool next_layer_headers(Kind which, std::vector<RstReadTIFFMRCChildHeader*>& out);
    // The layer is of the asked kind and its rows meet the band.
    bool layer_in_band(const RstReadTIFFMRCChildHeader& layer, Kind which) const;

protected:
    RstReadTIFFMRC(InputStorage* storage, const RstReadTIFFHeader& mask);
    // Reads every layer directory (the first call does); false after a report.
    bool read_layers();
    // Reads the directory at offset as a layer; false after a report.
    bool read_layer(std::uint32_t offset);
    // The layer's place at the mask's resolution; false after -3.
    bool place(RstReadTIFFMRCChildHeader& layer);

    InputStorage* file_;
    Rect band_;
    std::int32_t page_width_;
    std::int32_t page_height_;
    RstRational x_resolution_;
    RstRational y_resolution_;
    std::uint32_t byte_order_;
    std::size_t next_sub_ifd_ = 0;
    std::vector<std::unique_ptr<RstReadTIFFMRCChildHeader>> layer_headers_;
    std::vector<std::uint32_t> sub_ifd_offsets_;
    std::set<std::uint32_t> visited_;
    bool layers_failed_ = false;
};

class RstReadAndDecodeTIFFMRC;

// The planes of one band.
class RstReadTIFFMRCChild {
public:
    // A band without layers: ITU Lab white (background) or black (foreground) of the band's size; -2
    // "RstReadTIFFMRCChild::create()" for an empty band.
    static RstRead* create(const RstReadTIFFMRC::Rect& band, bool background);
    // The layers of one kind in the band pasted in order over the band form; -2 with the same text for an
    // empty list or band.
    static RstRead* create(RstReadAndDecodeTIFFMRC& page,
                           const std::vector<RstReadTIFFMRC::RstReadTIFFMRCChildHeader*>& layers,
                           const RstReadTIFFMRC::Rect& band);
    // One layer's rows within the band at full band width: the layer's image at its place over its
    // DefaultImageColor (white or black without one). -3 with the same text for a DefaultImageColor whose
    // count is not SamplesPerPixel.
    static RstRead* create(RstReadAndDecodeTIFFMRC& page, RstReadTIFFMRC::RstReadTIFFMRCChildHeader& layer,
                           const RstReadTIFFMRC::Rect& band);
};

class RstReadAndDecodeTIFFMRC : public RstReadTIFFMRC, public RstReadAndDecodeCodeTiles {
public:
    ~RstReadAndDecodeTIFFMRC() override;
    // The mask's size as 8-bit 3-sample ITU Lab lines.
    void header(RstHeader& out) override;
    // Back to the first band; layer readers start again, layer headers stay.
    void reset() override;
    // The composed band of the next mask strip; null after the last strip or a failure.
    RstRead* next_link() override;

    // One layer's rows as one reader kept across bands. Rows are asked for in increasing order (a row
    // asked again right after it was delivered comes from a copy); asking for an earlier row restarts the
    // layer.
    class LayerStream {
    public:
        // Delivers layer row `row` into line; the byte count, 0 when it cannot.
        int row(std::int64_t row, unsigned char* line);
        RstHeader header;
        int row_bytes = 0;
        // The layer is kept at its own resolution and enlarged band by band.
        bool mask_referenced = false;
        // The view the reader reads the file through; it outlives the reader.
        std::unique_ptr<MoveInMoveOutInputStorage> view;
        RstEndPtr<RstRead> reader;

    private:
        std::int64_t next_ = 0;
        std::int64_t kept_row_ = -1;
        std::vector<unsigned char> kept_;
    };

private:
    friend class RstReadTIFFMRC;
    friend class RstReadTIFFMRCChild;
    RstReadAndDecodeTIFFMRC(InputStorage* storage, const RstReadTIFFHeader& mask, RstTIFFPage page,
                            bool mask_referenced);
    // The layer's reader, made on first use; null after a report.
    LayerStream* stream(const RstReadTIFFMRCChildHeader& layer);
    // Ends the readers of layers that lie wholly above the band.
    void drop_passed_streams();
    // A second decoder of the current mask strip (1-bit lines of the band), read through a view of its
    // own; null after a report.
    RstRead* mask_strip_again();

    // Composes the planes for the rows from the band's first one up to the next row (below the band)
    // where a layer starts or ends; false after a report.
    bool compose_planes();

    bool mask_referenced_;
    std::vector<std::unique_ptr<LayerStream>> streams_;
    // The background and foreground planes of the rows [planes_top_, planes_end_).
    RstEndPtr<RstRead> planes_[2];
    std::int64_t planes_end_ = 0;
    // The current mask strip.
    RstTileSpec strip_{};
};
