#include "formats/RstReadPDFToMRCCanvasImpl.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/RstStatus.h"

namespace {

constexpr const char* kModImt = "RstReadPDFToMRCCanvasImpl::mod_imt()";

// Record word offsets.
constexpr int kKind = 0, kWidth = 20, kHeight = 24, kRowBytes = 28, kCompression = 32, kColor = 36,
              kLength = 64, kA = 72, kB = 76, kC = 80, kD = 84, kE = 88, kF = 92;

float word_float(PdfImtNode* n, int offset)
{
    const std::uint32_t u = pdf_imt_word(n, offset);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

void set_word_float(PdfImtNode* n, int offset, float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    pdf_imt_set_word(n, offset, u);
}

std::int32_t word_int(PdfImtNode* n, int offset) { return static_cast<std::int32_t>(pdf_imt_word(n, offset)); }

// A value that must be a 32-bit pixel coordinate; anything else clears ok.
std::int64_t placed(double v, bool& ok)
{
    if (!std::isfinite(v) || std::fabs(v) >= 2147483647.0) {
        ok = false;
        return 0;
    }
    return static_cast<std::int64_t>(v);
}

int failure(int code)
{
    rst_report(code, kModImt);
    return code;
}

bool is_end(PdfImtNode* n) { return pdf_imt_word(n, kKind) == PDF_IMT_END; }

bool placed_kind(std::uint32_t k) { return k == 1 || k == 2 || k == 3 || k == 7 || k == 9; }

bool ccitt(std::uint32_t compression) { return compression == 16 || compression == 17 || compression == 999; }

} // namespace

int RstReadPDFToMRCCanvasImpl::mod_imt(PdfImtNode* list)
{
    if (!list || !list->next || is_end(list->next)) {
        return failure(RST_OBJECT_LIST);
    }
    bool ok = true;
    const double page_w = pdf_imt_word(list, 8), page_h = pdf_imt_word(list, 12);
    const double res_x = pdf_imt_word(list, 16), res_y = pdf_imt_word(list, 20);

    PdfImtNode* ref = nullptr;
    for (PdfImtNode* n = list->next; n && !is_end(n) && !ref; n = n->next) {
        const std::uint32_t k = pdf_imt_word(n, kKind);
        if (k == 2 || k == 3)
            ref = n;
    }
    for (PdfImtNode* n = list->next; n && !is_end(n) && !ref; n = n->next) {
        const std::uint32_t k = pdf_imt_word(n, kKind);
        if (k == 1 || k == 7 || k == 9)
            ref = n;
    }
    if (!ref) {
        return failure(RST_UNSUPPORTED_INPUT);
    }
    const double ref_a = word_float(ref, kA), ref_d = word_float(ref, kD);
    if (ref_a == 0 || ref_d == 0 || !std::isfinite(ref_a) || !std::isfinite(ref_d)) {
        return failure(RST_UNSUPPORTED_INPUT);
    }
    // Image pixels per device pixel.
    const double rx = pdf_imt_word(ref, kWidth) / std::fabs(ref_a);
    const double ry = pdf_imt_word(ref, kHeight) / std::fabs(ref_d);
    canvas_width_ = static_cast<int>(placed(page_w * rx + 0.5, ok));
    canvas_height_ = static_cast<int>(placed(page_h * ry + 0.5, ok));

    if (!ok)
        return failure(RST_UNSUPPORTED_INPUT);
    bool first = true;
    std::int64_t bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
    for (PdfImtNode* n = list->next; n && !is_end(n); n = n->next) {
        if (!placed_kind(pdf_imt_word(n, kKind)))
            continue;
        const float a = word_float(n, kA), d = word_float(n, kD);
        if (word_float(n, kB) != 0 || word_float(n, kC) != 0 || !(a > 0) || !(d < 0)) {
            return failure(RST_UNSUPPORTED_INPUT);
        }
        const std::int64_t x0 = placed(std::round(word_int(n, kE) * rx), ok);
        const std::int64_t x1 = x0 + placed(std::round(rx * a), ok);
        const std::int64_t y1 = placed(std::round(word_int(n, kF) * ry), ok);
        const std::int64_t y0 = y1 - placed(std::round(ry * -d), ok);
        if (first) {
            bx0 = x0, by0 = y0, bx1 = x1, by1 = y1;
            first = false;
        } else {
            bx0 = x0 < bx0 ? x0 : bx0;
            by0 = y0 < by0 ? y0 : by0;
            bx1 = x1 > bx1 ? x1 : bx1;
            by1 = y1 > by1 ? y1 : by1;
        }
    }
    if (!ok)
        return failure(RST_UNSUPPORTED_INPUT);
    origin_x_ = static_cast<int>(placed(static_cast<double>(bx0), ok));
    origin_y_ = static_cast<int>(placed(static_cast<double>(by0), ok));
    pdf_imt_set_word(list, 8, static_cast<std::uint32_t>(placed(static_cast<double>(bx1 - bx0), ok)));
    pdf_imt_set_word(list, 12, static_cast<std::uint32_t>(placed(static_cast<double>(by1 - by0), ok)));
    pdf_imt_set_word(list, 16, static_cast<std::uint32_t>(placed(res_x * rx + 0.5, ok)));
    pdf_imt_set_word(list, 20, static_cast<std::uint32_t>(placed(res_y * ry + 0.5, ok)));

    if (!ok)
        return failure(RST_UNSUPPORTED_INPUT);
    for (PdfImtNode* n = list->next; n && !is_end(n); n = n->next) {
        const std::uint32_t kind = pdf_imt_word(n, kKind);
        const std::uint32_t compression = pdf_imt_word(n, kCompression);
        const std::uint32_t color = pdf_imt_word(n, kColor);
        const std::uint64_t width = pdf_imt_word(n, kWidth);
        // 8-bit samples: one byte per gray sample, three per colour sample.
        if ((kind == 1 || kind == 6) && compression == 1) {
            if (color == 16 || color == 18)
                pdf_imt_set_word(n, kRowBytes, static_cast<std::uint32_t>(width));
            else if (color == 32 || color == 33 || color == 36)
                pdf_imt_set_word(n, kRowBytes, static_cast<std::uint32_t>(placed(3.0 * static_cast<double>(width), ok)));
        }
        if (compression == 1 && static_cast<std::uint64_t>(pdf_imt_word(n, kRowBytes)) * pdf_imt_word(n, kHeight) !=
                                    pdf_imt_word(n, kLength)) {
            return failure(RST_UNSUPPORTED_OPTION);
        }
        if ((kind == 1 || kind == 2 || kind == 6) && compression == 32 && (color == 32 || color == 33))
            pdf_imt_set_word(n, kColor, 38);
        if (kind == 8 || kind == 7) {
            pdf_imt_set_word(n, kKind, kind == 8 ? 6 : 7);
            if (color == 16)
                pdf_imt_set_word(n, kColor, compression == 1 ? 2 : ccitt(compression) ? 1 : color);
        } else if (kind == 9) {
            pdf_imt_set_word(n, kKind, 7);
            if (color == 16)
                pdf_imt_set_word(n, kColor, compression == 1 ? 1 : ccitt(compression) ? 2 : color);
        }
        if (placed_kind(kind)) {
            set_word_float(n, kA, static_cast<float>(word_float(n, kA) * rx));
            set_word_float(n, kD, static_cast<float>(word_float(n, kD) * ry));
            pdf_imt_set_word(n, kE, static_cast<std::uint32_t>(placed(std::round(word_int(n, kE) * rx - origin_x_), ok)));
            pdf_imt_set_word(n, kF, static_cast<std::uint32_t>(placed(std::round(word_int(n, kF) * ry - origin_y_), ok)));
        }
    }
    return ok ? RST_OK : failure(RST_UNSUPPORTED_INPUT);
}
