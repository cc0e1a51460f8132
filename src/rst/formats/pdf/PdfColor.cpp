// Colour-space resolution and colour operands.
#include "formats/pdf/PdfColor.h"

#include <cmath>
#include <cstring>

#include "formats/pdf/PdfLexer.h"

namespace {

PdfGStateColor g_levels[PDF_GSTATE_LEVELS];
PdfGStateColor* g_current = &g_levels[0];

struct SpaceName {
    const char* name;
    int code;
};

constexpr SpaceName kSpaceNames[] = {
    {"CMYK", PDF_CS_CMYK},           {"G", PDF_CS_GRAY},           {"RGB", PDF_CS_RGB},
    {"DeviceCMYK", PDF_CS_CMYK},     {"DeviceGray", PDF_CS_GRAY},  {"DeviceRGB", PDF_CS_RGB},
    {"CalGray", PDF_CS_CALGRAY},     {"CalRGB", PDF_CS_CALRGB},    {"Lab", PDF_CS_LAB},
    {"ICCBased", PDF_CS_ICC},        {"Separation", PDF_CS_SEPARATION},
    {"DeviceN", PDF_CS_DEVICEN},     {"I", PDF_CS_INDEXED},        {"Indexed", PDF_CS_INDEXED},
    {"Pattern", PDF_CS_PATTERN},
};

// sRGB reference values.
constexpr float kSrgbWhite[3] = {0.9505f, 1.0f, 1.089f};
constexpr float kSrgbMatrix[9] = {0.4124f, 0.2126f, 0.0193f, 0.3576f, 0.71519f, 0.1192f, 0.1805f, 0.0722f, 0.9505f};
constexpr double kGammaLow = 2.2169998836517335;
constexpr double kGammaHigh = 2.2269998836517333;
constexpr double kMatrixTolerance = 0.00005;

bool gamma_in_range(float g) { return g >= kGammaLow && g < kGammaHigh; }

float clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// The low 8 bits of the value truncated toward zero; callers clamp first.
unsigned char to_byte(float v) { return static_cast<unsigned char>(static_cast<int>(v) & 0xFF); }

unsigned char unit_byte(float v) { return to_byte(clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

void set_space(int code)
{
    g_current->space = code;
}

// The dictionary of a two-element family array [/Name dict].
PdfObject* family_dict(PdfObject* array, bool stream_too)
{
    if (pdf_array_count(array) != 2)
        pdf_fail(PDF_ERR_SYNTAX);
    PdfObject* d = pdf_array_get(array, 1);
    if (!d || !(d->kind == PDF_DICT || (stream_too && d->kind == PDF_STREAM)))
        pdf_fail(PDF_ERR_SYNTAX);
    return d;
}

// n numbers of key into out; absent leaves out and returns false; anything else than n numbers raises 1.
bool numbers(PdfObject* dict, const char* key, int n, float* out)
{
    PdfObject* a = pdf_dict_get(dict, key);
    if (!a)
        return false;
    if (!pdf_array_get_floats(a, n, out))
        pdf_fail(PDF_ERR_SYNTAX);
    return true;
}

void white_and_black(PdfObject* dict, float white[3], float black[3])
{
    if (!numbers(dict, "WhitePoint", 3, white))
        pdf_fail(PDF_ERR_MISSING);
    black[0] = black[1] = black[2] = 0;
    numbers(dict, "BlackPoint", 3, black);
}

bool is_srgb_white_and_zero_black(const float white[3], const float black[3])
{
    for (int i = 0; i < 3; ++i)
        if (white[i] != kSrgbWhite[i] || black[i] != 0)
            return false;
    return true;
}

// The space a colour-space family array gives; -1 when mask refuses it.
int resolve_array(int fill, PdfObject* array, int mask)
{
    PdfObject* family = pdf_array_get(array, 0);
    if (!family || family->kind != PDF_NAME)
        pdf_fail(PDF_ERR_TYPE);
    const int code = pdf_color_space_code(family->v.s);
    if ((code & mask) == 0)
        return -1;
    switch (code) {
    case PDF_CS_GRAY:
    case PDF_CS_RGB:
        set_space(code);
        break;
    case PDF_CS_CALGRAY:
        pdf_read_calgray(array);
        break;
    case PDF_CS_CALRGB:
        pdf_read_calrgb(array);
        break;
    case PDF_CS_LAB:
        pdf_read_lab(array);
        break;
    case PDF_CS_ICC:
        pdf_read_iccbased(fill, array);
        break;
    default:
        pdf_raise(PDF_ERR_UNSUPPORTED);
        return -1;
    }
    return 0;
}

} // namespace

PdfGStateColor* pdf_gstate_color() { return g_current; }

void pdf_color_select_level(int level, bool copy)
{
    if (level < 0 || level >= PDF_GSTATE_LEVELS)
        return;
    if (copy)
        g_levels[level] = *g_current;
    g_current = &g_levels[level];
}

void pdf_color_reset()
{
    g_current = &g_levels[0];
    *g_current = PdfGStateColor{};
    g_current->space = PDF_CS_RGB;
}

int pdf_color_space_code(const char* name)
{
    for (const SpaceName& s : kSpaceNames)
        if (std::strcmp(s.name, name) == 0)
            return s.code;
    return PDF_CS_UNKNOWN;
}

int pdf_resolve_color_space(int fill, PdfObject* space, int mask)
{
    if (!space || (space->kind != PDF_NAME && space->kind != PDF_ARRAY))
        pdf_fail(PDF_ERR_TYPE);
    if (space->kind == PDF_ARRAY)
        return resolve_array(fill, space, mask);
    const int code = pdf_color_space_code(space->v.s);
    if (code == PDF_CS_GRAY || code == PDF_CS_RGB) {
        set_space(code);
        return 0;
    }
    PdfObject* spaces = pdf_dict_get(pdf_resource_top(), "ColorSpace");
    if (!spaces)
        pdf_fail(PDF_ERR_MISSING);
    if (spaces->kind != PDF_DICT)
        pdf_fail(PDF_ERR_TYPE);
    PdfObject* named = pdf_dict_get(spaces, space->v.s);
    if (!named)
        pdf_fail(PDF_ERR_MISSING);
    if (named->kind == PDF_ARRAY)
        return resolve_array(fill, named, mask);
    if (named->kind != PDF_NAME)
        pdf_fail(PDF_ERR_TYPE);
    const int named_code = pdf_color_space_code(named->v.s);
    if (named_code != PDF_CS_GRAY && named_code != PDF_CS_RGB)
        pdf_fail(PDF_ERR_TYPE);
    set_space(named_code);
    return 0;
}

void pdf_set_color_space(int fill, PdfObject* space) { pdf_resolve_color_space(fill, space, PDF_CS_ACCEPT); }

void pdf_set_gray(int fill, float value)
{
    set_space(PDF_CS_GRAY);
    const unsigned char b = unit_byte(value);
    if (!fill) {
        pdf_raise(PDF_ERR_UNSUPPORTED);
        return;
    }
    g_current->fill[0] = g_current->fill[1] = g_current->fill[2] = b;
}

void pdf_set_rgb(int fill, float r, float g, float b)
{
    set_space(PDF_CS_RGB);
    if (!fill) {
        pdf_raise(PDF_ERR_UNSUPPORTED);
        return;
    }
    g_current->fill[0] = unit_byte(r);
    g_current->fill[1] = unit_byte(g);
    g_current->fill[2] = unit_byte(b);
}

void pdf_set_color_components(int count, const float* v, unsigned char out[3])
{
    const int space = g_current->space;
    if (count == 1) {
        if (space != PDF_CS_GRAY && space != PDF_CS_CALGRAY)
            set_space(PDF_CS_GRAY);
        out[0] = out[1] = out[2] = unit_byte(v[0]);
    } else if (count == 3) {
        if (space == PDF_CS_LAB) {
            out[0] = to_byte(clamp(v[0], 0.0f, 100.0f) * 255.0f / 100.0f);
            out[1] = to_byte(clamp(v[1], -128.0f, 127.0f) + 128.0f);
            out[2] = to_byte(clamp(v[2], -128.0f, 127.0f) + 128.0f);
            return;
        }
        if (space != PDF_CS_RGB && space != PDF_CS_CALRGB)
            set_space(PDF_CS_RGB);
        for (int i = 0; i < 3; ++i)
            out[i] = unit_byte(v[i]);
    } else {
        pdf_raise(PDF_ERR_SYNTAX);
    }
}

void pdf_read_calgray(PdfObject* array)
{
    PdfObject* dict = family_dict(array, false);
    float white[3], black[3], gamma = 0;
    white_and_black(dict, white, black);
    bool has_gamma = false;
    if (PdfObject* g = pdf_dict_get(dict, "Gamma")) {
        if (g->kind == PDF_INTEGER)
            gamma = static_cast<float>(g->v.i);
        else if (g->kind == PDF_REAL)
            gamma = g->v.f;
        else
            pdf_fail(PDF_ERR_SYNTAX);
        has_gamma = true;
    }
    if (!is_srgb_white_and_zero_black(white, black) || !has_gamma || !gamma_in_range(gamma)) {
        pdf_raise(PDF_ERR_UNSUPPORTED);
        return;
    }
    set_space(PDF_CS_CALGRAY);
    std::memcpy(g_current->white_point, white, sizeof white);
    std::memcpy(g_current->black_point, black, sizeof black);
    g_current->gamma[0] = gamma;
}

void pdf_read_calrgb(PdfObject* array)
{
    PdfObject* dict = family_dict(array, false);
    float white[3], black[3], gamma[3], matrix[9];
    white_and_black(dict, white, black);
    bool ok = is_srgb_white_and_zero_black(white, black);
    if (numbers(dict, "Gamma", 3, gamma)) {
        for (float g : gamma)
            ok = ok && gamma_in_range(g);
    } else {
        ok = false;
    }
    if (numbers(dict, "Matrix", 9, matrix)) {
        for (int i = 0; i < 9; ++i)
            ok = ok && std::fabs(static_cast<double>(matrix[i]) - kSrgbMatrix[i]) < kMatrixTolerance;
    } else {
        ok = false;
    }
    if (!ok) {
        pdf_raise(PDF_ERR_UNSUPPORTED);
        return;
    }
    set_space(PDF_CS_CALRGB);
    std::memcpy(g_current->white_point, white, sizeof white);
    std::memcpy(g_current->black_point, black, sizeof black);
    std::memcpy(g_current->gamma, gamma, sizeof gamma);
    std::memcpy(g_current->matrix, matrix, sizeof matrix);
}

void pdf_read_lab(PdfObject* array)
{
    PdfObject* dict = family_dict(array, false);
    float white[3], black[3], range[4] = {-100, 100, -100, 100};
    white_and_black(dict, white, black);
    numbers(dict, "Range", 4, range);
    set_space(PDF_CS_LAB);
    std::memcpy(g_current->white_point, white, sizeof white);
    std::memcpy(g_current->black_point, black, sizeof black);
    std::memcpy(g_current->range, range, sizeof range);
}

void pdf_read_iccbased(int fill, PdfObject* array)
{
    PdfObject* dict = family_dict(array, true);
    PdfObject* n = pdf_dict_get(dict, "N");
    if (!n || n->kind != PDF_INTEGER)
        pdf_fail(PDF_ERR_SYNTAX);
    PdfObject* alternate = pdf_dict_get(dict, "Alternate");
    if (!alternate || pdf_resolve_color_space(fill, alternate, PDF_CS_ACCEPT_ALTERNATE) != 0) {
        if (n->v.i == 1)
            set_space(PDF_CS_GRAY);
        else if (n->v.i == 3)
            set_space(PDF_CS_RGB);
        else if (n->v.i == 4)
            pdf_raise(PDF_ERR_UNSUPPORTED);
        else
            pdf_raise(PDF_ERR_SYNTAX);
    }
    if (dict->kind == PDF_STREAM)
        pdf_source_close(dict->source);
}
