/*
 * Reads raster lines by pulling them from a Tarvel module. The module's header is fetched once, on
 * first need, and its height and status then govern read. instance_ works the other way round: its
 * callbacks present the upstream reader as a module, so that a module can draw its input from it.
 * RstReadRasterTarvel puts a decoder module over a stream on its input storage, and init has to
 * succeed before lines are read.
 */
#include "tarvel/RstReadTarvel.h"

#include <cstring>
#include <new>

#include "core/RstStatus.h"

RstReadTarvel::RstReadTarvel(RstRead* upstream) : RstRead(upstream)
{
    instance_.status = CMOD_OK;
    instance_.header = instance_header;
    instance_.line = instance_line;
    instance_.free = instance_free;
    instance_.reader = this;
}

RstReadTarvel::RstReadTarvel() : RstReadTarvel(nullptr) {}

RstReadTarvel::~RstReadTarvel()
{
    free_module();
}

void RstReadTarvel::free_module()
{
    if (CmodModule* m = module_) {
        module_ = nullptr;
        m->free(m);
    }
    lines_read_ = 0;
}

void RstReadTarvel::set_module(CmodModule* module)
{
    // The reader owns its module: the old one is freed and the line count starts again at 0.
    free_module();
    module_ = module;
}

std::int32_t RstReadTarvel::instance_header(CmodModule* m, void* out)
{
    RstReadTarvel* r = static_cast<RstInstanceTarvel*>(m)->reader;
    auto* upstream = static_cast<RstRead*>(r->input());
    if (!upstream)
        return CMOD_BAD_ARGUMENT;
    r->upstream_header_ = RstHeader(*upstream);
    r->upstream_header_.c_header(*static_cast<CmodImageHeader*>(out));
    return CMOD_OK;
}

std::int32_t RstReadTarvel::instance_line(CmodModule* m, std::uint8_t* line)
{
    RstReadTarvel* r = static_cast<RstInstanceTarvel*>(m)->reader;
    auto* upstream = static_cast<RstRead*>(r->input());
    // The end of the upstream lines and a failed read both come out as 0.
    return upstream && upstream->read(line) != 0 ? 1 : 0;
}

std::int32_t RstReadTarvel::instance_free(CmodModule* m)
{
    RstReadTarvel* r = static_cast<RstInstanceTarvel*>(m)->reader;
    r->header_fetched_ = false;
    r->lines_read_ = 0;
    return CMOD_OK;
}

void RstReadTarvel::fetch_header()
{
    // Without a module nothing is marked as fetched, so a module set later is still asked.
    if (header_fetched_ || !module_)
        return;
    CmodImageHeader h{};
    header_status_ = module_->header(module_, &h);
    header_ = RstHeaderTarvel(h);
    header_fetched_ = true;
}

void RstReadTarvel::header(RstHeader& out)
{
    fetch_header();
    out = header_;
}

int RstReadTarvel::row_bytes()
{
    fetch_header();
    const std::int64_t n = header_.line_bytes64();
    // A line size that does not fit in an int gives 0.
    return n >= 0 && n <= 0x7FFFFFFF ? static_cast<int>(n) : 0;
}

int RstReadTarvel::read(unsigned char* line)
{
    fetch_header();
    if (!module_)
        return 0;
    if (header_status_ <= 0) {
        // A module that could not describe its image delivers nothing.
        if (lines_read_ == 0)
            rst_report(header_status_, "RstReadTarvel::read()");
        // Marks the failure as reported, so that further calls return 0 without repeating it.
        lines_read_ = 1;
        return 0;
    }
    if (lines_read_ >= static_cast<std::uint32_t>(header_.height))
        return 0;
    // Counted before the call, so a line that fails still uses up its place in the image height.
    ++lines_read_;
    const std::int32_t r = module_->line(module_, line);
    if (r != CMOD_OK)
        rst_report(r, "RstReadTarvel::read()");
    return r > 0 ? row_bytes() : 0;
}

void RstReadTarvel::reset()
{
    rst_report(RST_NOT_SUPPORTED, "RstReadTarvel::reset()");
}

RstReadRasterTarvel::RstReadRasterTarvel(InputStorage* input) : bounded_(input) {}

RstReadRasterTarvel::~RstReadRasterTarvel()
{
    // The module may still read the stream while it is freed.
    free_module();
    if (stream_)
        stream_->close(stream_);
}

MondrelStream* RstReadRasterTarvel::stream()
{
    if (!stream_) {
        bounded_.rewind();
        stream_ = rstCreateStreamByMondrelInputStorage(&bounded_);
    }
    return stream_;
}

bool RstReadRasterTarvel::init()
{
    MondrelStream* s = stream();
    if (!s) {
        rst_report(RST_NO_MEMORY, "RstRead23::init()");
        return false;
    }
    s->seek(s->context, 0, 0);
    set_module(nullptr);
    CmodModule* m = create_module(s);
    if (!m) {
        rst_report(RST_NO_MEMORY, "RstReadRasterTarvel::init()");
        return false;
    }
    // Stored before the status check, so that a module carrying an error is freed with the reader.
    // The earlier module is already gone through set_module(nullptr).
    module_ = m;
    if (m->status != CMOD_OK) {
        rst_report(m->status, "RstReadRasterTarvel::init()");
        if (m->status <= 0)
            return false;
    }
    fetch_header();
    lines_remaining_ = header_.height;
    last_result_ = 1;
    return true;
}

void RstReadRasterTarvel::header(RstHeader& out)
{
    RstReadTarvel::header(out);
}

int RstReadRasterTarvel::read(unsigned char* line)
{
    return read_by(line, [&] { return module_->line(module_, line); });
}

int RstReadRasterTarvel::skip(unsigned n)
{
    // Limits the skip to the lines left: 10 asked with 3 remaining skips 3, and a negative
    // remainder counts as 0 instead of turning into a huge unsigned number.
    const unsigned remaining = lines_remaining_ > 0 ? static_cast<unsigned>(lines_remaining_) : 0;
    return RstRead::skip(n < remaining ? n : remaining);
}
