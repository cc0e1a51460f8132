// What befalls the data of a progressive image: the rules within a scan, between scans and at the image's end.
#include "tarvel/JpcDecoderDamage.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---- bytes between scans ----

namespace {

// The bytes that may be the code of a segment whose marker lost its FF, or the stuffed 00 that took a code's place.
constexpr auto kMayBeCode = [] {
    std::array<bool, 256> code{};
    code[0x00] = code[0xC4] = code[0xDB] = code[0xDD] = true;
    return code;
}();

// The head of a Huffman or a quantisation table: class or precision 0 or 1, identifier 0 to 3.
bool table_head(int b)
{
    return (b & 0xEC) == 0;
}

// Whether code `q[0]` (C4, DB, DD, or a stuffed 00) may begin a segment, as far as the `n` bytes at hand from it show
// at a glance: a restart interval's length, or after the length the head of a first table (for a Huffman table, its
// first code count one its class may have; for a quantisation table, the head of the table after it, or the
// segment's end). look() follows what may.
bool may_begin(const std::uint8_t* q, std::int64_t n)
{
    if (n < 5)
        return true;
    const int length = q[1] << 8 | q[2];
    const int head = q[3];
    const bool restart = length == 4;
    const bool huffman = table_head(head) && length >= 2 + 17 && (head >> 4 || q[4] <= 16);
    bool quant = table_head(head) && length >= 2 + 65;
    if (quant) {
        const int next = 3 + (head >> 4 ? 129 : 65); // from the code
        quant = next == 1 + length || (next < 1 + length && (next >= n || table_head(q[next])));
    }
    switch (q[0]) {
    case 0xC4: return huffman;
    case 0xDB: return quant;
    case 0xDD: return restart;
    default: return restart || huffman || quant;
    }
}

#if defined(__SSE2__)
// The bytes a glance at 16 codes reads from the first on: as far as the heads of the tables after the codes' first
// tables, 16-bit quantisation tables (129 bytes after their own heads, 3 bytes after the codes).
constexpr int kGlance = 3 + 129 + 16;

// may_begin() of the 16 codes from `q` on, or more (a stuffed 00 taken for any FF before it): a bit for each. The
// kGlance bytes from `q` are at hand, and the byte before it is readable.
unsigned glance16(const std::uint8_t* q)
{
    const auto at = [q](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k)); };
    const auto is = [](__m128i v, int b) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(b))); };
    const auto head_of = [&is](__m128i v) { return is(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xEC))), 0); };
    const auto either = [](__m128i a, __m128i b) { return _mm_or_si128(a, b); };
    const auto both = [](__m128i a, __m128i b) { return _mm_and_si128(a, b); };
    const __m128i b0 = at(0), b1 = at(1), b2 = at(2), b3 = at(3);
    const __m128i head = head_of(b3);
    const __m128i wide = is(_mm_and_si128(b3, _mm_set1_epi8(0x10)), 0x10); // AC class, 16-bit precision
    const __m128i restart = both(is(b1, 0), is(b2, 4));
    const __m128i dc_count = is(_mm_max_epu8(at(4), _mm_set1_epi8(16)), 16); // the first count of a DC table
    const __m128i huffman = both(head, either(wide, dc_count));
    const __m128i one_table = both(is(b1, 0), either(both(wide, is(b2, 2 + 129)), _mm_andnot_si128(wide, is(b2, 2 + 65))));
    const __m128i next_head = either(both(wide, head_of(at(3 + 129))), _mm_andnot_si128(wide, head_of(at(3 + 65))));
    const __m128i quant = both(head, either(one_table, next_head));
    const __m128i stuffed = both(is(b0, 0x00), is(at(-1), 0xFF));
    const __m128i may = either(either(both(is(b0, 0xC4), huffman), both(is(b0, 0xDB), quant)),
                               either(both(is(b0, 0xDD), restart), both(stuffed, either(restart, either(huffman, quant)))));
    return static_cast<unsigned>(_mm_movemask_epi8(may));
}
#endif

} // namespace

void JpcSegmentTrace::bytes(const std::uint8_t* p, std::size_t n)
{
    while (n > 0 && !found_) {
        const std::size_t k = std::min<std::size_t>(n, kRun);
        std::memcpy(buf_ + kTail, p, k);
        look_through({buf_ + kTail, pos_, pos_ + static_cast<std::int64_t>(k)});
        std::memmove(buf_, buf_ + k, kTail);
        pos_ += static_cast<std::int64_t>(k);
        p += k;
        n -= k;
    }
}

void JpcSegmentTrace::marker()
{
    pos_ = 0;
    scanned_ = 0;
    walk_count_ = 0;
}

// The run: the candidates followed so far over it, then each code whose length is at hand.
void JpcSegmentTrace::look_through(const Run r)
{
    for (int i = 0; i < walk_count_ && !found_;) {
        if (follow(walks_[i], r))
            ++i;
        else
            walks_[i] = walks_[--walk_count_];
    }
    // Each code whose length is at hand; most show at a glance at the bytes after it that they begin nothing.
    const std::uint8_t* q = r.p + (scanned_ - r.pos);
    const std::uint8_t* const end = r.p + (r.end - r.pos);
#if defined(__SSE2__)
    for (; q + kGlance <= end && !found_; q += 16)
        for (unsigned m = glance16(q); m != 0 && !found_; m &= m - 1)
            look(q + std::countr_zero(m), r);
#endif
    for (; q < end - 2 && !found_; ++q) // the glance's first look, one code at a time
        if (kMayBeCode[*q] && (q + 3 >= end || table_head(q[3]) || (q[1] == 0 && q[2] == 4)))
            look(q, r);
    scanned_ = std::max(scanned_, r.end - 2);
}

// The code at `q` (a 00 only where it is stuffed after an FF), its length after it: where the bytes at hand show it
// may begin a segment, a segment of each kind the code and the length may begin is followed.
inline void JpcSegmentTrace::look(const std::uint8_t* q, const Run r)
{
    const std::int64_t c = r.pos + (q - r.p);
    const int code = *q;
    const bool stuffed = code == 0x00;
    if ((stuffed && (c == 0 || q[-1] != 0xFF)) || !may_begin(q, r.end - c))
        return;
    const int length = q[1] << 8 | q[2];
    const std::int64_t segment_end = c + 1 + length;
    if ((code == 0xDD || stuffed) && length == 4)
        keep(Walk{c + 3, segment_end, 0xDD}, r);
    if ((code == 0xC4 || stuffed) && length >= 2 + 17 && !found_)
        keep(Walk{c + 3, segment_end, 0xC4}, r);
    if ((code == 0xDB || stuffed) && length >= 2 + 65 && !found_)
        keep(Walk{c + 3, segment_end, 0xDB}, r);
}

// Follows a walk over the run, and keeps it while it may be the segment its code names.
inline void JpcSegmentTrace::keep(const Walk& walk, const Run r)
{
    Walk w = walk;
    if (!follow(w, r) || found_)
        return;
    if (walk_count_ == kWalks) {
        found_ = true;
        return;
    }
    walks_[walk_count_++] = w;
}

// Takes walk `w` over its tables in the run. False where its bytes are not the segment its code names; found()
// where they are, all of them passed.
inline bool JpcSegmentTrace::follow(Walk& w, const Run r)
{
    if (w.code == 0xC4) {
        while (w.at < w.end) {
            if (w.at + 17 > r.end)
                return true;
            const std::uint8_t* t = r.p + (w.at - r.pos);
            if (!table_head(t[0]))
                return false;
            const int most = t[0] >> 4 ? 256 : 16; // the codes a table of its class may have
            int count = 0;
            for (int i = 1; i <= 16; ++i) {
                count += t[i];
                if (count > most)
                    return false;
            }
            w.at += 17 + count;
        }
    } else if (w.code == 0xDB) {
        while (w.at < w.end) {
            if (w.at >= r.end)
                return true;
            const int head = r.at(w.at);
            if (!table_head(head))
                return false;
            w.at += head >> 4 ? 129 : 65;
        }
    } else {
        w.at = w.end; // a restart interval: any two bytes
    }
    if (w.at != w.end)
        return false;
    if (w.end <= r.end)
        found_ = true;
    return true;
}

// ---- the progression ----

JpcProgression::JpcProgression()
{
    std::memset(at_, -1, sizeof at_);
}

bool JpcProgression::record(const JpcDecoderState& d)
{
    bool scaled = false;
    for (int i = 0; i < d.ns; ++i) {
        std::int8_t* p = at_[d.scan[i]];
        for (int k = d.ss; k <= d.se; ++k) {
            const bool brought = p[k] >= 0;
            const bool in_place = d.ah == 0 ? p[k] <= 0 : p[k] == d.al + 1;
            scaled |= brought && !in_place;
            broken_ |= !in_place;
            p[k] = static_cast<std::int8_t>(d.al);
        }
    }
    return scaled;
}

bool JpcProgression::complete(int components) const
{
    if (broken_)
        return false;
    for (int c = 0; c < components; ++c)
        for (const std::int8_t p : at_[c])
            if (p != 0)
                return false;
    return true;
}

// ---- the image ----

JpcImageDamage::JpcImageDamage(JpcDecoderState& d) : d_(d), marks_(d.row_marks), rows_(d.mcu_rows) {}

void JpcImageDamage::mark_rows(int first, int last, JpcRowMark mark)
{
    if (mark != kJpcRowWhole)
        damage_met();
    if (all_rows_lost_)
        return;
    first = std::max(first, 0);
    last = std::min(last, rows_ - 1);
    for (int row = first; row <= last; ++row)
        marks_[row] = std::max<std::uint8_t>(marks_[row], mark);
    if (mark == kJpcRowLost && first == 0 && last == rows_ - 1)
        all_rows_lost_ = true;
}

void JpcImageDamage::mark_every_row(JpcRowMark mark)
{
    mark_rows(0, rows_ - 1, mark);
}

void JpcImageDamage::scan_started()
{
    if (progression_.record(d_))
        mark_every_row(kJpcRowLost);
}

void JpcImageDamage::scan_ended(bool whole)
{
    last_scan_whole_ = whole;
    doubtful_ |= passed_ && !whole;
}

void JpcImageDamage::bytes_passed()
{
    passed_ = true;
    doubtful_ |= !last_scan_whole_; // rather that scan's own data, left over by damage
}

void JpcImageDamage::misplaced_marker()
{
    mark_every_row(kJpcRowLost);
}

void JpcImageDamage::stray_restart_marker()
{
    damage_met();
}

int JpcImageDamage::data_ended()
{
    mark_every_row(kJpcRowLost);
    return JPC_OK;
}

int JpcImageDamage::ended(bool scan_cut)
{
    if (scan_cut)
        return data_ended();
    // Where the data were damaged, a scan may have been lost without a trace but in the progression of the
    // coefficients: a scan missed, or coefficients left short of their last bit.
    const bool complete = progression_.complete(d_.nf);
    if (damage_seen_ && !complete)
        return data_ended();
    // Bytes between scans are no part of the data where they could not have held a segment the later scans need,
    // the scan before them and every scan after them were whole, and the progression is complete.
    if (passed_)
        mark_every_row(doubtful_ || trace_.found() || !complete ? kJpcRowLost : kJpcRowRepaired);
    return JPC_OK;
}

// ---- one scan ----

void JpcScanDamage::interval_stopped(int row)
{
    image_.mark_rows(doubt_row_, row, kJpcRowLost);
}

void JpcScanDamage::interval_ended(const JpcRestart& r, int row, int next_row)
{
    if (r.lost) {
        // Data lost, or perhaps another interval's (see jpc_dec_restart).
        note(End::lost);
        image_.mark_rows(doubt_row_, row, kJpcRowLost);
    } else if (r.extra_bytes) {
        // Bytes before the restart marker due: the interval's rows are kept, with a warning from its first. After
        // data that end as a coder ends them they are no part of the data; after data that do not, they may be the
        // interval's own, left over where damage made its blocks take fewer bits.
        note(r.odd_end ? End::left_over : End::extra_bytes);
        image_.mark_rows(doubt_row_, row, kJpcRowRepaired);
    } else if (r.repaired) {
        // An EOI, a DNL or a restart marker of another number read in the place of the one due: the next interval's
        // data are not yet confirmed.
        note(End::marker_replaced);
        image_.mark_rows(next_row, next_row, kJpcRowRepaired);
    } else {
        note(r.odd_end ? End::odd : End::whole);
    }
    // The rows before next_row are confirmed, or marked.
    if (r.lost || !r.unconfirmed)
        doubt_row_ = next_row;
}

void JpcScanDamage::data_ended(int row, int next_row)
{
    note(End::lost);
    image_.mark_rows(doubt_row_, row, kJpcRowLost);
    image_.mark_rows(next_row, image_.rows() - 1, kJpcRowLost);
}

void JpcScanDamage::last_interval_ended(bool lost, bool odd_end)
{
    note(lost ? End::lost : odd_end ? End::odd : End::whole);
    if (lost)
        image_.mark_rows(doubt_row_, image_.rows() - 1, kJpcRowLost);
}

void JpcScanDamage::scan_stopped()
{
    note(End::lost);
    image_.mark_every_row(kJpcRowLost);
}

// Damage to the data stays in its place; damage met in more than one place of the scan is more likely in what the
// whole scan depends on (its tables, its header, its restart interval), and reaches every row. Extra bytes after data
// that end as a coder ends them are such a place only in a scan damaged elsewhere: a restart interval made shorter
// than the scan was coded with leaves bytes in every interval, and loses the last.
bool JpcScanDamage::finish()
{
    if (damaged_ && places_ + extra_bytes_ > 1)
        image_.mark_every_row(kJpcRowLost);
    return !damaged_;
}

// The places of damage: each interval with bytes left over, each marker replaced, and each run of intervals lost or
// ending oddly. Bytes left over and a marker replaced are damage; so is a loss. An odd end is a place but no damage
// (a coder may pad otherwise): it weighs only in a scan damaged elsewhere, as extra bytes after data that end as a
// coder ends them do (counted apart, see finish).
void JpcScanDamage::note(End e)
{
    const bool own_place = e == End::left_over || e == End::marker_replaced;
    const bool in_place = own_place || e == End::lost || e == End::odd;
    places_ += in_place && (!in_place_ || own_place);
    in_place_ = in_place;
    damaged_ |= own_place || e == End::lost;
    extra_bytes_ += e == End::extra_bytes;
}
