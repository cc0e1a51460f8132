#include "formats/RstReadJPEG.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/RstColorType.h"
#include "core/RstStatus.h"
#include "formats/RstReadExif.h"
#include "tarvel/CmodModule.h"
#include "tarvel/JpcDecoderModule.h"

RstReadJPEGHeader* RstReadJPEG::check_header(RstReadJPEGHeader* header)
{
    static const char* const kText = "RstReadJPEG::check_header()";
    if (!header) {
        rst_report(RST_NO_MEMORY, kText);
        return nullptr;
    }
    const int status = *header->status();
    if (status == RST_OK)
        return header;
    if (status <= 0) {
        header->release();
        if (status != RST_NOT_THIS_FORMAT)
            rst_report(status, kText);
        return nullptr;
    }
    rst_report(status, kText);
    return header;
}

namespace {

// check_header for the flavours tried before the last: a header that does not parse is freed without a
// report, since the last try reports the failure once.
RstReadJPEGHeader* keep_quietly(RstReadJPEGHeader* header)
{
    if (header && *header->status() <= 0) {
        header->release();
        return nullptr;
    }
    return RstReadJPEG::check_header(header);
}

template <class Header>
RstReadJPEGHeader* probe(InputStorage* storage, const char* text)
{
    if (!storage || storage->closed()) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return nullptr;
    }
    return RstReadJPEG::check_header(new (std::nothrow) Header(storage));
}

} // namespace

RstReadJPEGHeader* RstReadJFIF::private_header(InputStorage* storage)
{
    return probe<RstReadJFIFHeader>(storage, "RstReadJFIF::private_header()");
}

RstReadJPEGHeader* RstReadJPEGFax::private_header(InputStorage* storage)
{
    return probe<RstReadJPEGFaxHeader>(storage, "RstReadJPEGFax::private_header()");
}

RstReadJPEGHeader* RstReadJPEG::private_header(InputStorage* storage)
{
    if (!storage) {
        rst_report(RST_INVALID_ARGUMENT, "RstReadJPEG::private_header()");
        return nullptr;
    }
    return rst_read_jpeg_header_flavours(
        storage, keep_quietly,
        [](InputStorage* s) -> RstReadJPEGHeader* {
            RstReadExifJPEGHeader* exif = RstReadExifJPEG::private_header(s);
            return exif ? exif->jpeg_header() : nullptr;
        },
        check_header);
}

// ---------------------------------------------------------------- readers

RstRead* RstReadJPEG::create(InputStorage* storage, RstReadJPEGHeader* header, const RstJPEGOption* option)
{
    if (!storage) {
        rst_report(RST_INVALID_ARGUMENT, "RstReadJPEG::create()");
        return nullptr;
    }
    RstReadJPEG23Option used;
    if (option) {
        used.reserved = option->reserved;
        used.line_limit = option->line_limit;
        used.tables = option->tables;
        used.color_type = option->color_type;
    }
    return RstReadJPEG23::create(storage, header, &used);
}

RstRead* RstReadJFIF::create(InputStorage* storage, RstReadJPEGHeader* header)
{
    static const char* const kText = "RstReadJFIF::create()";
    if (!storage || storage->closed()) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    if (header)
        return RstReadJPEG::create(storage, header, nullptr);
    RstReadJPEGHeader* own = RstReadJFIF::private_header(storage);
    if (!own) {
        rst_report(RST_NOT_THIS_FORMAT, kText);
        return nullptr;
    }
    struct Release {
        RstReadJPEGHeader* h;
        ~Release() { h->release(); }
    } release{own};
    return RstReadJPEG::create(storage, own, nullptr);
}

RstRead* RstReadJPEG23::create(InputStorage* storage, RstReadJPEGHeader*, const RstReadJPEG23Option* option)
{
    if (!storage) {
        rst_report(RST_INVALID_ARGUMENT, "RstReadJPEG23::create()");
        return nullptr;
    }
    struct Made : RstReadJPEG23 {
        Made(InputStorage* s, const RstReadJPEG23Option& o) : RstReadJPEG23(s, o) {}
    };
    RstEndPtr<RstRead> made(new (std::nothrow) Made(storage, option ? *option : RstReadJPEG23Option()));
    return rst_create_end(made);
}

RstReadJPEG23::RstReadJPEG23(InputStorage* storage, const RstReadJPEG23Option& option)
    : RstReadRasterTarvel(storage), rgb_output_(option.output_color_type == rst_color_type_rgb()),
      scale_(option.scale),
      luminance_only_(option.output_color_type == rst_color_type_gray() ||
                      option.output_color_type == rst_color_type_gray_reverse()),
      option_(option)
{
}

RstReadJPEG23::~RstReadJPEG23()
{
    // The module borrows the tables: it goes first.
    free_module();
    jpc_decoder_finish(tables_);
}

bool RstReadJPEG23::initiate()
{
    coded_bytes_ = bounded_.size();
    return init();
}

void RstReadJPEG23::blank_failed(unsigned char* line, int bytes)
{
    if (bytes > 0 && last_result_ <= 0)
        rst_fill_blank_row(header_, line, static_cast<std::size_t>(bytes));
}

int RstReadJPEG23::read(unsigned char* line)
{
    const int n = RstReadRasterTarvel::read(line);
    blank_failed(line, n);
    return n;
}

int RstReadJPEG23::read_planes(unsigned char* line, Rows& rows)
{
    rows = Rows();
    JpcContext* context = jpc_decoder_module_context(module_);
    if (!context)
        return read(line);
    JpcPlaneRows planes{};
    const int n = read_by(line, [&] { return jpc_result_to_status(jpc_decoder_read_planes(context, &planes)); });
    blank_failed(line, n);
    if (n <= 0 || last_result_ <= 0 || !planes.sample[0])
        return n;
    if (!planes.sample[1]) {
        std::memcpy(line, planes.sample[0], static_cast<std::size_t>(n));
        return n;
    }
    rows.y = planes.sample[0];
    rows.cb = planes.sample[1];
    rows.cr = planes.sample[2];
    rows.chroma_double = planes.chroma_double != 0;
    return n;
}

CmodModule* RstReadJPEG23::create_module(MondrelStream* stream)
{
    if (!tables_)
        tables_ = create_jpeg_tables();
    const std::int32_t requested =
        option_.color_type ? cmod_color_code(option_.color_type) : static_cast<std::uint16_t>(CMOD_COLOR_YCBCR);
    return jpc_jpeg23_module_new(stream, 0, 0, 0x7FFFFFFF, tables_, requested, 0xFFFF, 0, luminance_only_, 8,
                                 coded_bytes_, rgb_output_, scale_, option_.line_limit);
}

JpcContext* RstReadJPEG23::create_jpeg_tables()
{
    static const char* const kText = "RstReadJPEG23::create_jpeg_tables()";
    const RstJPEGTableSet* set = option_.tables.get();
    if (!set)
        return nullptr;
    // Held until it is whole: a report below may unwind.
    struct Finish {
        void operator()(JpcContext* c) const { jpc_decoder_finish(c); }
    };
    std::unique_ptr<JpcContext, Finish> context(jpc_table_context_new(nullptr));
    if (!context) {
        rst_report(RST_NO_MEMORY, kText);
        return nullptr;
    }
    const auto& q = set->q_tables;
    for (std::size_t id = 0; id < q.size() && id < 16; ++id) {
        if (!q[id] || !q[id]->data())
            continue;
        std::int32_t values[64];
        for (int i = 0; i < 64; ++i)
            values[i] = static_cast<std::int32_t>((*q[id])[i] > 65535u ? 0u : (*q[id])[i]);
        const int r = jpc_table_context_set_quant(context.get(), static_cast<int>(id), values);
        if (r != JPC_OK) {
            rst_report(jpc_result_to_status(r), kText);
            return nullptr;
        }
    }
    if (!create_huffman_info(context.get(), set->dc_tables, 0) || !create_huffman_info(context.get(), set->ac_tables, 1))
        return nullptr;
    return context.release();
}

bool RstReadJPEG23::create_huffman_info(JpcContext* context, const std::vector<RstCountedPtr<RstHuffmanTable>>& tables,
                                        int table_class)
{
    static const char* const kText = "RstReadJPEG23::create_huffman_info()";
    const std::size_t symbols = table_class == 0 ? 16 : 256;
    for (std::size_t id = 0; id < tables.size() && id < 4; ++id) {
        const RstHuffmanTable* t = tables[id].get();
        if (!t)
            continue;
        std::uint8_t bits[16] = {};
        std::vector<std::uint8_t> values;
        std::size_t total = 0;
        for (std::size_t l = 0; l < 16 && l < t->code_counts.size(); ++l) {
            bits[l] = t->code_counts[l];
            total += bits[l];
        }
        if (total > symbols) {
            rst_report(RST_INVALID_ARGUMENT, kText);
            return false;
        }
        try {
            values.reserve(total);
            for (std::size_t l = 0; l < 16; ++l) {
                const std::size_t have = l < t->values_by_length.size() ? t->values_by_length[l].size() : 0;
                for (std::size_t i = 0; i < bits[l]; ++i)
                    values.push_back(i < have ? t->values_by_length[l][i] : 0);
            }
            values.push_back(0); // never empty, even for a table of no codes
        } catch (const std::bad_alloc&) {
            rst_report(RST_NO_MEMORY, kText);
            return false;
        }
        const int r = jpc_table_context_set_huffman(context, table_class, static_cast<int>(id), bits, values.data());
        if (r != JPC_OK) {
            rst_report(jpc_result_to_status(r), kText);
            return false;
        }
    }
    return true;
}
