/*
 * Makes the error modules returned when a module cannot be built, and translates colour and
 * encoding codes for the modules. An error module stores its failure code in the status word, and
 * its header and line callbacks both end in cmod_status, so a late caller gets the same code
 * again. cmod_dispose_and_fail frees the half-built module before it makes the error module. Both
 * colour lookups search one table, which keeps the two directions in step.
 */
#include "tarvel/CmodModule.h"

#include "core/RstColorType.h"

namespace {

std::int32_t error_header(CmodModule* module, void*)
{
    return cmod_status(module);
}

std::int32_t error_line(CmodModule* module, std::uint8_t*)
{
    return cmod_status(module);
}

} // namespace

void cmod_release(CmodModule* module)
{
    std::free(module);
}

std::int32_t cmod_status(CmodModule* module)
{
    return module ? module->status : CMOD_BAD_ARGUMENT;
}

std::int32_t cmod_free_block(CmodModule* module)
{
    if (!module)
        return CMOD_BAD_ARGUMENT;
    cmod_release(module);
    return CMOD_OK;
}

CmodModule* cmod_error_new(std::int32_t status)
{
    CmodModule* m = cmod_allocate<CmodModule>();
    if (!m)
        return nullptr;
    m->status = status;
    m->header = error_header;
    m->line = error_line;
    m->free = cmod_free_block;
    return m;
}

CmodModule* cmod_dispose_and_fail(CmodModule* module, std::int32_t status)
{
    if (module && module->free)
        module->free(module);
    return cmod_error_new(status);
}

namespace {

// Holds the accessor instead of the pointer, so the table can be constexpr and a singleton is
// fetched when a lookup needs it.
struct CodeOfType {
    RstColorType* (*type)();
    std::uint16_t code;
};

// In the order the types are compared.
constexpr CodeOfType kCodes[] = {
    {rst_color_type_rgb, CMOD_COLOR_RGB},         {rst_color_type_gray, CMOD_COLOR_GRAY},
    {rst_color_type_gray_reverse, CMOD_COLOR_GRAY_REVERSE}, {rst_color_type_ycbcr, CMOD_COLOR_YCBCR},
    {rst_color_type_lab, CMOD_COLOR_CIE_LAB},     {rst_color_type_itu_lab, CMOD_COLOR_ITU_LAB},
    {rst_color_type_cmyk, CMOD_COLOR_CMYK},       {rst_color_type_lstar, CMOD_COLOR_LSTAR},
};

} // namespace

RstColorType* cmod_color_type(std::uint16_t code)
{
    for (const CodeOfType& c : kCodes)
        if (c.code == code)
            return c.type();
    return rst_color_type_unknown();
}

std::uint16_t cmod_color_code(const RstColorType* type)
{
    // Types match by address, so a pointer equal to none of the singletons ends as
    // CMOD_COLOR_NONE.
    for (const CodeOfType& c : kCodes)
        if (c.type() == type)
            return c.code;
    return CMOD_COLOR_NONE;
}

std::int32_t cmod_encoding_flag(std::int32_t encode_type, std::int32_t bits_per_sample)
{
    switch (encode_type) {
    case 0: return 0;
    case 1: return 0x8000;
    case 2: return 0x10000;
    case 3: return 0x100;
    case 4: return 0x20;
    case 6: return 0x20000;
    case 7: return 0x40000;
    case 9: return 0x1;
    case 10: return 0x10;
    case 11:
    case 12: return 0x800;
    case 13: return 0x2000;
    // Here alone the sample depth counts: 4 bits give 0x200, other depths 0x400.
    case 14: return bits_per_sample == 4 ? 0x200 : 0x400;
    default: return -1;
    }
}
