/*
 * Codes bilevel RLE lines as MH, MR or MMR. fetch_line() turns a source line into changing
 * elements, the line coders turn those into Huffman codes, and end_line() either carries the
 * unfinished byte over to the next line or closes the image with its end marker. init() must
 * succeed first, as it allocates the line buffers. The two-dimensional encoders keep the previous
 * line in reference_ by exchanging it with changes_, and start from a white reference.
 */
#include "codec/RstEncodeCCITT.h"

#include <algorithm>
#include <limits>
#include <new>

#include "codec/RstRLELine.h"
#include "core/RstStatus.h"

namespace {

// The two-dimensional coder reads elements beyond the count, such as line[j + 1] and ref[k + 1];
// the padding makes these read as the right edge.
constexpr int kChangePad = 4;

// The changing elements of an RLE line of at most max_runs records: black runs (s, e) become s, e + 1,
// with touching or overlapping runs joined and everything clipped to the line; then kChangePad copies
// of the width. Returns the count of elements before the padding (even).
int rle_to_changes(const std::int32_t* runs, int max_runs, int width, std::int32_t* out)
{
    int n = 0;
    for (int i = 0; i < max_runs; ++i) {
        std::int32_t s = runs[2 * i];
        std::int32_t e = runs[2 * i + 1];
        if (s < 0) {
            if (s == -1)
                break;
            s = 0;
        }
        if (e < s || s >= width)
            continue;
        // Compared before adding 1, so an end at the integer limit cannot overflow.
        std::int32_t end = e >= width - 1 ? width : e + 1;
        // At width 10, runs (2, 4) and (5, 7) give 2, 5 and then, since 5 touches 5, become 2, 8.
        // Only the end of the last run can move, and only to the right, so the elements stay
        // strictly ascending even if runs arrive out of order.
        if (n > 0 && s <= out[n - 1]) {
            if (end > out[n - 1])
                out[n - 1] = end;
            continue;
        }
        out[n++] = s;
        out[n++] = end;
    }
    for (int i = 0; i < kChangePad; ++i)
        out[n + i] = width;
    return n;
}

RstHuffmanEntry entry_of(const RstHuffmanTable& table, std::int32_t index)
{
    const std::vector<RstHuffmanEntry>& list = table.entry_list();
    // An index outside the list yields an entry of length 0 instead of a read past its end.
    if (index < 0 || static_cast<std::size_t>(index) >= list.size())
        return RstHuffmanEntry{0, 0, 0};
    return list[static_cast<std::size_t>(index)];
}

} // namespace

RstCCITTRunCoder::RstCCITTRunCoder(bool black)
{
    RstMutexLock lock(rst_ccitt_table_mutex());
    table = black ? RstCCITTBWTables::mh_black_table() : RstCCITTBWTables::mh_white_table();
    // Run length 2560, the longest make-up code, must be a valid index, as it is looked up below.
    if (!table || !table->valid() || table->index_size < 2561) {
        table.reset();
        return;
    }
    // Points into the table's own storage, so it is usable only while table is held.
    entries_ = table->entry_list().data();
    index_2560 = table->index_of(2560);
    code_2560_ = entries_[index_2560];
}

RstCCITTRunCoder::~RstCCITTRunCoder()
{
    RstMutexLock lock(rst_ccitt_table_mutex());
    table.reset();
}

RstEncodeCCITT1DLineCore::RstEncodeCCITT1DLineCore(int w) : width(w), white(false), black(true)
{
}

// Runs alternate from white, as T.4 requires: at width 10, changes 2, 8 give white 2, black 6,
// white 2. A line that begins black gets a white run of 0 first. A black run reaching the right
// edge is not followed by a white one, and an empty line is a single white run of the full width.
bool RstEncodeCCITT1DLineCore::encode(RstBitsPuttableEncodeBuffer& out, const std::int32_t* changes,
                                      int count) const
{
    std::int32_t p = 0;
    for (int i = 0; i < count; i += 2) {
        white.put_run(out, changes[i] - p);
        black.put_run(out, changes[i + 1] - changes[i]);
        p = changes[i + 1];
    }
    if (p < width)
        white.put_run(out, width - p);
    return out.ok();
}

bool RstEncodeCCITT1DLineCore::put_rtc(RstBitsPuttableEncodeBuffer& out) const
{
    for (int i = 0; i < 6; ++i)
        write_eol(out);
    return out.ok();
}

RstEncodeCCITT2DLine::RstEncodeCCITT2DLine(int w)
    : width(w), black(true), white(false)
{
    RstMutexLock lock(rst_ccitt_table_mutex());
    mode_table = RstCCITTBWTables::mr_mode_table();
    if (!mode_table) {
        rst_report(RST_NO_MEMORY, "RstEncodeCCITT2DLine::RstEncodeCCITT2DLine()");
        return;
    }
    pass_index = mode_table->index_of(RST_CCITT_MODE_PASS);
    horizontal_index = mode_table->index_of(RST_CCITT_MODE_HORIZONTAL);
    pass_ = entry_of(*mode_table, pass_index);
    horizontal_ = entry_of(*mode_table, horizontal_index);
    // Vertical modes are listed in the table under their displacement; d + 3 maps -3 .. 3 to
    // indexes 0 .. 6.
    for (int d = -3; d <= 3; ++d)
        vertical_[d + 3] = entry_of(*mode_table, mode_table->find_value(d));
}

RstEncodeCCITT2DLine::~RstEncodeCCITT2DLine()
{
    RstMutexLock lock(rst_ccitt_table_mutex());
    mode_table.reset();
}

bool RstEncodeCCITT2DLine::encode(RstBitsPuttableEncodeBuffer& out, const std::int32_t* line,
                                  const std::int32_t* ref) const
{
    const std::int32_t w = width;
    // The imaginary white element before the first pixel, which lets a change at pixel 0 count as
    // right of a0.
    std::int32_t a0 = -1;
    int color = 0;
    std::size_t j = 0; // line[j] is a1, the first changing element right of a0
    std::size_t k = 0; // cursor on the reference line
    while (a0 < w) {
        const std::int32_t a1 = line[j];
        k = rst_ccitt_find_b1(ref, k, a0, color);
        const std::int32_t b1 = ref[k];
        const std::int32_t b2 = ref[k + 1];
        // Strictly less: a b2 directly above a1 is no pass. The colour and j stay as they are,
        // because a0 only moves along within the same run.
        if (b2 < a1) {
            out.put(static_cast<std::uint32_t>(pass_.code), pass_.length);
            a0 = b2;
            continue;
        }
        const std::int32_t d = a1 - b1;
        if (d >= -3 && d <= 3) {
            const RstHuffmanEntry& v = vertical_[d + 3];
            out.put(static_cast<std::uint32_t>(v.code), v.length);
            a0 = a1;
            ++j;
            color ^= 1;
            continue;
        }
        // May come from the padding. A white line of width 10 under reference 2, 10 has a1 10 and
        // b1 2, too far apart for a vertical code, and is coded as white 10 and black 0.
        const std::int32_t a2 = line[j + 1];
        out.put(static_cast<std::uint32_t>(horizontal_.code), horizontal_.length);
        // The imaginary a0 of -1 is not a pixel, so the first run is measured from 0.
        const std::int32_t first = a1 - (a0 < 0 ? 0 : a0);
        (color == 0 ? white : black).put_run(out, first);
        (color == 0 ? black : white).put_run(out, a2 - a1);
        a0 = a2;
        j += 2;
    }
    return out.ok();
}

RstEncodeRLEToCCITTBW::RstEncodeRLEToCCITTBW(int width, int height)
    : width_(width < 0 ? 0 : width), height_(height < 0 ? 0 : height)
{
}

RstEncodeRLEToCCITTBW::~RstEncodeRLEToCCITTBW() = default;

// For width 1728 this is 13995 bits, rounded up to 1750 bytes, plus 8 spare bytes: 1758. The
// result is the capacity_ that end_code() assumes for the caller's buffer.
std::int64_t RstEncodeRLEToCCITTBW::worst_case_bytes(std::int64_t width)
{
    // A line codes in at most 8 bits a pixel and 64 bits more (a leading white run of 0, make-up
    // codes); then the carried bits, fill, an EOL with its tag bit and the longest end marker (RTC of
    // six EOL + 1).
    const std::int64_t bits = 8 * width + 64 + 8 + 8 + 13 + 6 * 13;
    return (bits + 7) / 8 + 8;
}

bool RstEncodeRLEToCCITTBW::init()
{
    std::int64_t rle = rst_rle_line_bytes64(width_);
    // A larger reserved size wins, rounded up to whole 8-byte records: 20 becomes 24.
    if (reserved_line_bytes_ > rle)
        rle = (std::int64_t{reserved_line_bytes_} + 7) / 8 * 8;
    const std::int64_t cap = worst_case_bytes(width_);
    if (rle > std::numeric_limits<std::int32_t>::max() || cap > std::numeric_limits<std::int32_t>::max()) {
        rst_report(RST_NO_MEMORY, "RstEncodeRLEToCCITTBW::init()");
        return false;
    }
    line_.reset(new (std::nothrow) std::int32_t[static_cast<std::size_t>(rle / 4)]);
    // Strictly ascending elements in 0 .. width number at most width + 1, so this holds the
    // densest line and its padding.
    changes_.reset(new (std::nothrow) std::int32_t[static_cast<std::size_t>(width_) + 2 + kChangePad]);
    if (!line_ || !changes_) {
        rst_report(RST_NO_MEMORY, "RstEncodeRLEToCCITTBW::init()");
        return false;
    }
    // An end mark alone makes changes_ a valid white line before a line has been fetched.
    line_[0] = -1;
    line_[1] = -1;
    rle_bytes_ = static_cast<std::int32_t>(rle);
    capacity_ = static_cast<std::int32_t>(cap);
    change_count_ = rle_to_changes(line_.get(), 1, width_, changes_.get());
    return true;
}

void RstEncodeRLEToCCITTBW::advance(int n)
{
    if (n <= 0)
        return;
    // Added in 64 bits and capped, so a large n neither overflows nor takes lines_done_ past the
    // height.
    lines_done_ = static_cast<std::int32_t>(std::min<std::int64_t>(height_, std::int64_t{lines_done_} + n));
}

void RstEncodeRLEToCCITTBW::reset()
{
    lines_done_ = 0;
    pending_byte_ = 0;
    pending_count_ = 0;
    complete_ = false;
}

bool RstEncodeRLEToCCITTBW::fetch_line()
{
    const int n = next_line(line_.get());
    // Without a new line, changes_ and change_count_ are left as they were.
    if (n <= 0)
        return false;
    // Only the records the source delivered count, whether or not they end with the mark.
    change_count_ = rle_to_changes(line_.get(), std::min(n, rle_bytes_) / 8, width_, changes_.get());
    return true;
}

// Needs lines_done_ to count the line just coded, since reaching the height selects the end
// marker. A result of 0 is not in itself a failure: an MMR line equal to its reference can be a
// few bits that only stay pending. failed_ tells the cases apart.
int RstEncodeRLEToCCITTBW::end_line(RstBitsPuttableEncodeBuffer& bits, const char* where)
{
    if (lines_done_ >= height_) {
        put_end_marker(bits);
        bits.flush_all();
        pending_byte_ = 0;
        pending_count_ = 0;
        complete_ = true;
    } else {
        // Lines need not end on a byte boundary; the bits left over are saved here to start the
        // next line's output.
        bits.flush_bytes();
        pending_byte_ = bits.pending_byte();
        pending_count_ = bits.pending_count();
    }
    failed_ = !bits.ok();
    if (failed_) {
        rst_report(RST_FAILURE, where);
        return 0;
    }
    return bits.length();
}

int RstEncodeRLEToCCITTBW::end_code(unsigned char* out, const char* where)
{
    if (complete_)
        return 0;
    // Forces the end marker branch of end_line(), even when fewer lines than the height were
    // coded. A second call finds complete_ set and writes nothing.
    lines_done_ = height_;
    RstEncodeBuffer window(out, capacity_);
    RstBitsPuttableEncodeBuffer bits(window, pending_byte_, pending_count_);
    return end_line(bits, where);
}

bool RstEncodeMMRAndMRLineBase::init()
{
    if (!RstEncodeRLEToCCITTBW::init())
        return false;
    reference_.reset(new (std::nothrow) std::int32_t[static_cast<std::size_t>(width_) + 2 + kChangePad]);
    if (!reference_) {
        rst_report(RST_NO_MEMORY, "RstEncodeCCITT2D::init()");
        return false;
    }
    clear_reference();
    return true;
}

// Exchanges ownership without copying elements. change_count_ does not follow, so it describes
// changes_ again only after the next fetch_line().
void RstEncodeMMRAndMRLineBase::swap_reference()
{
    std::int32_t* a = changes_.release();
    std::int32_t* b = reference_.release();
    changes_.reset(b);
    reference_.reset(a);
}

void RstEncodeMMRAndMRLineBase::clear_reference()
{
    // reset() of the derived encoders may run before init() has allocated the line.
    if (!reference_)
        return;
    // Padding with no elements before it is a white line.
    for (int i = 0; i < kChangePad; ++i)
        reference_[static_cast<std::size_t>(i)] = width_;
}

// ---- MH ----

RstEncodeMHLine::RstEncodeMHLine(int width, int height, const RstMHOption* opt)
    : RstEncodeRLEToCCITTBW(width, height), core(width), option(opt ? *opt : RstMHOption(1, 0, 1, 0, 0))
{
}

bool RstEncodeMHLine::init()
{
    if (!core.ready()) {
        rst_report(RST_NO_MEMORY, "RstEncodeRLEToCCITTBW::init()");
        return false;
    }
    return RstEncodeRLEToCCITTBW::init();
}

void RstEncodeMHLine::put_end_marker(RstBitsPuttableEncodeBuffer& bits) const
{
    if (option.end_marker)
        core.put_rtc(bits);
}

int RstEncodeMHLine::encode_line(unsigned char* out)
{
    return code_next_line(out, "RstEncodeMHLine::encode_line()", [this](RstBitsPuttableEncodeBuffer& bits) {
        if (option.eol) {
            // Fill makes the 12-bit EOL end on a byte boundary: with 3 bits pending, 1 zero is put
            // and 4 + 12 is 16.
            if (option.byte_align)
                bits.put_zeros((4 - pending_count_ + 8) % 8);
            core.write_eol(bits);
        } else if (option.byte_align) {
            // Without an EOL the line itself has to start on a byte boundary, so the previous
            // line's last byte is completed first.
            bits.flush_all();
        }
        core.encode(bits, changes_.get(), change_count_);
    });
}

int RstEncodeMHLine::finish(unsigned char* out)
{
    return end_code(out, "RstEncodeMHLine::finish()");
}

// ---- MR ----

RstEncodeMRLine::RstEncodeMRLine(int width, int height, const RstMROption* opt)
    : RstEncodeMMRAndMRLineBase(width, height), core(width), core_2d(width),
      option(opt ? *opt : RstMROption(1, 0, 0, 0, 4))
{
}

bool RstEncodeMRLine::init()
{
    if (!core.ready() || !core_2d.ready()) {
        rst_report(RST_NO_MEMORY, "RstEncodeCCITT2D::init()");
        return false;
    }
    return RstEncodeMMRAndMRLineBase::init();
}

void RstEncodeMRLine::reset()
{
    RstEncodeMMRAndMRLineBase::reset();
    // Makes the first line after a reset one-dimensional, so it does not depend on a reference.
    k_left = 0;
    clear_reference();
}

void RstEncodeMRLine::put_end_marker(RstBitsPuttableEncodeBuffer& bits) const
{
    if (option.end_marker)
        core.put_rtc(bits);
}

int RstEncodeMRLine::encode_line(unsigned char* out)
{
    return code_next_line(out, "RstEncodeMRLine::encode_line()", [this](RstBitsPuttableEncodeBuffer& bits) {
        // As for MH, but the EOL has a tag bit and takes 13 bits: with 5 bits pending, 6 zeros are
        // put and 11 + 13 is 24.
        if (option.byte_align)
            bits.put_zeros((3 - pending_count_ + 8) % 8);
        if (k_left > 0) {
            --k_left;
            bits.put(2, 13); // EOL + 0: two-dimensional line
            core_2d.encode(bits, changes_.get(), reference_.get());
        } else {
            // With k 4, one one-dimensional line is followed by three two-dimensional ones; with k
            // 1 or less, the counter does not become positive and the lines stay one-dimensional.
            k_left = option.k - 1;
            core.write_eol(bits);
            core.encode(bits, changes_.get(), change_count_);
        }
        if (lines_done_ < height_) // the next line is coded against this one
            swap_reference();
    });
}

int RstEncodeMRLine::finish(unsigned char* out)
{
    return end_code(out, "RstEncodeMRLine::finish()");
}

// ---- MMR ----

RstEncodeMMRLine::RstEncodeMMRLine(int width, int height, const RstMMROption* opt)
    : RstEncodeMMRAndMRLineBase(width, height), core_2d(width), option(opt ? *opt : RstMMROption(1, 0, 0))
{
}

bool RstEncodeMMRLine::init()
{
    if (!core_2d.ready()) {
        rst_report(RST_NO_MEMORY, "RstEncodeCCITT2D::init()");
        return false;
    }
    return RstEncodeMMRAndMRLineBase::init();
}

void RstEncodeMMRLine::reset()
{
    RstEncodeMMRAndMRLineBase::reset();
    // A T.6 decoder starts from a white reference line, so the last line of the previous image
    // must not remain here.
    clear_reference();
}

void RstEncodeMMRLine::put_end_marker(RstBitsPuttableEncodeBuffer& bits) const
{
    if (option.end_marker)
        bits.put(0x001001, 24); // EOFB: two EOL
}

int RstEncodeMMRLine::encode_line(unsigned char* out)
{
    return code_next_line(out, "RstEncodeMMRLine::encode_line()", [this](RstBitsPuttableEncodeBuffer& bits) {
        // No EOL or fill separates the lines, so each one's codes follow directly on the bits
        // carried over from the line before.
        core_2d.encode(bits, changes_.get(), reference_.get());
        if (lines_done_ < height_) // the next line is coded against this one
            swap_reference();
    });
}

int RstEncodeMMRLine::finish(unsigned char* out)
{
    return end_code(out, "RstEncodeMMRLine::finish()");
}
