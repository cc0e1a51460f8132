/*
 * Joins images of equal height side by side into one wide image, taking one line from each input
 * for every output line. RstAlignX::create() checks that the layouts agree and passes on to the
 * 1-bit or 8-bit class; the 1-bit class passes run-length input on to RstAlignXRLE. Raw 8-bit
 * lines are read directly into their place in the output, raw 1-bit lines are shifted where an
 * input starts inside a byte, and run lists are moved by the width of the inputs before them.
 * Inputs advance together, so skip() and reset() go to all of them.
 */
#include "geometry/RstAlignX.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/RstRLELine.h"
#include "geometry/RstRunWalk.h"

namespace {

// Width is left out on purpose: it is the one dimension in which the inputs may differ.
bool same_layout(const RstHeader& a, const RstHeader& b)
{
    return a.height == b.height && a.bits_per_sample == b.bits_per_sample &&
           a.samples_per_pixel == b.samples_per_pixel && a.color_type == b.color_type &&
           a.sample_format == b.sample_format && a.encode_type == b.encode_type;
}

bool any_null(const std::vector<RstRead*>& readers)
{
    return std::find(readers.begin(), readers.end(), nullptr) != readers.end();
}

bool is_rle(const RstHeader& h)
{
    return h.encode_type == RST_ENCODE_RLE && h.bits_per_sample == 1 && h.samples_per_pixel == 1;
}

} // namespace

RstRead* RstAlignX::create(const std::vector<RstRead*>* readers)
{
    // The list itself is tested before the guard is built, because the guard takes *readers.
    if (!readers || readers->empty()) {
        rst_report(RST_INVALID_ARGUMENT, "RstAlignX::create()");
        return nullptr;
    }
    RstCreateGuard guard(*readers);
    if (any_null(*readers)) {
        rst_report(RST_INVALID_ARGUMENT, "RstAlignX::create()");
        return nullptr;
    }
    // A single input is already the result, so it is returned as it is, without the layout checks
    // below.
    if (readers->size() == 1)
        return rst_create_end(readers->front(), guard);
    const RstHeader first(readers->front());
    bool fits = first.sample_format == 0 && (first.encode_type == RST_ENCODE_RAW || is_rle(first));
    for (std::size_t i = 1; fits && i < readers->size(); ++i) {
        const RstHeader h((*readers)[i]);
        // The output takes its header, colormap included, from the first input, so the others must
        // hold an equal colormap or their indices would show wrong colours. If the first has none,
        // the others are not asked.
        fits = same_layout(first, h) && (!first.colormap || (h.colormap && *h.colormap == *first.colormap));
    }
    if (!fits) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstAlignX::create()");
        return nullptr;
    }
    RstRead* made = nullptr;
    if (first.bits_per_sample == 1) {
        made = RstAlignX1bits::create(readers);
    } else if (first.bits_per_sample == 8) {
        made = RstAlignX8bits::create(readers);
    } else {
        rst_report(RST_UNSUPPORTED_INPUT, "RstAlignX::create()");
        return nullptr;
    }
    return rst_create_end(made, guard);
}

// Both values are narrowed to 32 bits here; the create() functions check the ranges beforehand.
RstAlignX::RstAlignX(const std::vector<RstRead*>& readers, std::int64_t total_width, std::int64_t row_bytes)
    : RstCompose(readers), total_width_(static_cast<std::int32_t>(total_width)),
      row_bytes_(static_cast<std::int32_t>(row_bytes))
{
}

// Adds the widths in 64 bits so that the limit can be tested after the sum: two inputs of
// 2000000000 pixels give 4000000000, which is refused. A negative width counts as 0, as it does in
// the read() functions.
bool RstAlignX::sizes(const std::vector<RstRead*>& readers, std::int64_t& total_width, std::int64_t& row_bytes,
                      const char* text)
{
    total_width = 0;
    for (RstRead* r : readers)
        total_width += std::max<std::int32_t>(RstHeader(r).width, 0);
    const RstHeader first(readers.front());
    row_bytes = rst_line_bytes64(total_width, first.samples_per_pixel, first.bits_per_sample);
    if (total_width > INT32_MAX || row_bytes < 0 || row_bytes > INT32_MAX) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return false;
    }
    return true;
}

// Everything but the width comes from the first input.
void RstAlignX::header(RstHeader& out)
{
    upstream(0)->header(out);
    out.width = total_width_;
}

int RstAlignX::skip(unsigned n)
{
    if (n == 0)
        return 0;
    int k = static_cast<int>(std::min<unsigned>(n, INT32_MAX));
    // Each input is asked for the count the one before it reported. A negative answer is handed on
    // as 0, since the parameter is unsigned and -1 would turn into a huge count.
    for (std::size_t i = 0; i < inputs().size(); ++i)
        k = upstream(i)->skip(static_cast<unsigned>(std::max(k, 0)));
    return k;
}

void RstAlignX::reset()
{
    // Resetting only some inputs would pair lines of different heights in the next read().
    for (std::size_t i = 0; i < inputs().size(); ++i)
        upstream(i)->reset();
}

RstRead* RstAlignX1bits::create(const std::vector<RstRead*>* readers)
{
    if (!readers || readers->empty()) {
        rst_report(RST_INVALID_ARGUMENT, "RstAlignX1bits::create()");
        return nullptr;
    }
    RstCreateGuard guard(*readers);
    if (any_null(*readers)) {
        rst_report(RST_INVALID_ARGUMENT, "RstAlignX1bits::create()");
        return nullptr;
    }
    if (readers->size() == 1)
        return rst_create_end(readers->front(), guard);
    const RstHeader first(readers->front());
    // Only the first input's layout is tested here; initiate() goes through the bits, samples and
    // row bytes of each one.
    if (first.bits_per_sample != 1 || first.samples_per_pixel != 1) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstAlignX1bits::create()");
        return nullptr;
    }
    if (first.encode_type == RST_ENCODE_RLE)
        return rst_create_end(RstAlignXRLE::create(readers), guard);
    if (first.encode_type != RST_ENCODE_RAW) {
        rst_report(RST_INVALID_ARGUMENT, "RstAlignX1bits::create()");
        return nullptr;
    }
    std::int64_t width = 0;
    std::int64_t bytes = 0;
    if (!sizes(*readers, width, bytes, "RstAlignX1bits::create()"))
        return nullptr;
    return rst_create_end(new (std::nothrow) RstAlignX1bits(*readers, width, bytes), guard);
}

bool RstAlignX1bits::initiate()
{
    // Every input's line must be the packed line of its width: inputs read straight into the output.
    int largest = 1;
    for (std::size_t i = 0; i < inputs().size(); ++i) {
        const RstHeader h(upstream(i));
        if (h.bits_per_sample != 1 || h.samples_per_pixel != 1 || upstream(i)->row_bytes() != h.line_bytes()) {
            rst_report(RST_UNSUPPORTED_INPUT, "RstAlignX1bits::initiate()");
            return false;
        }
        largest = std::max(largest, upstream(i)->row_bytes());
    }
    // Holds one line of the widest input, for inputs that cannot be read in place. The size starts
    // from 1, so it is never zero.
    scratch_.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(largest)]);
    if (!scratch_) {
        rst_report(RST_NO_MEMORY, "RstAlignX1bits::initiate()");
        return false;
    }
    return true;
}

// p counts the pixels placed so far and out points to the byte holding pixel p. With widths 5 and
// 6, the first line is read in place and out stays on byte 0; the second is shifted right by 5 and
// spills into byte 1, leaving p = 11.
int RstAlignX1bits::read(unsigned char* line)
{
    unsigned char* out = line;
    std::int64_t p = 0;
    for (std::size_t k = 0; k < inputs().size(); ++k) {
        RstRead* in = upstream(k);
        const std::int32_t w = std::max<std::int32_t>(RstHeader(in).width, 0);
        const int rb = in->row_bytes();
        const unsigned b = static_cast<unsigned>(p % 8);
        // On a byte boundary the input can write straight into the row. out then moves by full
        // bytes only, so it stays on a last byte that is partly filled.
        if (b == 0 && w > 0) {
            if (in->read(out) != rb)
                return 0;
            out += w / 8;
        } else {
            // An input without pixels is read here too, which keeps it on the same line as the
            // others and still notices a failed read.
            if (in->read(scratch_.get()) != rb)
                return 0;
            if (w > 0) {
                const unsigned char* s = scratch_.get();
                const unsigned c = 8 - b;
                // The OR needs the low bits of out[0] to be zero, which the mask at the end of the
                // previous round sees to.
                out[0] = static_cast<unsigned char>(out[0] | (s[0] >> b));
                for (int i = 1; i < rb; ++i)
                    out[i] = static_cast<unsigned char>((s[i - 1] << c) | (s[i] >> b));
                // One more byte is written only if the shifted pixels reach it: b = 5 and w = 6
                // need 11 bits and so a second byte, b = 5 and w = 3 fill the first exactly.
                // Writing it regardless could run past the end of the row.
                if (std::int64_t{rb} * 8 < b + std::int64_t{w})
                    out[rb] = static_cast<unsigned char>(s[rb - 1] << c);
                out += (b + static_cast<unsigned>(w)) / 8;
            }
        }
        p += w;
        // Clears the padding bits behind pixel p: p = 11 leaves 3 bits used, and the low byte of
        // 0xFF00 >> 3 is 0xE0. On a byte boundary out may already be past the row, so it is not
        // touched.
        if (p % 8 != 0)
            *out &= static_cast<unsigned char>(0xFF00 >> (p % 8));
    }
    return row_bytes_;
}

RstRead* RstAlignX8bits::create(const std::vector<RstRead*>* readers)
{
    if (!readers || readers->empty()) {
        rst_report(RST_INVALID_ARGUMENT, "RstAlignX8bits::create()");
        return nullptr;
    }
    RstCreateGuard guard(*readers);
    if (any_null(*readers)) {
        rst_report(RST_INVALID_ARGUMENT, "RstAlignX8bits::create()");
        return nullptr;
    }
    if (readers->size() == 1)
        return rst_create_end(readers->front(), guard);
    // Sample count, encoding and row bytes are not looked at until initiate().
    if (RstHeader(readers->front()).bits_per_sample != 8) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstAlignX8bits::create()");
        return nullptr;
    }
    std::int64_t width = 0;
    std::int64_t bytes = 0;
    if (!sizes(*readers, width, bytes, "RstAlignX8bits::create()"))
        return nullptr;
    return rst_create_end(new (std::nothrow) RstAlignX8bits(*readers, width, bytes), guard);
}

bool RstAlignX8bits::initiate()
{
    // The inputs write their lines side by side in the caller's buffer: each must be the line its
    // header describes, so that together they fill exactly the row bytes.
    for (std::size_t i = 0; i < inputs().size(); ++i) {
        const RstHeader h(upstream(i));
        if (h.bits_per_sample != 8 || h.encode_type != RST_ENCODE_RAW || upstream(i)->row_bytes() != h.line_bytes()) {
            rst_report(RST_UNSUPPORTED_INPUT, "RstAlignX8bits::initiate()");
            return false;
        }
    }
    return true;
}

int RstAlignX8bits::read(unsigned char* line)
{
    unsigned char* out = line;
    for (std::size_t k = 0; k < inputs().size(); ++k) {
        RstRead* in = upstream(k);
        const int n = in->read(out);
        // The count moves out, so one above the input's row bytes is treated as a failure like 0
        // or a negative one. Lines of 6 and 9 bytes start at offsets 0 and 6 and fill 15.
        if (n <= 0 || n > in->row_bytes())
            return 0;
        out += n;
    }
    return row_bytes_;
}

RstRead* RstAlignXRLE::create(const std::vector<RstRead*>* readers)
{
    if (!readers || readers->empty()) {
        rst_report(RST_INVALID_ARGUMENT, "RstAlignXRLE::create()");
        return nullptr;
    }
    RstCreateGuard guard(*readers);
    if (any_null(*readers)) {
        rst_report(RST_INVALID_ARGUMENT, "RstAlignXRLE::create()");
        return nullptr;
    }
    if (readers->size() == 1)
        return rst_create_end(readers->front(), guard);
    const RstHeader first(readers->front());
    bool fits = is_rle(first);
    for (std::size_t i = 1; fits && i < readers->size(); ++i)
        fits = same_layout(first, RstHeader((*readers)[i]));
    if (!fits) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstAlignXRLE::create()");
        return nullptr;
    }
    std::int64_t width = 0;
    std::int64_t bytes = 0;
    if (!sizes(*readers, width, bytes, "RstAlignXRLE::create()"))
        return nullptr;
    // sizes() serves for the total width and its limit; its packed byte count is replaced by that
    // of a run list, which needs a limit check of its own.
    bytes = rst_rle_line_bytes64(width);
    if (bytes > INT32_MAX) {
        rst_report(RST_INVALID_ARGUMENT, "RstAlignXRLE::create()");
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstAlignXRLE(*readers, width, bytes), guard);
}

bool RstAlignXRLE::initiate()
{
    // Starting from 8 leaves room for at least one pair of 32-bit values.
    int largest = 8;
    for (std::size_t i = 0; i < inputs().size(); ++i)
        largest = std::max(largest, upstream(i)->row_bytes());
    // Allocated as 32-bit integers, rounded up, so that the runs are aligned for the walk: 13
    // bytes take 4 integers.
    scratch_.reset(new (std::nothrow) std::int32_t[(static_cast<std::size_t>(largest) + 3) / 4]);
    if (!scratch_) {
        rst_report(RST_NO_MEMORY, "RstAlignXRLE::initiate()");
        return false;
    }
    scratch_bytes_ = largest;
    row_bytes_ = static_cast<std::int32_t>(rst_rle_line_bytes64(total_width_));
    return true;
}

int RstAlignXRLE::read(unsigned char* line)
{
    std::int32_t* out = reinterpret_cast<std::int32_t*>(line);
    // Runs in the output; the walk keeps every input's runs gapped, so they fit the row bytes.
    const std::int64_t room = row_bytes_ / rst_rle_record_bytes - 1;
    std::int64_t count = 0;
    std::int64_t shift = 0;
    for (std::size_t k = 0; k < inputs().size(); ++k) {
        RstRead* in = upstream(k);
        const std::int32_t w = std::max<std::int32_t>(RstHeader(in).width, 0);
        const int n = in->read(reinterpret_cast<unsigned char*>(scratch_.get()));
        if (n <= 0)
            return 0;
        // The byte count is limited to the scratch size, so the walk stays inside the buffer
        // whatever the input returned.
        RstRunWalk walk(scratch_.get(), std::min(n, scratch_bytes_), w);
        std::int32_t s = 0;
        std::int32_t e = 0;
        while (walk.next(s, e)) {
            // Ends are inclusive, so a run reaching the last column of the inputs so far and one
            // starting at column 0 here touch and become one. With shift = 10, a run 7..9 followed
            // by 0..2 becomes 7..12. Left apart, they would take a record more than the gapped
            // runs allow for.
            if (count > 0 && s == 0 && out[2 * count - 1] == shift - 1) {
                out[2 * count - 1] = static_cast<std::int32_t>(shift + e);
                continue;
            }
            // Leaves only this input's walk; the inputs after it are still read, so all stay on
            // the same line.
            if (count >= room)
                break;
            out[2 * count] = static_cast<std::int32_t>(shift + s);
            out[2 * count + 1] = static_cast<std::int32_t>(shift + e);
            ++count;
        }
        shift += w;
    }
    // The pair -1, -1 ends the list; a line without runs consists of it alone. The returned length
    // therefore varies from line to line but does not exceed the row bytes.
    out[2 * count] = -1;
    out[2 * count + 1] = -1;
    return static_cast<int>((count + 1) * rst_rle_record_bytes);
}
