#include "tarvel/RstPushWriteJPEG.h"

#include <new>

#include "core/RstColorType.h"
#include "core/RstRoot.h"
#include "core/RstStatus.h"

namespace {

// Copies a table of the option's set into the record (false when the set has none at that number).
bool copy_table(const RstJPEGTableSet& set, std::size_t id, int* out)
{
    if (id >= set.q_tables.size() || !set.q_tables[id] || !set.q_tables[id]->data())
        return false;
    const RstJPEGQTable& t = *set.q_tables[id];
    for (int i = 0; i < 64; ++i)
        out[i] = t[i] > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(t[i]);
    return true;
}

bool is_lab(const RstColorType* t)
{
    return t == rst_color_type_lab() || t == rst_color_type_itu_lab() || t == rst_color_type_lstar();
}

} // namespace

RstWriteJPEGTarvelHeader::RstWriteJPEGTarvelHeader(const RstHeader& header, const RstWriteJPEGOption& option)
    : RstWriteTarvelHeaderBase(header), option_(option)
{
    if (tarvel_)
        record_ = RstCountedPtr<RstJPEGEncoderRecord>(new (std::nothrow) RstJPEGEncoderRecord{});
    if (!record_) {
        rst_report(RST_NO_MEMORY, "RstWriteJPEGTarvelHeader::init()");
        return;
    }
    JpcEncoderHeader& h = record_->header;
    const CmodImageHeader& view = tarvel_->view();
    h.width = view.width;
    h.height = view.height;
    h.code = view.code;
    h.channel_order = static_cast<std::int32_t>(view.channel_order);
    h.x_resolution = option.x_dpi;
    h.y_resolution = option.y_dpi;
    h.quality_level = -option.quality;
    int hd[3], vd[3];
    if (RstJPEGTypes::sampling_divisors(option.sampling, hd, vd))
        for (int i = 0; i < 3; ++i) {
            h.divisors[i] = static_cast<std::uint8_t>(hd[i]);
            h.divisors[3 + i] = static_cast<std::uint8_t>(vd[i]);
        }
    // The tables travel with this writer's record alone; an absent one leaves the encoder's standard table.
    if (option.tables && !option.tables->q_tables.empty()) {
        if (copy_table(*option.tables, 0, record_->luminance))
            h.luminance_table = record_->luminance;
        if (copy_table(*option.tables, 1, record_->chrominance))
            h.chrominance_table = record_->chrominance;
    }
}

RstPushWriteJPEGTarvel::RstPushWriteJPEGTarvel(OutputStorage* output, const RstHeader& header,
                                               const RstWriteJPEGOption& option, int bit_reverse)
    : RstPushWriteTarvel(output, header, bit_reverse), option_(option), jpeg_header_(header, option)
{
    header_.encode_type = RST_ENCODE_JPEG;
}

std::int32_t RstPushWriteJPEGTarvel::put_header(CmodModule* module)
{
    JpcEncoderHeader* h = jpeg_header_.c_header();
    return h ? module->header(module, h) : CMOD_NO_MEMORY;
}

RstPushWrite* RstPushWriteJPEG::create(OutputStorage* output, const RstHeader& header,
                                       const RstWriteJPEGOption* option, int bit_reverse)
{
    static const char* const kText = "RstPushWriteJPEG::create()";
    int check = RST_OK;
    if (!output || output->closed())
        check = RST_INVALID_ARGUMENT;
    else if (header.colormap || header.encode_type != RST_ENCODE_RAW || header.bits_per_sample != 8 ||
             (header.samples_per_pixel != 1 && header.samples_per_pixel != 3))
        check = RST_UNSUPPORTED_INPUT;
    if (check != RST_OK) {
        rst_report(check, kText);
        return nullptr;
    }
    const RstWriteJPEGOption used = option ? *option : RstWriteJPEGOption(200, 200, 75, RstJPEGTypes::kSampling444);
    struct Made : RstPushWriteJPEG {
        Made(OutputStorage* o, const RstHeader& h, const RstWriteJPEGOption& op, int f) : RstPushWriteJPEG(o, h, op, f)
        {
        }
    };
    RstEndPtr<RstPushWrite> made(new (std::nothrow) Made(output, header, used, bit_reverse));
    return rst_create_end(made);
}

void RstPushWriteJPEG::choose_app_segment(const RstWriteJPEGOption& option, RstColorType* type, int& app_type,
                                          int& convert)
{
    convert = 0;
    if (!option.write_app_segment || !type)
        app_type = JPC_APP_NONE;
    else if (is_lab(type))
        app_type = JPC_APP_G3FAX;
    else if (type == rst_color_type_gray() || type == rst_color_type_ycbcr())
        app_type = JPC_APP_JFIF;
    else if (type == rst_color_type_rgb() && option.target_color_type == rst_color_type_ycbcr())
        app_type = JPC_APP_JFIF, convert = 1;
    else
        app_type = JPC_APP_NONE;
}

CmodModule* RstPushWriteJPEG::create_module(MondrelStream* stream)
{
    int app_type = JPC_APP_NONE, convert = 0;
    choose_app_segment(option_, header_.color_type, app_type, convert);
    return jpc_encoder_module_create(stream, app_type, nullptr, 0, 0, option_.filter_mode, convert);
}
