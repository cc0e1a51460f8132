// The output check of pairs whose two sides do different operations (or round differently): our page
// against a reference computed in the bench in double (the exact operation, or the page's area average
// where our filter is another), judged by bounds the pair states:
// - per sample: the largest difference, the mean difference, the mean signed difference (the bias: a
//   filter that keeps the page's lightness, or a rounding to nearest, has none) and the share of samples
//   that differ from the reference rounded (an exact computation leaves few);
// - over the page: ours is not one level throughout where the reference varies, and the correlation of
//   our samples with the reference's;
// - rows: no row of ours repeats the one above where the reference's rows differ by more than a tenth of
//   a level on average (its rounding would change some samples). Where the check matches rows, the page
//   is not moved (ours lies nearer the reference's rows than the reference moved one row up or down,
//   summed over the page), and no row lies nearer a neighbouring reference row than its own where the two
//   reference rows lie more than twice as far apart as ours from its own rows on average. Rows are
//   matched by their levels (mean absolute difference) where ours follows the reference's levels, or by
//   their shape (correlation) where ours only follows its shape, as a dithered page follows its gray.
//
// Self-test: BENCH_SPOIL (environment) spoils our page where each check takes it, before it is judged, so
// that every check can be shown to fail: 0 or 255 (every byte), move (the page one row down, its last
// row on top), repeat (the middle row copied over the next), plus1 (+1 on every tenth sample, 255 -> 254),
// mirror (every row's pixels in reverse order), tone (every sample v -> 255 (v / 255)^0.8, rounded: a mid
// gray of 128 becomes 147, a dark one of 20 33). tools/bench_spoil.sh runs every check under every
// spoil.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ratio_report.h"

namespace bench {

// The spoil BENCH_SPOIL names, applied to our page of rows of `row_bytes` whose pixels are `pixel_bytes`
// bytes each (a mirror keeps the bytes of a pixel in order); nothing when it is unset.
inline void spoil_for_self_test(std::vector<unsigned char>& ours, std::size_t row_bytes, std::size_t pixel_bytes = 1)
{
    const char* env = std::getenv("BENCH_SPOIL");
    if (env == nullptr || *env == '\0' || ours.empty())
        return;
    const std::string spoil = env;
    const std::size_t rows = row_bytes == 0 ? 0 : ours.size() / row_bytes;
    if (spoil == "0" || spoil == "255") {
        std::fill(ours.begin(), ours.end(), static_cast<unsigned char>(spoil == "0" ? 0 : 255));
    } else if (spoil == "move" && rows > 1) {
        std::rotate(ours.begin(), ours.end() - std::ptrdiff_t(row_bytes), ours.end());
    } else if (spoil == "repeat" && rows > 1) {
        const std::size_t y = (rows - 1) / 2;
        std::memcpy(ours.data() + (y + 1) * row_bytes, ours.data() + y * row_bytes, row_bytes);
    } else if (spoil == "plus1") {
        for (std::size_t i = 0; i < ours.size(); i += 10)
            ours[i] = static_cast<unsigned char>(ours[i] == 255 ? 254 : ours[i] + 1);
    } else if (spoil == "mirror") {
        const std::size_t pixels = pixel_bytes == 0 ? 0 : row_bytes / pixel_bytes;
        for (std::size_t y = 0; y < rows; ++y) {
            unsigned char* row = ours.data() + y * row_bytes;
            for (std::size_t x = 0; x < pixels / 2; ++x)
                std::swap_ranges(row + x * pixel_bytes, row + (x + 1) * pixel_bytes,
                                 row + (pixels - 1 - x) * pixel_bytes);
        }
    } else if (spoil == "tone") {
        unsigned char lighter[256];
        for (int v = 0; v < 256; ++v)
            lighter[v] = static_cast<unsigned char>(std::lround(255 * std::pow(v / 255.0, 0.8)));
        for (unsigned char& v : ours)
            v = lighter[v];
    } else {
        std::fprintf(stderr, "BENCH_SPOIL=%s: not 0, 255, move, repeat, plus1, mirror or tone\n", env);
        std::exit(2);
    }
}

// The same for a bilevel page of rows of `width` pixels packed most significant bit first, set bits white:
// a mirror reverses each row's pixels, the tone change lightens each byte's 8 pixels as it would their
// gray (with c of them white, the leftmost black ones turn white until 8 (c / 8)^0.8 rounded are), the
// other spoils take the bytes as they are.
inline void spoil_bilevel_for_self_test(std::vector<unsigned char>& ours, std::size_t width)
{
    const char* env = std::getenv("BENCH_SPOIL");
    const std::size_t row_bytes = (width + 7) / 8;
    if (env == nullptr || row_bytes == 0 || ours.size() % row_bytes != 0)
        return spoil_for_self_test(ours, row_bytes);
    const std::string spoil = env;
    const std::size_t rows = ours.size() / row_bytes;
    const auto bit = [](const unsigned char* row, std::size_t x) { return row[x / 8] >> (7 - x % 8) & 1; };
    if (spoil == "mirror") {
        std::vector<unsigned char> line(row_bytes);
        for (std::size_t y = 0; y < rows; ++y) {
            unsigned char* row = ours.data() + y * row_bytes;
            std::fill(line.begin(), line.end(), 0);
            for (std::size_t x = 0; x < width; ++x)
                if (bit(row, width - 1 - x))
                    line[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
            std::copy(line.begin(), line.end(), row);
        }
    } else if (spoil == "tone") {
        for (std::size_t y = 0; y < rows; ++y) {
            unsigned char* row = ours.data() + y * row_bytes;
            for (std::size_t b = 0; b < row_bytes; ++b) {
                const std::size_t in_byte = std::min<std::size_t>(8, width - 8 * b);
                const int white = __builtin_popcount(row[b]);
                int more = int(std::lround(8 * std::pow(white / 8.0, 0.8))) - white;
                for (std::size_t k = 0; k < in_byte && more > 0; ++k)
                    if (!(row[b] >> (7 - k) & 1)) {
                        row[b] |= static_cast<unsigned char>(0x80 >> k);
                        --more;
                    }
            }
        }
    } else {
        spoil_for_self_test(ours, row_bytes);
    }
}

// What a check allows of our page against its reference; the defaults allow everything.
struct ReferenceBounds {
    double worst = 255;        // largest |ours - reference| of one sample
    double mean = 255;         // mean |ours - reference|
    double bias = 255;         // |mean (ours - reference) - bias_centre|
    double bias_centre = 0;    // the bias of an operation that rounds down on the way
    double off_share = 1;      // share of samples differing from the reference rounded
    double correlation = -2;   // least correlation of ours with the reference over the page
    enum Rows { kNone, kLevels, kShape } rows = kNone;
};

namespace check_detail {

template <class A>
double correlation(const A* a, const double* b, std::size_t n)
{
    double sa = 0, sb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sa += a[i];
        sb += b[i];
    }
    const double ma = sa / double(n), mb = sb / double(n);
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = a[i] - ma, y = b[i] - mb;
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// How far our row is from a reference row: the mean absolute difference, or 1 - their correlation.
template <class A>
double row_distance(const A* ours, const double* ref, std::size_t n, ReferenceBounds::Rows how)
{
    if (how == ReferenceBounds::kShape)
        return 1 - correlation(ours, ref, n);
    double d = 0;
    std::size_t checked = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isnan(ref[i])) {
            d += std::fabs(ours[i] - ref[i]);
            ++checked;
        }
    return checked == 0 ? 0 : d / double(checked);
}

// See check_against_reference.
constexpr double kRowsApart = 2;
constexpr double kRowsRepeat = 0.1;

} // namespace check_detail

// Our page (rows of `row_samples`) against a reference whose row y `reference_row(y, out)` writes, sample
// for sample (a NaN: that sample is not checked; rows by shape take none), within `bounds`: not_compared()
// with `what` and the figures when it keeps them, else what it passed and the figures.
inline std::string check_against_reference(const std::vector<unsigned char>& ours, std::size_t row_samples,
                                           const std::function<void(std::size_t, double*)>& reference_row,
                                           const ReferenceBounds& bounds, const std::string& what)
{
    using namespace check_detail;
    if (ours.empty() || row_samples == 0 || ours.size() % row_samples != 0)
        return "our page has " + std::to_string(ours.size()) + " samples, not whole rows of " +
               std::to_string(row_samples);
    const std::size_t n = ours.size(), rows = n / row_samples;
    const bool by_rows = bounds.rows != ReferenceBounds::kNone && rows >= 3;
    // The reference rows y - 1, y and y + 1.
    std::vector<double> window[3] = {std::vector<double>(row_samples), std::vector<double>(row_samples),
                                     std::vector<double>(row_samples)};
    double* above = window[0].data();
    double* here = window[1].data();
    double* below = window[2].data();
    reference_row(0, here);
    double worst = 0, sum = 0, signed_sum = 0, sa = 0, sb = 0, sab = 0, saa = 0, sbb = 0;
    std::size_t checked = 0, off = 0, astray = 0, first_astray = 0, told = 0, repeated = 0, first_repeated = 0;
    double at[3] = {0, 0, 0}; // distances over the page against the reference moved down, as it is, moved up
    // Per row, its distance from its own reference row, from the neighbouring ones (above, below) and that
    // of the reference row from them; -1 where there is no neighbour.
    struct RowMatch {
        double own = 0, other[2] = {-1, -1}, apart[2] = {-1, -1};
    };
    std::vector<RowMatch> matches(by_rows ? rows : 0);
    for (std::size_t y = 0; y < rows; ++y) {
        if (y + 1 < rows)
            reference_row(y + 1, below);
        const unsigned char* o = ours.data() + y * row_samples;
        for (std::size_t i = 0; i < row_samples; ++i) {
            if (std::isnan(here[i]))
                continue;
            ++checked;
            const double d = o[i] - here[i];
            worst = std::max(worst, std::fabs(d));
            sum += std::fabs(d);
            signed_sum += d;
            off += o[i] != std::clamp(std::lround(here[i]), 0L, 255L);
            sa += o[i];
            sb += here[i];
            sab += o[i] * here[i];
            saa += double(o[i]) * o[i];
            sbb += here[i] * here[i];
        }
        // A row of ours equal to the one above where the reference's rows differ by more than kRowsRepeat on
        // average: rounding would have changed some of our samples.
        if (y > 0 && std::equal(o, o + row_samples, o - row_samples)) {
            double d = 0;
            for (std::size_t i = 0; i < row_samples; ++i)
                if (!std::isnan(here[i]) && !std::isnan(above[i]))
                    d += std::fabs(here[i] - above[i]);
            if (d > kRowsRepeat * double(row_samples) && repeated++ == 0)
                first_repeated = y;
        }
        if (by_rows) {
            RowMatch& m = matches[y];
            m.own = row_distance(o, here, row_samples, bounds.rows);
            const double* next[2] = {y > 0 ? above : nullptr, y + 1 < rows ? below : nullptr};
            for (int k = 0; k < 2; ++k)
                if (next[k]) {
                    m.other[k] = row_distance(o, next[k], row_samples, bounds.rows);
                    m.apart[k] = row_distance(here, next[k], row_samples, bounds.rows);
                }
            if (y > 0 && y + 1 < rows) {
                at[0] += m.other[0];
                at[1] += m.own;
                at[2] += m.other[1];
            }
        }
        std::swap(above, here);
        std::swap(here, below);
    }
    if (checked == 0)
        return "no sample of the reference to check ours against";
    const double count = double(checked);
    const double mean = sum / count, bias = signed_sum / count, share = double(off) / count;
    const double va = saa - sa * sa / count, vb = sbb - sb * sb / count;
    const double corr = va > 0 && vb > 0 ? (sab - sa * sb / count) / std::sqrt(va * vb) : 0;
    char figures[400];
    std::snprintf(figures, sizeof figures,
                  "off by at most %.2f, %.3f on average, bias %+.3f, %.2f %% of the samples off the reference "
                  "rounded, correlation %.4f%s",
                  worst, mean, bias, 100 * share, corr,
                  checked < n ? (" (over the " + std::to_string(checked) + " of " + std::to_string(n) +
                                 " samples the reference gives)").c_str()
                              : "");
    char limits[200];
    std::snprintf(limits, sizeof limits, "%.2f, %.3f, %+.3f +- %.3f, %.2f %%, %.4f", bounds.worst, bounds.mean,
                  bounds.bias_centre, bounds.bias, 100 * bounds.off_share, bounds.correlation);
    std::vector<std::string> failed;
    if (va <= 0 && vb > 0)
        failed.push_back("ours is one level throughout where the reference varies");
    if (worst > bounds.worst || mean > bounds.mean || std::fabs(bias - bounds.bias_centre) > bounds.bias || share > bounds.off_share ||
        corr < bounds.correlation)
        failed.push_back(std::string("beyond ") + limits);
    if (repeated != 0)
        failed.push_back(std::to_string(repeated) + " rows of ours repeat the row above (first " +
                         std::to_string(first_repeated) + ") where the reference's differ");
    std::string row_figures;
    if (by_rows) {
        // A neighbouring reference row is told apart from the row's own where the two lie further apart
        // than kRowsApart times ours lies from its own rows on average: nearer, the filters' differences
        // decide which one ours matches better.
        const double typical = at[1] / double(rows - 2);
        for (std::size_t y = 0; y < rows; ++y)
            for (int k = 0; k < 2; ++k)
                if (matches[y].apart[k] > kRowsApart * typical) {
                    ++told;
                    if (matches[y].other[k] < matches[y].own && astray++ == 0)
                        first_astray = y;
                }
        char text[300];
        std::snprintf(text, sizeof text,
                      "; rows by %s: %.4f from the reference's, %.4f and %.4f from it moved down and up, %zu of %zu "
                      "neighbouring rows told apart closer than its own",
                      bounds.rows == ReferenceBounds::kShape ? "shape" : "level", at[1] / double(rows - 2),
                      at[0] / double(rows - 2), at[2] / double(rows - 2), astray, told);
        row_figures = text;
        if (!(at[1] < at[0] && at[1] < at[2]))
            failed.push_back("the page is moved by a row");
        else if (astray != 0)
            failed.push_back("row " + std::to_string(first_astray) +
                             " matches a neighbouring reference row better than its own");
    }
    if (!failed.empty()) {
        std::string text;
        for (const std::string& f : failed)
            text += (text.empty() ? "" : "; ") + f;
        return text + ": " + figures + row_figures;
    }
    return not_compared(what + "; ours " + figures + row_figures + " (within " + limits + ")");
}

// The same against a reference held whole.
inline std::string check_against_reference(const std::vector<unsigned char>& ours, const std::vector<double>& reference,
                                           std::size_t row_samples, const ReferenceBounds& bounds,
                                           const std::string& what)
{
    if (reference.size() != ours.size())
        return "our page has " + std::to_string(ours.size()) + " samples, the reference " +
               std::to_string(reference.size());
    return check_against_reference(
        ours, row_samples,
        [&](std::size_t y, double* out) {
            std::copy_n(reference.data() + y * row_samples, row_samples, out);
        },
        bounds, what);
}

// The page's area average over each cell of a w x h grid, in double: cell x spans page columns x * width / w
// up to (x + 1) * width / w, each page pixel weighted by the share of it inside (rows alike); the
// reference of reductions that average (projection) and of previews made by other filters. Rows are
// given top to bottom as `samples` bytes a pixel.
class AreaAverage {
public:
    AreaAverage(std::size_t width, std::size_t height, std::size_t w, std::size_t h, std::size_t samples)
        : samples_(samples), w_(w), h_(h), columns_(spans(width, w)), rows_(spans(height, h)),
          line_(w * samples), sums_(w * h * samples), scale_(double(w) * double(h) / (double(width) * double(height)))
    {
    }
    void add_row(const unsigned char* row)
    {
        std::fill(line_.begin(), line_.end(), 0.0);
        for (std::size_t x = 0; x < columns_.size(); ++x) {
            const Span& c = columns_[x];
            for (std::size_t s = 0; s < samples_; ++s) {
                const double v = row[x * samples_ + s];
                line_[c.cell * samples_ + s] += c.share * v;
                if (c.share < 1)
                    line_[(c.cell + 1) * samples_ + s] += (1 - c.share) * v;
            }
        }
        const Span& r = rows_[y_++];
        double* first = sums_.data() + r.cell * w_ * samples_;
        for (std::size_t i = 0; i < line_.size(); ++i) {
            first[i] += r.share * line_[i];
            if (r.share < 1)
                first[w_ * samples_ + i] += (1 - r.share) * line_[i];
        }
    }
    // The averages, once every row was added.
    std::vector<double> averages() const
    {
        std::vector<double> out(sums_);
        for (double& v : out)
            v *= scale_;
        return out;
    }

private:
    struct Span {
        std::size_t cell;
        double share; // of the pixel inside `cell`; the rest lies in the next
    };
    static std::vector<Span> spans(std::size_t size, std::size_t cells)
    {
        std::vector<Span> out(size);
        const double step = double(size) / double(cells);
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t cell = std::min(cells - 1, static_cast<std::size_t>(double(i) / step));
            const double end = double(cell + 1) * step;
            out[i] = {cell, cell + 1 < cells ? std::min(1.0, end - double(i)) : 1.0};
        }
        return out;
    }
    std::size_t samples_, w_, h_;
    std::vector<Span> columns_, rows_;
    std::vector<double> line_, sums_;
    double scale_;
    std::size_t y_ = 0;
};

// The bilevel preview chain's reduction of a page of `width` x `height` pixels into w x h samples of ink
// (255 black), computed here in double from the definitions of its scalers, which place pixels by Q12
// steps (a ratio or step times 4096, truncated; positions below are exact in double and truncated):
// - nearest neighbour to at most 7000 pixels on the longer side (each side times 7000 / the longer in
//   double, truncated, at least 1; nothing where the longer is at most 7000): target line j takes source
//   line (s / 2 + j s) / 4096, s = height x 4096 / target height (s / 2 truncated); target pixel o takes the
//   last source pixel x whose position (x r + 2048) / 4096, r = target width x 4096 / width, is at most o
//   (white where that is the end of the line);
// - OR-reduction to 4w x 4h: target line j unites the lines from (j s + 2048) / 4096 up to (not with)
//   ((j + 1) s + 2048) / 4096, s as above; source pixel x covers the target pixels from x r / 4096 up to
//   (x + 1) r / 4096 rounded up, at least one, r as above, and a target pixel is black where a black pixel
//   covers it;
// - the ink of each 4 x 4 cell of that averaged: 255 x its black pixels / 16.
// Only reductions are defined here (refused() says why not); rows are added top to bottom, packed most
// significant bit first, with `black` the bit of a black pixel.
class BilevelPreviewReference {
public:
    // The chain's two integer area reductions by 4 each round halves up: the preview lies within this of
    // the exact ink of every cell (the most the two roundings make, for any counts of black pixels in its
    // four rows).
    static constexpr double kRoundingWorst = 0.75;

    BilevelPreviewReference(std::size_t width, std::size_t height, std::size_t w, std::size_t h, unsigned black)
        : black_(black & 1), w_(w)
    {
        if (width == 0 || height == 0 || w == 0 || h == 0) {
            refused_ = "no pixels";
            return;
        }
        std::size_t nn_width = width, nn_height = height;
        const std::size_t longer = std::max(width, height);
        if (longer > 7000) {
            const double ratio = 7000.0 / double(longer);
            nn_width = std::max<std::size_t>(1, static_cast<std::size_t>(double(width) * ratio));
            nn_height = std::max<std::size_t>(1, static_cast<std::size_t>(double(height) * ratio));
        }
        const std::size_t or_width = 4 * w, or_height = 4 * h;
        if (or_width > nn_width || or_height > nn_height) {
            refused_ = "the OR step would enlarge";
            return;
        }
        // Nearest neighbour: the source line of each line, the source pixel of each pixel (or none).
        const double step = std::floor(double(height) * 4096 / double(nn_height));
        nn_lines_.resize(nn_height);
        for (std::size_t j = 0; j < nn_height; ++j)
            nn_lines_[j] = nn_height == height ? double(j) : std::floor((std::floor(step / 2) + double(j) * step) / 4096);
        const double r = std::floor(double(nn_width) * 4096 / double(width));
        nn_pixels_.resize(nn_width);
        for (std::size_t o = 0, x = 0; o < nn_width; ++o) {
            if (nn_width == width) {
                nn_pixels_[o] = o;
                continue;
            }
            while (x + 1 <= width && std::floor((double(x + 1) * r + 2048) / 4096) <= double(o))
                ++x;
            nn_pixels_[o] = x < width ? x : kNone;
        }
        // OR: the end (not with) of the source lines each line unites, the target pixels each pixel covers.
        const double or_step = std::floor(double(nn_height) * 4096 / double(or_height));
        or_ends_.resize(or_height);
        for (std::size_t j = 0; j < or_height; ++j)
            or_ends_[j] = or_height == nn_height ? j + 1
                                                 : static_cast<std::size_t>(
                                                       std::floor((double(j + 1) * or_step + 2048) / 4096));
        const double or_r = std::floor(double(or_width) * 4096 / double(nn_width));
        or_from_.resize(nn_width);
        or_to_.resize(nn_width);
        for (std::size_t x = 0; x < nn_width; ++x) {
            const double from = std::floor(double(x) * or_r / 4096);
            or_from_[x] = static_cast<std::size_t>(from);
            or_to_[x] = std::min(or_width, static_cast<std::size_t>(
                                               std::max(std::ceil(double(x + 1) * or_r / 4096), from + 1)));
        }
        united_.assign(nn_width, 0);
        or_line_.resize(or_width);
        black_counts_.assign(w * h, 0);
    }

    // Why the chain is not the reduction defined here; empty when it is.
    const std::string& refused() const { return refused_; }

    // Source line y (the next one).
    void add_row(const unsigned char* packed)
    {
        const std::size_t y = y_++;
        if (!refused_.empty())
            return;
        // Every nearest-neighbour line taken from y, each into the OR line it belongs to.
        for (; nn_next_ < nn_lines_.size() && nn_lines_[nn_next_] == double(y); ++nn_next_) {
            if (or_next_ >= or_ends_.size())
                return;
            for (std::size_t o = 0; o < nn_pixels_.size(); ++o)
                if (nn_pixels_[o] != kNone && (packed[nn_pixels_[o] / 8] >> (7 - nn_pixels_[o] % 8) & 1) == black_)
                    united_[o] = 1;
            if (nn_next_ + 1 == or_ends_[or_next_])
                end_or_line();
        }
    }

    // The ink of each preview pixel, once every row was added.
    std::vector<double> ink() const
    {
        std::vector<double> out(black_counts_.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = 255.0 * black_counts_[i] / 16;
        return out;
    }

private:
    static constexpr std::size_t kNone = ~std::size_t(0);

    void end_or_line()
    {
        std::fill(or_line_.begin(), or_line_.end(), 0);
        for (std::size_t x = 0; x < united_.size(); ++x)
            if (united_[x])
                std::fill(or_line_.begin() + std::ptrdiff_t(or_from_[x]), or_line_.begin() + std::ptrdiff_t(or_to_[x]), 1);
        unsigned* counts = black_counts_.data() + (or_next_ / 4) * w_;
        for (std::size_t o = 0; o < or_line_.size(); ++o)
            counts[o / 4] += or_line_[o];
        std::fill(united_.begin(), united_.end(), 0);
        ++or_next_;
    }

    unsigned black_;
    std::size_t w_;
    std::string refused_;
    std::vector<double> nn_lines_;
    std::vector<std::size_t> nn_pixels_, or_ends_, or_from_, or_to_;
    std::vector<unsigned char> united_, or_line_;
    std::vector<unsigned> black_counts_;
    std::size_t y_ = 0, nn_next_ = 0, or_next_ = 0;
};

} // namespace bench
