#include "tarvel/RstJBIG.h"

#include <cstring>
#include <new>

#include "core/RstColorType.h"
#include "core/RstColormap.h"
#include "core/RstPtr.h"
#include "core/RstRoot.h"
#include "core/RstStatus.h"
#include "tarvel/JbigModules.h"

namespace {

constexpr std::int32_t kAllLines = 0x7FFFFFFF;

CmodModule* open_t85(InputStorage* s)
{
    return jbig_t85_reader_new(s, 0, kAllLines);
}

CmodModule* open_t43(InputStorage* s)
{
    return jbig_t43_reader_new(s, 0, kAllLines, 0, nullptr);
}

void free_module(CmodModule*& m)
{
    if (m) {
        CmodModule* x = m;
        m = nullptr;
        x->free(x);
    }
}

bool usable(InputStorage* s)
{
    return s && !s->closed();
}

template <class Header>
Header* make_private_header(InputStorage* storage, const char* message)
{
    if (!usable(storage)) {
        rst_report(RST_INVALID_ARGUMENT, message);
        return nullptr;
    }
    RstOwnedPtr<Header> h(new (std::nothrow) Header(storage));
    if (!h) {
        rst_report(RST_NO_MEMORY, message);
        return nullptr;
    }
    if (h->status != 1) {
        rst_report(h->status, message);
        return nullptr;
    }
    return h.release();
}

template <class Reader, class Header>
RstRead* create_reader(InputStorage* storage, Header* header, const char* message)
{
    if (!usable(storage)) {
        rst_report(RST_INVALID_ARGUMENT, message);
        return nullptr;
    }
    RstOwnedPtr<Header> own;
    if (!header) {
        {
            // A stream that gives no header is this create's failure, reported once below.
            RstQuietReports quiet;
            own.reset(Reader::private_header(storage));
        }
        if (!own) {
            rst_report(RST_NOT_THIS_FORMAT, message);
            return nullptr;
        }
        header = own.get();
    }
    struct Made : Reader {
        Made(InputStorage* s, const RstHeader& h, CmodModule* m, int start) : Reader(s, h, m, start) {}
    };
    CmodModule* m = header->take_module();
    auto* r = new (std::nothrow) Made(storage, header->header, m, header->stream_start);
    if (!r)
        free_module(m);
    RstEndPtr<RstRead> made(r);
    return rst_create_end(made);
}

} // namespace

// ---------------------------------------------------------------- private headers

RstReadJBIGT85Header::RstReadJBIGT85Header(InputStorage* storage)
{
    stream_start = storage ? storage->tell() : 0;
    module_ = storage ? open_t85(storage) : nullptr;
    if (!module_) {
        status = -1;
        return;
    }
    JbigReaderHeader h{};
    module_->header(module_, &h);
    width = h.width;
    height = h.height;
    header.width = h.width;
    header.height = h.height;
    header.bits_per_sample = 1;
    header.samples_per_pixel = 1;
    header.sample_format = 0;
    header.encode_type = RST_ENCODE_RAW;
    header.color_type = rst_color_type_gray_reverse();
}

RstReadJBIGT85Header::~RstReadJBIGT85Header()
{
    free_module(module_);
}

CmodModule* RstReadJBIGT85Header::take_module()
{
    CmodModule* m = module_;
    module_ = nullptr;
    return m;
}

RstReadJBIGT43Header::RstReadJBIGT43Header(InputStorage* storage)
{
    stream_start = storage ? storage->tell() : 0;
    module_ = storage ? open_t43(storage) : nullptr;
    if (!module_) {
        status = -1;
        return;
    }
    JbigReaderHeader h{};
    module_->header(module_, &h);
    width = h.width;
    height = h.height;
    extra = h.extra;
    header.width = h.width;
    header.height = h.height;
    header.encode_type = RST_ENCODE_RAW;
    switch (h.code) {
    case 0x30008: header.samples_per_pixel = 3, header.bits_per_sample = 1, header.color_type = rst_color_type_rgb(); break;
    case 0x30060: header.samples_per_pixel = 3, header.bits_per_sample = 1, header.color_type = rst_color_type_cmy(); break;
    case 0x40060: header.samples_per_pixel = 4, header.bits_per_sample = 1, header.color_type = rst_color_type_cmyk(); break;
    case 0x80027: header.samples_per_pixel = 1, header.bits_per_sample = 8, header.color_type = rst_color_type_itu_lab(); break;
    case 0x80047: header.samples_per_pixel = 1, header.bits_per_sample = 8, header.color_type = rst_color_type_lstar(); break;
    case 0x180027: header.samples_per_pixel = 3, header.bits_per_sample = 8, header.color_type = rst_color_type_itu_lab(); break;
    default: break;
    }
    if (h.palette) {
        unsigned char bytes[768];
        for (int i = 0; i < 256; ++i) {
            bytes[3 * i] = h.palette[i];
            bytes[3 * i + 1] = h.palette[256 + i];
            bytes[3 * i + 2] = h.palette[512 + i];
        }
        auto* map = new (std::nothrow) RstColormap(8, 3, 256, bytes);
        RstColormapPtr shared(map);
        if (!shared || !shared->entries())
            rst_report(RST_NO_MEMORY, "");
        else
            header.set_colormap(shared);
    }
}

RstReadJBIGT43Header::~RstReadJBIGT43Header()
{
    free_module(module_);
}

CmodModule* RstReadJBIGT43Header::take_module()
{
    CmodModule* m = module_;
    module_ = nullptr;
    return m;
}

// ---------------------------------------------------------------- readers

RstReadJBIG::RstReadJBIG(InputStorage* storage, const RstHeader& header, CmodModule* module, int start)
    : row_bytes_(header.line_bytes()), storage_(storage), header_(header), module_(module), start_(start),
      lines_left_(header.height)
{
}

RstReadJBIG::~RstReadJBIG()
{
    free_module();
}

void RstReadJBIG::free_module()
{
    ::free_module(module_);
}

int RstReadJBIG::read(unsigned char* line)
{
    if (lines_left_ <= 0 || row_bytes_ <= 0)
        return 0;
    --lines_left_;
    if (last_ > 0 && module_) {
        std::int32_t r = module_->line(module_, line);
        if (r == 0)
            r = CMOD_FORMAT_ERROR; // the stream ended before the height it announced
        last_ = r;
        if (r > 0) {
            if (r != CMOD_OK)
                rst_report(r, "RstReadJBIG::read()");
            return row_bytes_;
        }
    }
    // The stream failed now or earlier: the line is delivered as zeros. Damaged data are warning 4, a line
    // that is not the file's; any other failure (memory that ran out, input that failed) is the error it is.
    std::memset(line, 0, std::size_t(row_bytes_));
    rst_report(last_ == CMOD_FORMAT_ERROR || last_ > 0 ? int(RST_WARN_RESYNC) : int(last_), "RstReadJBIG::read()");
    return row_bytes_;
}

void RstReadJBIG::reopen(CmodModule* (*open)(InputStorage*), const char* message)
{
    free_module();
    lines_left_ = header_.height;
    last_ = 1;
    storage_->seek(start_);
    module_ = open(storage_);
    if (!module_)
        rst_report(RST_FAILURE, message);
}

RstRead* RstReadJBIGT85::create(InputStorage* storage, RstReadJBIGT85Header* header)
{
    return create_reader<RstReadJBIGT85>(storage, header, "RstReadJBIGT85::create()");
}

RstReadJBIGT85Header* RstReadJBIGT85::private_header(InputStorage* storage)
{
    return make_private_header<RstReadJBIGT85Header>(storage, "RstReadJBIGT85::private_header()");
}

void RstReadJBIGT85::reset()
{
    reopen(open_t85, "RstReadJBIGT85::reset()");
}

RstRead* RstReadJBIGT43::create(InputStorage* storage, RstReadJBIGT43Header* header)
{
    return create_reader<RstReadJBIGT43>(storage, header, "RstReadJBIGT43::create()");
}

RstReadJBIGT43Header* RstReadJBIGT43::private_header(InputStorage* storage)
{
    return make_private_header<RstReadJBIGT43Header>(storage, "RstReadJBIGT43");
}

void RstReadJBIGT43::reset()
{
    reopen(open_t43, "RstReadJBIGT43::reset()");
}

// ---------------------------------------------------------------- push writers

namespace {

int t85_fit(OutputStorage* output, const RstHeader& h)
{
    if (!output || output->closed())
        return RST_INVALID_ARGUMENT;
    if (std::int64_t(h.samples_per_pixel) * h.bits_per_sample != 1 || h.encode_type != RST_ENCODE_RAW)
        return RST_UNSUPPORTED_INPUT;
    return RST_OK;
}

int t43_fit(OutputStorage* output, const RstHeader& h)
{
    if (!output || output->closed())
        return RST_INVALID_ARGUMENT;
    if (h.encode_type != RST_ENCODE_RAW)
        return RST_UNSUPPORTED_INPUT;
    const std::int64_t b = std::int64_t(h.samples_per_pixel) * h.bits_per_sample;
    const RstColorType* t = h.color_type;
    bool fit = false;
    if (t == rst_color_type_rgb())
        fit = b == 3;
    else if (t == rst_color_type_cmyk())
        fit = b == 3 || b == 4;
    else if (t == rst_color_type_itu_lab())
        fit = b == 8 || b == 24;
    else if (t == rst_color_type_gray() || t == rst_color_type_lstar())
        fit = b == 8;
    return fit ? RST_OK : RST_UNSUPPORTED_INPUT;
}

template <class Writer, class Option>
RstPushWrite* create_writer(OutputStorage* output, const RstHeader& header, const Option* option, int flag,
                            int fit, const char* message)
{
    if (fit != RST_OK && rst_report(fit, message) <= 0)
        return nullptr;
    const Option used = option ? *option : Option();
    RstEndPtr<RstPushWrite> made(new (std::nothrow) Writer(output, header, used, flag));
    return rst_create_end(made);
}

// The module's answer to the writer's header record.
std::int32_t pass_header(CmodModule* module, const RstWriteTarvelHeader& header)
{
    CmodEncoderHeader* h = header.c_header();
    return h ? module->header(module, h) : CMOD_NO_MEMORY;
}

RstHeader encoded(const RstHeader& h, int type)
{
    RstHeader out(h);
    out.encode_type = type;
    return out;
}

} // namespace

RstPushWrite* RstPushWriteT85::create(OutputStorage* output, const RstHeader& header,
                                      const RstEncodeJBIGT85Option* option, int flag)
{
    return create_writer<RstPushWriteT85>(output, header, option, flag, t85_fit(output, header),
                                          "RstPushWriteT85:create()");
}

RstPushWriteT85::RstPushWriteT85(OutputStorage* output, const RstHeader& header, const RstEncodeJBIGT85Option& option,
                                 int flag)
    : RstPushWriteTarvel(output, header, flag), option_(option), tarvel_header_(header, 0)
{
    header_ = encoded(header, RST_ENCODE_JBIG);
}

CmodModule* RstPushWriteT85::create_module(MondrelStream* stream)
{
    return jbig_t85_enc_module_new(stream, 0, option_.l0, option_.mx, option_.options);
}

std::int32_t RstPushWriteT85::put_header(CmodModule* module)
{
    return pass_header(module, tarvel_header_);
}

RstPushWrite* RstPushWriteT43::create(OutputStorage* output, const RstHeader& header,
                                      const RstEncodeJBIGT43Option* option, int flag)
{
    return create_writer<RstPushWriteT43>(output, header, option, flag, t43_fit(output, header),
                                          "RstPushWriteT43::create()");
}

RstPushWriteT43::RstPushWriteT43(OutputStorage* output, const RstHeader& header, const RstEncodeJBIGT43Option& option,
                                 int flag)
    : RstPushWriteTarvel(output, header, flag), option_(option), tarvel_header_(header, option.resolution)
{
    header_ = encoded(header, RST_ENCODE_JBIG_T43);
}

CmodModule* RstPushWriteT43::create_module(MondrelStream* stream)
{
    return jbig_t43_enc_module_new(stream, 0, option_.l0, option_.mx, option_.options, nullptr);
}

std::int32_t RstPushWriteT43::put_header(CmodModule* module)
{
    return pass_header(module, tarvel_header_);
}
