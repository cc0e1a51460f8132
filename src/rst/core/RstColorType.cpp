/*
 * Each accessor hands out the address of its own function-local static, built on the first call,
 * so the pointer stays the same for the whole run and can be compared.
 */
#include "core/RstColorType.h"

// The base constructor is protected; this function may build a bare RstColorType because the class
// names it a friend.
RstColorType* rst_color_type_unknown()
{
    static RstColorType t;
    return &t;
}

#define RST_COLOR_TYPE_ACCESSOR(name, Class) \
    RstColorType* name()                     \
    {                                        \
        static Class t;                      \
        return &t;                           \
    }

// Each expansion has its own static, so the two accessors using RstLABColorType return different
// pointers. The lstar object also answers true to is_gray(), which it inherits.
RST_COLOR_TYPE_ACCESSOR(rst_color_type_gray, RstGrayColorType)
RST_COLOR_TYPE_ACCESSOR(rst_color_type_gray_reverse, RstGrayReverseColorType)
RST_COLOR_TYPE_ACCESSOR(rst_color_type_rgb, RstRGBColorType)
RST_COLOR_TYPE_ACCESSOR(rst_color_type_cmy, RstCMYColorType)
RST_COLOR_TYPE_ACCESSOR(rst_color_type_cmyk, RstCMYKColorType)
RST_COLOR_TYPE_ACCESSOR(rst_color_type_ycbcr, RstYCbCrColorType)
RST_COLOR_TYPE_ACCESSOR(rst_color_type_hsl, RstHSLColorType)
RST_COLOR_TYPE_ACCESSOR(rst_color_type_lab, RstLABColorType)
RST_COLOR_TYPE_ACCESSOR(rst_color_type_itu_lab, RstLABColorType)
RST_COLOR_TYPE_ACCESSOR(rst_color_type_lstar, RstLstarColorType)

#undef RST_COLOR_TYPE_ACCESSOR
