/*
 * Runs a Tarvel encoder module for the push writers. initiate builds the module over a stream on
 * the writer's output and gives it the header, write passes on one line at a time, and end_code
 * frees the module, whose free status tells whether the code stream was completed. Module codes
 * other than CMOD_OK are reported, and those below 1 also fail the call.
 */
#include "tarvel/RstPushWriteTarvel.h"

#include "core/RstStatus.h"

namespace {

constexpr int kOutputBuffer = 8192;

} // namespace

RstPushWriteTarvel::RstPushWriteTarvel(OutputStorage* output, const RstHeader& header, int bit_reverse)
    : RstPushWrite(header, output, bit_reverse, kOutputBuffer),
      row_bytes_(static_cast<std::uint32_t>(rst_line_bytes64(header.width, header.samples_per_pixel,
                                                              header.bits_per_sample))),
      line_limit_(static_cast<std::uint32_t>(header.height))
{
}

RstPushWriteTarvel::~RstPushWriteTarvel()
{
    release_module();
}

std::int32_t RstPushWriteTarvel::release_module()
{
    std::int32_t status = CMOD_OK;
    if (CmodModule* m = module_) {
        // Each pointer is cleared before its object is released, so the destructor's call after
        // end_code finds nothing left to free.
        module_ = nullptr;
        // The module goes before the stream because it still writes the end of the code stream
        // while it is freed.
        status = m->free(m);
    }
    if (MondrelStream* s = stream_) {
        stream_ = nullptr;
        s->close(s);
    }
    return status;
}

MondrelStream* RstPushWriteTarvel::stream()
{
    if (!stream_)
        stream_ = rstCreateStreamByMondrelOutputStorage(output());
    return stream_;
}

bool RstPushWriteTarvel::initiate()
{
    if (!RstPushWrite::initiate())
        return false;
    CmodModule* m = stream() ? create_module(stream_) : nullptr;
    if (!m) {
        rst_report(RST_NO_MEMORY, "RstPushWriteTarvel::initiate()");
        return false;
    }
    // Kept before the status is looked at, so that release_module also frees a module that carries
    // an error.
    module_ = m;
    if (m->status != CMOD_OK) {
        rst_report(m->status, "RstPushWriteTarvel::initiate()");
        if (m->status < 1)
            return false;
    }
    const std::int32_t r = put_header(m);
    if (r != CMOD_OK) {
        rst_report(r, "RstPushWriteTarvel::initiate()");
        if (r < 1)
            return false;
    }
    return true;
}

int RstPushWriteTarvel::write(const unsigned char* line)
{
    if (lines_written_ >= line_limit_ || !module_)
        return 0;
    // Encoders only read the line.
    const std::int32_t r = module_->line(module_, const_cast<unsigned char*>(line));
    if (r != CMOD_OK) {
        rst_report(r, "RstPushWriteTarvel::write()");
        // A positive code is only a warning: the line still counts and its size is returned.
        if (r <= 0)
            return 0;
    }
    ++lines_written_;
    return static_cast<int>(row_bytes_);
}

bool RstPushWriteTarvel::end_code()
{
    // The module completes the code stream as it is freed; a stream it could not complete fails the end.
    const std::int32_t status = release_module();
    if (status != CMOD_OK) {
        rst_report(status, "RstPushWriteTarvel::end()");
        if (status <= 0)
            return false;
    }
    return true;
}
