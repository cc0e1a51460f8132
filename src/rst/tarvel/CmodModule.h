// The module protocol of the Tarvel imaging module library.
//
// A module is a plain record whose first four words every module shares: a status word and three
// callbacks. Module constructors never return null: a failure yields an error module whose status word
// carries the code, whose header and line callbacks return it and whose free callback releases it. A
// caller therefore always tests `status` and always ends with `free`. Modules are used by one thread.
//
// Calling order: create (status tested) -> header once -> line once per line, top to bottom -> free once.
// Freeing a module that was built over another module also frees that upstream module.
#pragma once

#include <cstdint>

class RstColorType;

// Status words shared by all modules and their callbacks (1 success, <= 0 error, > 1 warning).
enum CmodStatus : std::int32_t {
    CMOD_OK = 1,
    CMOD_NO_MEMORY = -1,
    CMOD_BAD_ARGUMENT = -2,
    CMOD_FORMAT_ERROR = -3,
    CMOD_IO_ERROR = -11,
    CMOD_NOT_THIS_FORMAT = -12,
    CMOD_UNSUPPORTED_JPEG = -14,
    CMOD_UNSUPPORTED_SAMPLING = -50,
    CMOD_BITS_CONFLICT = -203,
    CMOD_UNKNOWN_COLOR = -204,
};

// Colour codes with which colour spaces cross from the pipeline to modules (16 bits).
enum CmodColorCode : std::uint16_t {
    CMOD_COLOR_RGB = 0x0008,
    CMOD_COLOR_CIE_LAB = 0x0025,
    CMOD_COLOR_ITU_LAB = 0x0027,
    CMOD_COLOR_YCBCR = 0x0028,
    CMOD_COLOR_LSTAR = 0x0047,
    CMOD_COLOR_GRAY = 0x0048,
    CMOD_COLOR_GRAY_REVERSE = 0x0049,
    CMOD_COLOR_CMYK = 0x0060,
    CMOD_COLOR_NONE = 0xFFFF,
};

// Channel orders: the ordinary order, and four-sample pixels whose 0xFF sample is a filler.
enum CmodChannelOrder : std::uint32_t {
    CMOD_ORDER_NORMAL = 0x00010200,
    CMOD_ORDER_RGBX = 0x010200FF,
    CMOD_ORDER_BGRX = 0x020100FF,
    CMOD_ORDER_XRGB = 0xFF010200,
    CMOD_ORDER_XBGR = 0xFF020100,
};

// The image description exchanged through a decoder's or process's header callback.
struct CmodImageHeader {
    std::int32_t width;
    std::int32_t height;
    // Bits per pixel (all samples together) << 16 | CmodColorCode.
    std::int32_t code;
    std::uint32_t channel_order;
    // Null, or three planes of 256 bytes: all red values, then all green, then all blue.
    const std::uint8_t* colormap;
};

// What encoder adapters hand to an encoder module's header callback (the JBIG writers' form; the JPEG
// writer passes its own larger record).
struct CmodEncoderHeader {
    CmodImageHeader image;
    std::int32_t extra;         // the writer's extra value
    std::int32_t encoding_flag; // from the header's encode type; see cmod_encoding_flag
    std::int32_t reserved[3];
};

struct CmodModule;

// Fills (decoders, processes) or reads (encoders: the encoder's own header record) the record at `out`.
using CmodHeaderFn = std::int32_t (*)(CmodModule* module, void* out);
// Produces (decoders, processes) or consumes (encoders) one line of pixels.
using CmodLineFn = std::int32_t (*)(CmodModule* module, std::uint8_t* line);
// Releases the module, everything it owns and the module it was built over.
using CmodFreeFn = std::int32_t (*)(CmodModule* module);

// The four words every module starts with; a module's own fields follow in a derived record.
struct CmodModule {
    std::int32_t status; // 1 ready; <= 0 the error that made it unusable; > 1 a warning from creation
    CmodHeaderFn header;
    CmodLineFn line;
    CmodFreeFn free;
};

// The error module for status (null only when even that cannot be allocated).
CmodModule* cmod_error_new(std::int32_t status);
// Frees a partly built module through its own free callback (nothing for null), then returns the error
// module for status.
CmodModule* cmod_dispose_and_fail(CmodModule* module, std::int32_t status);
// What the error module's header and line callbacks return: the module's status word.
std::int32_t cmod_status(CmodModule* module);
// The error module's free callback: releases the record; 1, or -2 for null.
std::int32_t cmod_free_block(CmodModule* module);

// Allocates a zero-filled module record of type T (derived from CmodModule); null when out of memory.
// Release it with cmod_release.
template <class T>
T* cmod_allocate();
void cmod_release(CmodModule* module);

// Colour type singleton of a code (the unknown colour type for other codes), and back (0xFFFF for types
// without a code).
RstColorType* cmod_color_type(std::uint16_t code);
std::uint16_t cmod_color_code(const RstColorType* type);

// The encoding flag an encoder header carries for an encode type; -1 for types without one.
std::int32_t cmod_encoding_flag(std::int32_t encode_type, std::int32_t bits_per_sample);

#include <cstdlib>
#include <new>

template <class T>
T* cmod_allocate()
{
    void* p = std::calloc(1, sizeof(T));
    return p ? new (p) T() : nullptr;
}
