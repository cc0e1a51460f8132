// Fuzz target of the JPEG decoder module.
//
// Input: byte 0 picks the options (bits 0-1 the scale 1, 2, 4, 8; bit 2 luminance only; bit 3 strips of
// 16 lines; bit 4 a table context with the typical Huffman tables); the rest is the stream. The module
// must deliver the lines its header announces or stop with an error, touching nothing outside its
// buffers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "budget.h"
#include "core/ByteArrayStorage.h"
#include "tarvel/JpcDecoderModule.h"
#include "tarvel/JpcTables.h"

// The fuzz build makes the checks of the code's own rules (a byte read while the bit reader holds the input
// ends the process): without them the fuzzer would pass such reads unseen.
#if defined(SCAN_FUZZ_BUILD) && !defined(SCAN_CHECKS)
#error "the fuzz build defines SCAN_CHECKS"
#endif

namespace {

// Frames larger than this are not decoded here: a progressive one holds every coefficient.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 22;

JpcContext* typical_tables()
{
    JpcContext* t = jpc_table_context_new(nullptr);
    const JpcHuffmanSpec* specs[2][2] = {{&kJpcDcLuminance, &kJpcDcChrominance}, {&kJpcAcLuminance, &kJpcAcChrominance}};
    for (int cls = 0; cls < 2; ++cls)
        for (int id = 0; id < 2; ++id)
            jpc_table_context_set_huffman(t, cls, id, specs[cls][id]->bits, specs[cls][id]->huffval);
    jpc_table_context_set_quant(t, 0, kJpcLuminanceQuant);
    jpc_table_context_set_quant(t, 1, kJpcChrominanceQuant);
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || fuzz::jpeg_frame_pixels(data + 1, size - 1) > kMaxPixels)
        return 0;
    static JpcContext* tables = typical_tables();
    const int options = data[0];
    const std::vector<unsigned char> bytes(data + 1, data + size);
    ByteArrayInputStorage storage(bytes);
    MondrelStream* s = rstCreateStreamByMondrelInputStorage(&storage);
    CmodModule* m = jpc_jpeg23_module_new(s, 0, 0, 0x7FFFFFFF, options & 16 ? tables : nullptr, 0x28, 0xFFFF, 0,
                                          (options >> 2) & 1, 8, static_cast<std::int32_t>(bytes.size()), 0,
                                          1 << (options & 3), options & 8 ? 16 : 0);
    if (m->status > 0) {
        CmodImageHeader h{};
        m->header(m, &h);
        const int bpp = h.code >> 16;
        if (h.width < 1 || h.height < 1 || (bpp != 8 && bpp != 24))
            __builtin_trap();
        std::vector<std::uint8_t> line(static_cast<std::size_t>(h.width) * bpp / 8);
        for (int y = 0; y < h.height; ++y)
            if (m->line(m, line.data()) <= 0)
                break;
    }
    m->free(m);
    s->close(s);
    return 0;
}
