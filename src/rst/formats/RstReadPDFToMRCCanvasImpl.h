// The maker of a PDF page's canvas: the engine's object list for one page, normalised to the pixel grid
// of the page's own images.
#pragma once

#include "formats/pdf/PdfEngine.h"

class RstReadPDFToMRCCanvasImpl {
public:
    // Rewrites the engine's list in place so that it places every object in image pixels relative to the
    // objects' bounding rectangle: the header's page size becomes that rectangle and its resolutions the
    // images' own; uncompressed row bytes, colour codes and bilevel kinds become those of the object-list
    // readers. Failures are reported: -105 an empty page, -3 objects that cannot be placed (or whose
    // placement does not fit 32-bit pixels), -50 uncompressed data of the wrong length.
    void mod_imt(PdfImtNode* list);

    int canvas_width() const { return canvas_width_; }
    int canvas_height() const { return canvas_height_; }
    int origin_x() const { return origin_x_; }
    int origin_y() const { return origin_y_; }

private:
    int canvas_width_ = 0;
    int canvas_height_ = 0; // page box x resolution ratio
    int origin_x_ = 0;
    int origin_y_ = 0; // the bounding rectangle's top-left corner
};
