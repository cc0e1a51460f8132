// The JPEG encoder module: the jpc_ encoder behind the Tarvel module protocol, writing to a MondrelStream.
//
// The module is made with the stream and the application-segment choice; its header callback takes a
// JpcEncoderHeader, sets up and starts the encoder (headers written, restart interval and table positions
// filled in the record); its line callback codes one line; its free callback completes the stream and
// releases everything, returning the codec's mapped result.
#pragma once

#include <cstdint>

#include "tarvel/CmodModule.h"
#include "tarvel/JpcCodec.h"
#include "tarvel/MondrelStream.h"

// APP types: what application segment the encoder writes.
enum JpcAppType : int {
    JPC_APP_JFIF = 1,    // JFIF APP0 with the header's resolutions
    JPC_APP_CALLER = 2,  // APP1 with the caller's data
    JPC_APP_G3FAX = 4,   // G3FAX APP1 with the x resolution
    JPC_APP_NONE = 8,    // none
    // any other value: by the colour code (CIELAB and L* G3FAX, YCbCr JFIF, others none)
};

// The record the JPEG writer hands to the module's header callback.
struct JpcEncoderHeader {
    std::int32_t width;
    std::int32_t height;
    std::int32_t code; // bits per pixel << 16 | CmodColorCode
    std::int32_t channel_order;
    std::int32_t x_resolution; // dots per inch; low 16 bits used
    std::int32_t y_resolution;
    std::int32_t quality_level; // > 0: quality trunc((level / 16 + 0.5) x 100); <= 0: quality -level
    std::uint8_t divisors[6];   // Y, Cb, Cr horizontal, then vertical
    std::int32_t restart_interval;     // filled by the module
    JpcTablePositions table_positions; // filled by the module
    // The quantisation tables (64 ints, natural order) the encoder uses; null for Annex K.
    const int* luminance_table;
    const int* chrominance_table;
};

struct JpcEncoderModule : CmodModule {
    MondrelStream* stream;
    std::int32_t app_type;
    std::int32_t stored_word;
    std::int32_t code;
    std::int32_t color_convert;
    std::uint8_t* app_data;
    std::int32_t app_length;
    JpcContext* context;
};

// A new encoder module (an error module with -1 without memory, -2 for APP type 2 without data or length).
// APP data is copied. The unused word is ignored; the stored word is kept and not used.
CmodModule* jpc_encoder_module_create(MondrelStream* stream, int app_type, const std::uint8_t* app_data,
                                      int app_length, std::int32_t unused, std::int32_t stored, int color_convert);
CmodModule* jpc_encoder_module_new(MondrelStream* stream, int app_type, const std::uint8_t* app_data,
                                   int app_length, std::int32_t unused, std::int32_t stored, int color_convert);

// The codec quality of a writer's quality level.
int jpc_quality_of_level(int level);
// The sampling code of six divisors at 24 bits per pixel; -2 for divisors without a layout.
int jpc_sampling_of_divisors(const std::uint8_t divisors[6]);

// Byte callbacks over a MondrelStream (the handle is the stream), shared by the codec's modules.
int jpc_stream_putc(void* stream, int byte);
std::size_t jpc_stream_write(void* stream, const void* buffer, std::size_t count);
int jpc_stream_getc(void* stream);
std::size_t jpc_stream_read(void* stream, void* buffer, std::size_t count);
long jpc_stream_tell(void* stream);
int jpc_stream_seek(void* stream, long position);
