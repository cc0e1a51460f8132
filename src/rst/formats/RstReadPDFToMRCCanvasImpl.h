// The maker of a PDF page's canvas: the engine renders the page into an object list, which is normalised to
// the pixel grid of the page's own images, serialised into memory and made into an MRC canvas whose
// objects read their data from the PDF file.
#pragma once

#include <memory>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "core/InputStorage.h"
#include "core/RstHeader.h"
#include "core/RstRoot.h"
#include "core/RstStatus.h"
#include "formats/pdf/PdfEngine.h"

class RstMRCCanvas;

// A pipeline object that makes one object of type T; it has no raster header.
template <class T>
class RstObjectMaker : public RstRoot {
public:
    void header(RstHeader&) override { rst_report(RST_FAILURE, "RstObjectMaker<T>::header()"); }
    virtual T make() = 0;
};

class RstReadPDFToMRCCanvasImpl : public RstObjectMaker<RstMRCCanvas*> {
public:
    // The maker of page (1-based) of the PDF file behind storage (a named storage), initiated; null when
    // the page cannot be rendered. The storage must outlive the maker and the canvas.
    static RstReadPDFToMRCCanvasImpl* create(InputStorage* storage, unsigned page);
    // The maker of a page rendered before: its serialised list as list() gave it, over the same storage.
    // Nothing is rendered again.
    static RstReadPDFToMRCCanvasImpl* create(InputStorage* storage, unsigned page,
                                             const std::vector<unsigned char>& list);

    RstReadPDFToMRCCanvasImpl(unsigned page, InputStorage* storage) : page_(page), storage_(storage) {}
    RstReadPDFToMRCCanvasImpl() = default;
    ~RstReadPDFToMRCCanvasImpl() override;
    // Renders the page under the engine mutex and keeps its serialised list.
    bool initiate() override;
    // The canvas (once); a second call reports 0.
    RstMRCCanvas* make() override;

    // Rewrites the engine's list in place so that it places every object in image pixels relative to the
    // objects' bounding rectangle: the header's page size becomes that rectangle and its resolutions the
    // images' own; uncompressed row bytes, colour codes and bilevel kinds become those of the object-list
    // readers. Failures are reported: -105 an empty page, -3 objects that cannot be placed (or whose
    // placement does not fit 32-bit pixels), -50 uncompressed data of the wrong length. Returns 1, or the
    // code reported when the observer let the report return.
    int mod_imt(PdfImtNode* list);

    int rotation() const { return rotation_; }
    int canvas_width() const { return canvas_width_; }
    int canvas_height() const { return canvas_height_; }
    int origin_x() const { return origin_x_; }
    int origin_y() const { return origin_y_; }
    // The serialised list (null before initiate succeeded).
    InputStorage* list_storage() const { return list_storage_.get(); }
    // The serialised list's bytes (empty before initiate succeeded).
    const std::vector<unsigned char>& list() const { return list_; }

private:
    // Appends a piece over the bytes; false after -1 when it cannot be made or kept.
    bool add_strg(const unsigned char* bytes, int length);
    void serialise(PdfImtNode* list);
    void close_engine();
    bool keep_list(const std::vector<unsigned char>& list);

    unsigned page_ = 0;
    int rotation_ = 0;
    std::vector<std::unique_ptr<InputStorage>> pieces_;
    int make_count_ = 0;
    std::vector<unsigned char> list_;
    unsigned char engine_open_ = 0;
    int canvas_width_ = 0;
    int canvas_height_ = 0; // page box x resolution ratio
    int origin_x_ = 0;
    int origin_y_ = 0; // the bounding rectangle's top-left corner
    InputStorage* storage_ = nullptr;
    std::unique_ptr<ByteArrayInputStorage> list_storage_;
    bool rendered_ = false; // the list came from an earlier render
};
