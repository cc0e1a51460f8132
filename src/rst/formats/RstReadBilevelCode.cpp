#include "formats/RstReadBilevelCode.h"

#include "codec/RstCCITTOption.h"
#include "codec/RstDecodeCCITT.h"
#include "codec/RstDecodeRLCToRLE.h"
#include "codec/RstDecodeRLE.h"
#include "core/RstColorType.h"
#include "core/RstReadCode.h"

RstHeader rst_bilevel_header(std::int32_t width, std::int32_t height, RstEncodeType coding)
{
    RstHeader h;
    h.width = width;
    h.height = height;
    h.bits_per_sample = 1;
    h.samples_per_pixel = 1;
    h.sample_format = 0;
    h.encode_type = coding;
    h.color_type = rst_color_type_gray_reverse();
    return h;
}

RstRead* rst_read_bilevel_rle(InputStorage* storage, const RstHeader* header, bool bit_reverse, const char* text)
{
    if (!storage || storage->closed() || !header) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return nullptr;
    }
    RstEndPtr<RstRead> code(RstReadCode::create(storage, *header, bit_reverse));
    if (!code)
        return nullptr;
    RstRead* decoder = nullptr;
    if (header->encode_type == RST_ENCODE_EDMICS_RLC) {
        decoder = RstDecodeRLCToRLE::create(code.get());
    } else {
        const RstMMROption option(1, 0, 0);
        decoder = RstDecodeMMR::create(code.get(), &option);
    }
    if (decoder)
        code.release();
    return decoder;
}

RstRead* rst_decode_bilevel_rows(RstRead* rle)
{
    if (!rle)
        return nullptr;
    RstEndPtr<RstRead> held(rle);
    RstRead* rows = RstDecodeRLE::create(rle);
    if (rows)
        held.release();
    return rows;
}
