#include "formats/RstReadBilevelCode.h"

#include "codec/RstCCITTOption.h"
#include "codec/RstDecodeCCITT.h"
#include "codec/RstDecodeRLCToRLE.h"
#include "codec/RstDecodeRLE.h"
#include "core/RstReadCode.h"

RstRead* rst_read_bilevel_rle(InputStorage* storage, const RstHeader& header, bool bit_reverse)
{
    RstEndPtr<RstRead> code(RstReadCode::create(storage, header, bit_reverse));
    if (!code)
        return nullptr;
    RstRead* decoder = nullptr;
    if (header.encode_type == RST_ENCODE_EDMICS_RLC) {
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
    RstEndPtr<RstRead> held(rle);
    RstRead* rows = RstDecodeRLE::create(rle);
    if (rows)
        held.release();
    return rows;
}
