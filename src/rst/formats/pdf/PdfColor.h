// Colour spaces and colours of the page interpreter: colour-space operands (names, arrays, named
// resources) are accepted only when the raster library can take their pixels as they are (device gray and
// RGB, calibrated gray and RGB equal to sRGB, Lab, ICC-based spaces through their alternate or component
// count); colour operands become the three fill bytes of the graphics state.
#pragma once

#include "formats/pdf/PdfEngine.h"

struct PdfObject;

enum PdfColorSpace : int {
    PDF_CS_GRAY = 1,
    PDF_CS_RGB = 2,
    PDF_CS_CMYK = 4,
    PDF_CS_CALGRAY = 8,
    PDF_CS_CALRGB = 16,
    PDF_CS_LAB = 64,
    PDF_CS_ICC = 128,
    PDF_CS_SEPARATION = 256,
    PDF_CS_DEVICEN = 512,
    PDF_CS_INDEXED = 1024,
    PDF_CS_PATTERN = 2048,
    PDF_CS_UNKNOWN = -1
};

// Spaces the operators cs and CS, images and thumbnails accept; and an ICC-based space's alternate.
constexpr int PDF_CS_ACCEPT = 223;
constexpr int PDF_CS_ACCEPT_ALTERNATE = 95;

// The colour fields of one graphics-state level. The calibration parameters stay with the space.
struct PdfGStateColor {
    int space;
    unsigned char fill[3];
    float white_point[3];
    float black_point[3];
    float gamma[3];  // CalGray uses the first
    float matrix[9]; // CalRGB
    float range[4];  // Lab
};

constexpr int PDF_GSTATE_LEVELS = 20;

// The graphics-state levels (level 0 the page's initial state) and the current one.
PdfGStateColor* pdf_gstate_color();
// Makes level the current one, first copying the current level into it when copy is set (q).
void pdf_color_select_level(int level, bool copy);
// Resets the current level's colour: DeviceRGB, fill 0 0 0.
void pdf_color_reset();

// The code of a colour-space family name; -1 for a name not in the table.
int pdf_color_space_code(const char* name);

// 0 when the space was set, -1 when it is not accepted under mask (nothing changed).
int pdf_resolve_color_space(int fill, PdfObject* space, int mask);
// cs and CS.
void pdf_set_color_space(int fill, PdfObject* space);
// g / G (G raises 20 after setting the space).
void pdf_set_gray(int fill, float value);
// rg / RG (RG raises 20 after setting the space).
void pdf_set_rgb(int fill, float r, float g, float b);
// The conversion of sc, scn, SC and SCN: the bytes for count components in the current space; a count
// other than 1 and 3 raises 1. The components are clamped to their ranges.
void pdf_set_color_components(int count, const float* values, unsigned char out[3]);

void pdf_read_calgray(PdfObject* array);
void pdf_read_calrgb(PdfObject* array);
void pdf_read_lab(PdfObject* array);
void pdf_read_iccbased(int fill, PdfObject* array);
