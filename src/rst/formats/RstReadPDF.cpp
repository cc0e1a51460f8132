/*
 * Turns a page of a PDF file into a header describing it or a reader of its composed raster. The
 * canvas maker opens the engine under the process-wide mutex, has the page rendered to an object
 * list, flattens that list into bytes of its own and closes the engine; the canvas is then built
 * from those bytes. The header uses the same maker to learn size, resolution and objects, and
 * keeps the list so that a later reader on the same storage can skip the render. Failures travel
 * as status codes, reports and, where a report raises, RstStatus exceptions.
 */
#include "formats/RstReadPDF.h"

#include <cstring>
#include <new>

#include "core/ByteArrayStorage.h"
#include "core/ConsecutiveInputStorage.h"
#include "formats/mrc/RstComposeMRCCanvas.h"
#include "formats/mrc/RstMRCCanvas.h"
#include "formats/mrc/RstReadIMT.h"
#include "geometry/RstScaleCommand.h"

RstMutex pdf_engine_mutex;

// The engine refuses a page's list where the canvas would: probe and reader give the same status.
static_assert(PDF_IMT_MAX_OBJECTS == RstMRCLimits::max_objects);

namespace {

// Engine results as status codes: every refusal is negative.
int engine_status(int rc)
{
    // Codes without a case, PDF_ERR_SYNTAX among them, become RST_INCONSISTENT. That is why
    // read_document tests the engine's own code when it has to tell a syntax error from other
    // damage.
    switch (rc) {
    case PDF_OK: return RST_OK;
    case PDF_ERR_UNSUPPORTED:
    case PDF_ERR_OVERFLOW: return RST_UNSUPPORTED_OPTION; // content past what the engine shows or nests
    case PDF_ERR_MEMORY: return RST_NO_MEMORY;            // a page the engine's pool cannot hold
    case PDF_ERR_OBJECTS: return RST_UNSUPPORTED_INPUT;   // more objects than a canvas holds
    case PDF_ERR_FILE: return RST_IO;
    case PDF_OPEN_FAILED: return RST_FILE_OPEN;
    default: return RST_INCONSISTENT; // a damaged file: syntax, types, values, missing objects, loops
    }
}

// The result points into keep, so keep must outlive it and stay unchanged. Null means that the
// storage has no name to open a file by.
const char* name_of(InputStorage* storage, std::string& keep)
{
    auto* n = dynamic_cast<Namable*>(storage);
    if (!n)
        return nullptr;
    keep = n->name();
    return keep.empty() ? nullptr : keep.c_str();
}

// The status object's PDF format switch.
bool pdf_format_enabled()
{
    // Without a status object there is no switch to consult, and the format counts as enabled.
    RstStatusHolder* holder = RstStatusHolder::instance();
    if (!holder)
        return true;
    unsigned char enabled[RstStatusHolder::format_count];
    holder->copy_format_enabled(enabled);
    return enabled[RstStatusHolder::FORMAT_PDF] != 0;
}

constexpr const char* kInitiate = "RstReadPDFToMRCCanvasImpl::initiate()";

// Why the last render on this thread failed, for the page header when the observer let the report return.
thread_local int t_render_failure = RST_OK;
constexpr const char* kInitialize = "RstReadPDFHeader::initialize()";

// A page that cannot be shown, found while the header renders it (not a status exception: whether it was
// reported is told by the error count).
struct PageFailure {
    int code;
};

// The failures that leave initialize with a header carrying them.
bool page_status(int code)
{
    // Memory, file and page-beyond-last failures are not in this list, so for them initialize does
    // not hand back a header.
    return code == RST_INCONSISTENT || code == RST_UNSUPPORTED_OPTION || code == RST_OBJECT_LIST ||
           code == RST_UNSUPPORTED_INPUT;
}

} // namespace

// ---- The canvas maker ----

RstReadPDFToMRCCanvasImpl* RstReadPDFToMRCCanvasImpl::create(InputStorage* storage, unsigned page)
{
    if (!storage || page == 0) {
        rst_report(RST_INVALID_ARGUMENT, "RstReadPDFToMRCCanvasImpl::create()");
        return nullptr;
    }
    // The engine opens files by path, so a storage that cannot give a name cannot be rendered.
    // This ends in null without a report here.
    if (!dynamic_cast<Namable*>(storage))
        return nullptr;
    RstEndPtr<RstReadPDFToMRCCanvasImpl> made(new (std::nothrow) RstReadPDFToMRCCanvasImpl(page, storage));
    return rst_create_end(made);
}

// Makes the maker from a list rendered earlier. The engine is not opened on this path, so the
// storage needs no name for it.
RstReadPDFToMRCCanvasImpl* RstReadPDFToMRCCanvasImpl::create(InputStorage* storage, unsigned page,
                                                             const std::vector<unsigned char>& list)
{
    if (!storage || page == 0) {
        rst_report(RST_INVALID_ARGUMENT, "RstReadPDFToMRCCanvasImpl::create()");
        return nullptr;
    }
    RstEndPtr<RstReadPDFToMRCCanvasImpl> made(new (std::nothrow) RstReadPDFToMRCCanvasImpl(page, storage));
    if (made && !made->keep_list(list))
        return nullptr;
    return rst_create_end(made);
}

bool RstReadPDFToMRCCanvasImpl::keep_list(const std::vector<unsigned char>& list)
{
    try {
        // The maker takes its own copy, so the list no longer depends on the header it came from.
        list_ = list;
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, "RstReadPDFToMRCCanvasImpl::create()");
        return false;
    }
    list_storage_.reset(new (std::nothrow) ByteArrayInputStorage(list_.data(), static_cast<int>(list_.size())));
    if (!list_storage_) {
        rst_report(RST_NO_MEMORY, "RstReadPDFToMRCCanvasImpl::create()");
        return false;
    }
    // Marks the render as done: initiate then returns true at once and leaves the engine alone.
    rendered_ = true;
    return true;
}

RstReadPDFToMRCCanvasImpl::~RstReadPDFToMRCCanvasImpl()
{
    if (engine_open_) {
        RstMutexLock lock(pdf_engine_mutex);
        // An exception leaving a destructor would end the process, so whatever closing raises is
        // dropped.
        try {
            close_engine();
        } catch (...) {
        }
    }
}

void RstReadPDFToMRCCanvasImpl::close_engine()
{
    // Callers hold pdf_engine_mutex, because the engine closed here is shared by the whole
    // process.
    pdf_close();
    engine_open_ = 0;
}

bool RstReadPDFToMRCCanvasImpl::initiate()
{
    if (rendered_)
        return true;
    std::string keep;
    const char* path = name_of(storage_, keep);
    if (!path)
        return false;
    RstMutexLock lock(pdf_engine_mutex);
    // The engine is closed on every way out, reports included.
    struct Closer {
        // Declared after the lock and so destroyed before it: the engine is closed while the mutex
        // is still held. On the normal way out close_engine has already cleared the flag and this
        // does nothing.
        RstReadPDFToMRCCanvasImpl* self;
        ~Closer()
        {
            if (!self->engine_open_)
                return;
            try {
                self->close_engine();
            } catch (...) {
            }
        }
    } closer{this};
    // Cleared first, so that a failure from an earlier page on this thread is not taken for this
    // one's.
    t_render_failure = RST_OK;
    auto check = [](int rc) {
        const int code = engine_status(rc);
        if (code == RST_OK)
            return true;
        // Stored before the report, since the report may raise and not come back here.
        t_render_failure = code;
        rst_report(code, kInitiate);
        return false;
    };
    if (!check(pdf_open(path)))
        return false;
    // Set only after a successful open, so the closer does not close an engine that this maker
    // never opened.
    engine_open_ = 1;
    PdfDocInfo info{};
    if (!check(pdf_get_info(&info)))
        return false;
    // Pages count from 1: page 3 of a two-page document is refused here, page 2 passes.
    if (static_cast<unsigned>(info.page_count) < page_) {
        t_render_failure = RST_PAGE_BEYOND_LAST;
        rst_report(RST_PAGE_BEYOND_LAST, kInitiate);
        return false;
    }
    PdfImtNode* list = nullptr;
    if (!check(pdf_get_page(static_cast<int>(page_), &list)) || !list)
        return false;
    // A list that cannot be placed ends the render; the code is kept so that render_page can throw
    // it as the page's status.
    const int placed = mod_imt(list);
    if (placed != RST_OK) {
        t_render_failure = placed;
        return false;
    }
    // The list is flattened while the engine is still open; afterwards only the bytes in list_ are
    // used.
    serialise(list);
    close_engine();
    // serialise returns nothing, so a storage still null is the sign that it failed.
    return list_storage_ != nullptr;
}

bool RstReadPDFToMRCCanvasImpl::add_strg(const unsigned char* bytes, int length)
{
    // Held from the start, so that a list that cannot grow frees the piece.
    std::unique_ptr<InputStorage> s(new (std::nothrow) ByteArrayInputStorage(bytes, length));
    try {
        if (s) {
            pieces_.push_back(std::move(s));
            return true;
        }
    } catch (const std::bad_alloc&) {
    }
    rst_report(RST_NO_MEMORY, "RstReadPDFToMRCCanvasImpl::add_strg()");
    return false;
}

void RstReadPDFToMRCCanvasImpl::serialise(PdfImtNode* list)
{
    // Gathers the header record, the object records and the end record as pieces, then reads them
    // as one run into list_. On any failure list_storage_ is left unset, which initiate turns into
    // false.
    pieces_.clear();
    // A piece left out would shift every record after it: the list is made whole or not at all.
    if (!add_strg(pdf_imt_record(list), PDF_IMT_HEADER_BYTES))
        return;
    // The rotation word lies just behind the bytes copied for the header record, so it is not part
    // of the flattened list and has to be picked up here. A value of -1 is kept as 0.
    const std::int32_t rotation = static_cast<std::int32_t>(pdf_imt_word(list, PDF_IMT_HEADER_BYTES));
    rotation_ = rotation == -1 ? 0 : rotation;
    for (PdfImtNode* n = list->next; n; n = n->next) {
        // The end record has a length of its own and closes the list; nodes after it are not
        // copied.
        const bool end = pdf_imt_word(n, 0) == PDF_IMT_END;
        if (!add_strg(pdf_imt_record(n), end ? PDF_IMT_END_BYTES : PDF_IMT_OBJECT_BYTES))
            return;
        if (end)
            break;
    }
    std::vector<InputStorage*> parts;
    for (auto& p : pieces_)
        parts.push_back(p.get());
    ConsecutiveInputStorage all(parts);
    const int size = all.size();
    try {
        list_.assign(static_cast<std::size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, kInitiate);
        return;
    }
    // The joined storage is read from its first byte; a short read leaves the list without a
    // storage, and so the render fails.
    all.rewind();
    if (all.read(list_.data(), size) != size)
        return;
    list_storage_.reset(new (std::nothrow) ByteArrayInputStorage(list_.data(), size));
    if (!list_storage_)
        rst_report(RST_NO_MEMORY, kInitiate);
    pieces_.clear();
}

RstMRCCanvas* RstReadPDFToMRCCanvasImpl::make()
{
    // A maker gives one canvas: the count goes up even when the attempt fails, so a second call is
    // always refused.
    if (make_count_ > 0) {
        rst_report(RST_FAILURE, "RstReadPDFToMRCCanvasImpl::make()");
        return nullptr;
    }
    ++make_count_;
    if (!list_storage_)
        return nullptr;
    // The list may have been read before, as render_page does to parse it, so reading starts again
    // at the front.
    list_storage_->rewind();
    return RstReadIMTToMRCCanvas::create(list_storage_.get(), storage_, nullptr);
}

// ---- Headers ----

RstReadPDFHeader::RstReadPDFHeader(InputStorage* storage, unsigned page) : page_(page), storage_(storage) {}

void RstReadPDFHeader::release()
{
    // The engine is closed before the object goes, because the flag that tells it is open goes
    // with it. The header must live on the heap, and the caller must not touch it afterwards.
    if (engine_open_) {
        RstMutexLock lock(pdf_engine_mutex);
        pdf_close();
        engine_open_ = 0;
    }
    delete this;
}

RstReadPDFHeader::~RstReadPDFHeader()
{
    delete thumbnail_;
    // Each header owns the one after it, so releasing the first frees the whole chain; a header
    // got from next() is not released separately.
    if (next_)
        next_->release();
}

bool RstReadPDFHeader::read_document()
{
    // Checks the first five bytes before the engine is involved, so a file of another format costs
    // one short read and gives RST_NOT_THIS_FORMAT without a report.
    unsigned char sig[5] = {};
    if (storage_->read(sig, 5) != 5 || std::memcmp(sig, "%PDF-", 5) != 0) {
        status_ = RST_NOT_THIS_FORMAT;
        return false;
    }
    storage_->rewind();
    std::string keep;
    const char* path = name_of(storage_, keep);
    if (!path)
        return false;
    PdfDocInfo info{};
    int rc = pdf_open(path);
    if (rc == 0) {
        engine_open_ = 1;
        rc = pdf_get_info(&info);
    }
    if (rc != 0) {
        if (engine_open_) {
            pdf_close();
            engine_open_ = 0;
        }
        // An unreadable document has no header. A syntax error (no PDF after all) and an encrypted file
        // are the header's status alone; any other failure is reported.
        status_ = engine_status(rc);
        if (rc != PDF_ERR_SYNTAX && rc != PDF_ERR_UNSUPPORTED)
            rst_report(status_, kInitialize);
        return false;
    }
    // Page 0, which asks for the whole chain, passes this test for any page count.
    if (static_cast<unsigned>(info.page_count) < page_) {
        // Reported here once; the page is not rendered.
        pdf_close();
        // Cleared before the report: if that raises, the cleanup in initialize does not close the
        // engine a second time.
        engine_open_ = 0;
        status_ = RST_PAGE_BEYOND_LAST;
        rst_report(RST_PAGE_BEYOND_LAST, kInitialize);
        return false;
    }
    auto* d = new (std::nothrow) RstPDFDocInfo;
    if (!d)
        rst_report(RST_NO_MEMORY, kInitialize);
    doc_info_ = RstCountedPtr<RstPDFDocInfo>(d);
    if (!doc_info_)
        return false;
    RstPDFDocInfo& doc = *doc_info_;
    doc.page_count = info.page_count;
    // Version 1.4 arrives as 14 and is kept as 140.
    doc.version = info.version * 10;
    const struct {
        const char* text;
        std::string* to;
    } texts[] = {{info.author, &doc.author},     {info.subject, &doc.subject},   {info.keywords, &doc.keywords},
                 {info.producer, &doc.producer}, {info.creator, &doc.creator},   {info.title, &doc.title},
                 {info.mod_date, &doc.mod_date}, {info.creation_date, &doc.creation_date}};
    char buffer[1024];
    // The texts are decoded into the document's own strings before the engine closes. A text that
    // decodes to nothing leaves its string empty.
    for (const auto& t : texts)
        if (rst_pdf_decode_text(t.text, buffer, sizeof buffer) > 0)
            *t.to = buffer;
    // The flag goes down before the close, so that a report raised by a failing close does not
    // lead to another one.
    engine_open_ = 0;
    if (pdf_close() != 0)
        rst_report(RST_FAILURE, kInitialize);
    return true;
}

void RstReadPDFHeader::render_page()
{
    // Page 0 is rendered as page 1. The maker refuses 0, and page_ itself is changed only once the
    // page has proved good.
    RstEndPtr<RstReadPDFToMRCCanvasImpl> maker(RstReadPDFToMRCCanvasImpl::create(storage_, page_ ? page_ : 1));
    if (!maker)
        throw PageFailure{t_render_failure != RST_OK ? t_render_failure : RST_UNSUPPORTED_INPUT};
    try {
        list_ = maker->list();
    } catch (const std::bad_alloc&) {
        list_.clear(); // the reader renders the page again
    }
    rotation_ = maker->rotation();
    canvas_width_ = maker->canvas_width();
    canvas_height_ = maker->canvas_height();
    origin_x_ = maker->origin_x();
    origin_y_ = maker->origin_y();
    maker->list_storage()->rewind();
    // The parsed list is freed through release() and not delete, also when a failure below throws.
    std::unique_ptr<RstReadIMTHeader, void (*)(RstReadIMTHeader*)> list(
        RstReadIMTToMRCCanvasPrivateHeader(maker->list_storage()), [](RstReadIMTHeader* h) {
            if (h)
                h->release();
        });
    if (!list || list->status() != RST_OK)
        throw PageFailure{RST_UNSUPPORTED_INPUT};
    header_.width = static_cast<std::int32_t>(list->page_width());
    header_.height = static_cast<std::int32_t>(list->page_height());
    x_resolution_ = static_cast<int>(list->x_resolution());
    y_resolution_ = static_cast<int>(list->y_resolution());
    header_.sample_format = 0;
    // The last record is left out of the tally: a list of three records gives n = 2. With n = 0
    // neither branch below runs, the object count stays 0 and the page gets RST_UNSUPPORTED_INPUT.
    const std::size_t n = list->object_count() - 1;
    // Only the first thumbnail's header is copied; further ones just set the flag again.
    auto take_thumbnail = [&](const RstIMSObjectRecord& o) {
        thumbnail_flag_ = 1;
        if (!thumbnail_) {
            thumbnail_ = new (std::nothrow) RstHeader(o.header);
            if (!thumbnail_)
                rst_report(RST_NO_MEMORY, kInitialize);
        }
    };
    if (n >= 2) {
        object_count_ = 0;
        bool first = true;
        for (std::size_t i = 0; i < n; ++i) {
            const RstIMSObjectRecord& o = list->object(i);
            if (o.kind == 6) {
                take_thumbnail(o);
            } else if (o.kind == 1 || o.kind == 3 || o.kind == 7) {
                const RstHeader& h = o.header;
                // The header starts from the first image and then takes the largest depth and
                // sample count, each with the colour type of the object that raised it. A 1-bit,
                // one-sample image followed by an 8-bit, three-sample one gives 8 bits, 3 samples
                // and the second's colour type.
                if (first) {
                    header_.bits_per_sample = h.bits_per_sample;
                    header_.samples_per_pixel = h.samples_per_pixel;
                    header_.color_type = h.color_type;
                    header_.encode_type = h.encode_type;
                    first = false;
                }
                if (h.bits_per_sample > header_.bits_per_sample) {
                    header_.bits_per_sample = h.bits_per_sample;
                    header_.color_type = h.color_type;
                }
                if (h.samples_per_pixel > header_.samples_per_pixel) {
                    header_.samples_per_pixel = h.samples_per_pixel;
                    header_.color_type = h.color_type;
                }
                ++object_count_;
            } else if (o.kind == 2) {
                // Objects of kind 2 count towards the total but do not shape the pixel format.
                ++object_count_;
            }
        }
        if (object_count_ >= 2)
            header_.encode_type = 22; // a page composed of several objects
    } else if (n == 1) {
        const RstIMSObjectRecord& o = list->object(0);
        if (o.kind == 6) {
            take_thumbnail(o);
            object_count_ = 0;
        } else {
            header_.encode_type = o.header.encode_type;
            header_.bits_per_sample = o.header.bits_per_sample;
            header_.samples_per_pixel = o.header.samples_per_pixel;
            header_.sample_format = o.header.sample_format;
            header_.color_type = o.header.color_type;
            object_count_ = 1;
        }
    }
    if (object_count_ >= 1) {
        if (page_ == 0) {
            // Must come before the walk: next() makes page_ + 1, so from 0 it would make page 1
            // again. The later headers have pages from 2 up and start no walk of their own.
            page_ = 1;
            // Along the chain: each header's next is the following page's.
            for (RstReadPDFHeader* h = this; h;)
                h = h->next();
        }
    } else {
        status_ = RST_UNSUPPORTED_INPUT;
    }
}

bool RstReadPDFHeader::initialize()
{
    // Held through the whole render. The page walk initialises the following headers from inside
    // this call, so the same thread locks the mutex again.
    RstMutexLock lock(pdf_engine_mutex);
    // Comparing with this count later shows whether some step in between has already reported the
    // failure.
    const unsigned long long errors = rst_error_count();
    // The failure is the header's status; it is reported once, by the step that found it (the render), and
    // here only when nobody has.
    auto fail = [&](int code, bool raised) {
        if (engine_open_) {
            pdf_close();
            engine_open_ = 0;
        }
        status_ = code;
        status_reported_ = rst_error_count() != errors;
        status_raised_ = raised;
    };
    // Headers made by next() bring the document information along, so the document is read once
    // for a chain.
    try {
        // A document the engine refuses as a whole (encrypted) is a header with that status.
        if (!doc_info_ && !read_document())
            return status_ == RST_UNSUPPORTED_OPTION;
        render_page();
        return true;
    } catch (const RstStatus& s) {
        fail(s.code, true);
        if (page_status(s.code))
            return true;
        // A failure already reported goes on as the exception it arrived as; a second report would
        // count it twice.
        if (status_reported_)
            throw;
        return rst_report(s.code, kInitialize) > 0;
    } catch (const PageFailure& f) {
        fail(f.code, false);
        if (page_status(f.code))
            return true;
        return !status_reported_ && rst_report(f.code, kInitialize) > 0;
    }
}

void RstReadPDFHeader::release_as_failure(const char* text)
{
    // Copied out first, because release() deletes this header and its fields with it.
    const int code = status_;
    const bool reported = status_reported_, raised = status_raised_;
    release();
    if (!reported)
        rst_report(code, text);
    else if (raised)
        throw RstStatus{code};
}

RstReadPDFHeader* RstReadPDFHeader::next()
{
    if (next_)
        return next_;
    if (!doc_info_ || page_ >= static_cast<unsigned>(doc_info_->page_count))
        return nullptr;
    // Stored in next_ before it is initialised, so this header's destructor frees it even when
    // initialize fails or throws.
    next_ = new (std::nothrow) RstReadPDFHeader(storage_, page_ + 1);
    if (!next_) {
        rst_report(RST_NO_MEMORY, "RstReadPDFHeader::next()");
        return nullptr;
    }
    next_->doc_info_ = doc_info_;
    return next_->initialize() ? next_ : nullptr;
}

// ---- Entry points ----

RstReadPDFHeader* RstReadPDF::private_header(InputStorage* storage, unsigned page)
{
    if (!pdf_format_enabled())
        return nullptr;
    if (!storage || storage->closed()) {
        rst_report(RST_INVALID_ARGUMENT, "RstReadPDF::private_header()");
        return nullptr;
    }
    auto* h = new (std::nothrow) RstReadPDFHeader(storage, page);
    if (!h) {
        rst_report(RST_NO_MEMORY, "RstReadPDF::private_header()");
        return nullptr;
    }
    // The header is not yet the caller's, so it is released here on an exception as well as on a
    // plain false.
    try {
        if (h->initialize())
            return h;
    } catch (...) {
        h->release();
        throw;
    }
    h->release();
    return nullptr;
}

RstRead* RstReadPDF::create(InputStorage* storage, unsigned page)
{
    return create_page(storage, page, nullptr);
}

RstRead* RstReadPDF::create_page(InputStorage* storage, unsigned page, const std::vector<unsigned char>* list)
{
    if (!pdf_format_enabled())
        return nullptr;
    if (!storage || storage->closed() || page == 0) {
        rst_report(RST_INVALID_ARGUMENT, "RstReadPDF::create()");
        return nullptr;
    }
    RstEndPtr<RstReadPDFToMRCCanvasImpl> maker(list ? RstReadPDFToMRCCanvasImpl::create(storage, page, *list)
                                                    : RstReadPDFToMRCCanvasImpl::create(storage, page));
    if (!maker)
        return nullptr;
    // The canvas has no owner until the composer returns a reader, so it is released here when
    // composing throws or gives null.
    RstMRCCanvas* canvas = maker->make();
    if (!canvas)
        return nullptr;
    RstScale::Linear linear;
    RstRead* reader = nullptr;
    try {
        reader = RstComposeMRCCanvas::create(canvas, 1.0, linear);
    } catch (...) {
        canvas->release();
        throw;
    }
    if (!reader)
        canvas->release();
    return reader;
}

RstRead* RstReadPDF::create(InputStorage* storage, const RstReadPDFHeader* header)
{
    // The page as the header rendered it: the engine interprets it once per opening.
    if (header && header->status() == RST_OK && header->storage() == storage && !header->page_list().empty())
        return create_page(storage, header->page(), &header->page_list());
    // Taken for another storage, a header with a failure status or one without a list: the page is
    // rendered afresh. Without a header it is page 1.
    return create(storage, header ? header->page() : 1u);
}
