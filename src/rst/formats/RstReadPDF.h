// PDF pages as rasters: the private header of a page (size, resolution, objects, document information)
// and the reader of a page composed from its images. The PDF engine is one per process and not
// re-entrant: every use goes through pdf_engine_mutex.
#pragma once

#include <string>
#include <vector>

#include "core/InputStorage.h"
#include "core/RstHeader.h"
#include "core/RstPtr.h"
#include "core/RstRoot.h"
#include "core/RstStatus.h"
#include "formats/RstReadPDFToMRCCanvasImpl.h"

class RstRead;

// The engine mutex: waits without a time limit; the owning thread may lock it again (each lock is
// released once), as RstMutex allows.
extern RstMutex pdf_engine_mutex;

// The information shared by the headers of one document.
struct RstPDFDocInfo {
    int version = 130; // header line's major x 10 + minor, times 10
    std::string author, subject, keywords, producer, creator, title;
    int page_count = 0;
    std::string mod_date, creation_date;
};

// The private header of one PDF page.
class RstReadPDFHeader : public RstPrivateHeader {
public:
    RstReadPDFHeader(InputStorage* storage, unsigned page);
    // Closes an engine left open, then deletes the header.
    void release() override;
    ~RstReadPDFHeader() override;

    // Reads the document (first header) and renders the page; false when the file is no PDF or the engine
    // found it broken. A page the library cannot show comes back true with its status (-50, -105, -3).
    bool initialize();
    // The header of the following page (made, initialised and kept on first use), or null.
    RstReadPDFHeader* next();
    const RstHeader& rst_header() const { return header_; }
    const RstPDFDocInfo* doc_info() const { return doc_info_ ? &*doc_info_ : nullptr; }
    const RstHeader* thumbnail_header() const { return thumbnail_; }

    unsigned page() const { return page_; }
    int rotation() const { return rotation_; }
    int x_resolution() const { return x_resolution_; }
    int y_resolution() const { return y_resolution_; }
    int object_count() const { return object_count_; }
    bool has_thumbnail() const { return thumbnail_flag_ != 0; }
    int canvas_width() const { return canvas_width_; }
    int canvas_height() const { return canvas_height_; }
    int origin_x() const { return origin_x_; }
    int origin_y() const { return origin_y_; }
    InputStorage* storage() const { return storage_; }
    // The page's serialised object list as its render left it (empty when there is none).
    const std::vector<unsigned char>& page_list() const { return list_; }
    // 1 good; -12 not a PDF file; -13 broken; -50 unsupported content; -105 no image; -3 objects that
    // cannot be placed.
    int status() const { return status_; }
    // For a caller that hands a page whose status is a failure on as its own failure (the probe, the
    // dispatch): releases the header and reports the status with text, unless the step that failed has
    // reported it already; then a status exception that report raised goes on from here.
    void release_as_failure(const char* text);

private:
    bool read_document();
    void render_page();

    unsigned page_;
    int rotation_ = 0;
    int x_resolution_ = 0;
    int y_resolution_ = 0;
    int object_count_ = 0;
    unsigned char thumbnail_flag_ = 0;
    int canvas_width_ = 0;
    int canvas_height_ = 0;
    int origin_x_ = 0;
    int origin_y_ = 0;
    unsigned char engine_open_ = 0;
    InputStorage* storage_;
    RstReadPDFHeader* next_ = nullptr;
    int status_ = RST_OK;
    bool status_reported_ = false; // the failure went to the status object when it happened
    bool status_raised_ = false;   // and its observer raised the status exception
    RstHeader header_;
    RstCountedPtr<RstPDFDocInfo> doc_info_;
    RstHeader* thumbnail_ = nullptr;
    std::vector<unsigned char> list_;
};

class RstReadPDF {
public:
    // The header of page (1-based; 0 also builds the headers of all following pages), owned by the caller
    // and destroyed through release; null when the storage is no PDF file.
    static RstReadPDFHeader* private_header(InputStorage* storage, unsigned page);
    // The composed page as a pipeline reader, or null. The storage must stay open as long as the reader.
    static RstRead* create(InputStorage* storage, unsigned page);
    // The page of the header, from the object list its render kept when there is one.
    static RstRead* create(InputStorage* storage, const RstReadPDFHeader* header);

private:
    static RstRead* create_page(InputStorage* storage, unsigned page, const std::vector<unsigned char>* list);
};

// Converts an engine text (its bytes followed by two zero bytes) into buffer; see RstPDFText.h.
#include "formats/RstPDFText.h"
