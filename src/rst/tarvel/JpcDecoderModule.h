// The JPEG decoder module: the jpc_ decoder behind the Tarvel module protocol, reading a MondrelStream.
//
// The constructor reads the stream's header and starts the decoder; a failure before the start returns
// the error module with the stream back at its starting position, a failed start leaves its status in the
// module's status word. The header callback describes the (scaled) output: 8 or 24 bits per pixel and
// the output's colour code; the line callback delivers one line; the free callback releases the decoder
// (the stream stays open: it belongs to the caller).
#pragma once

#include <cstdint>

#include "tarvel/CmodModule.h"
#include "tarvel/JpcCodec.h"
#include "tarvel/MondrelStream.h"

struct JpcDecoderModule : CmodModule {
    JpcContext* context;
    std::int32_t close_stream; // never set: the module does not close the stream
    MondrelStream* stream;
};

// A decoder module over `stream` for `data_length` bytes of JPEG data at its current position.
// `tables`: a table context for abbreviated streams, or null. `requested_code`: the CmodColorCode wanted
// (others mean automatic). `luminance_only`: gray (or L*) output from a YCbCr (or CIELAB) stream.
// `scale`: 1, 2, 4 or 8. `strip_height`: lines per independently coded strip, 0 for none. The words
// marked unused are not read; `option` has no effect.
CmodModule* jpc_jpeg23_module_new(MondrelStream* stream, std::int32_t unused1, std::int32_t unused2,
                                  std::int32_t unused3, JpcContext* tables, std::int32_t requested_code,
                                  std::int32_t unused4, std::int32_t unused5, std::int32_t luminance_only,
                                  std::int32_t unused6, std::int32_t data_length, std::int32_t option,
                                  std::int32_t scale, std::int32_t strip_height);

// The decoder context of a JPEG decoder module, null for any other module (an error module included).
JpcContext* jpc_decoder_module_context(CmodModule* m);

// The codec colour code of a CmodColorCode (99999, automatic, for codes without one).
int jpc_color_from_cmod(std::uint16_t code);
// Whether the decoder module takes a frame's sampling code (0x111111 for one component).
bool jpc_sampling_accepted(int sampling, bool baseline);
