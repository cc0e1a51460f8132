// What befalls the data of a progressive image: the rules within a scan, between scans and at the image's end.
#include "tarvel/JpcDecoderDamage.h"

#include <algorithm>
#include <array>
#include <cstring>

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
    const std::int64_t last = r.end - 2;
    const std::uint8_t* q = r.p + (scanned_ - r.pos);
    const std::uint8_t* const quick_end = r.p + (r.end - 3 - r.pos);
    for (const std::uint8_t* const stop = r.p + (last - r.pos); q < stop && !found_; ++q) {
        // The bytes before the next code; where the byte after its length is at hand, it mostly shows at once that
        // the code begins no segment: it is no table's head, and the length is not a restart interval's.
        while (q < quick_end && (!kMayBeCode[q[0]] || (!table_head(q[3]) && (q[1] != 0 || q[2] != 4))))
            ++q;
        if (q < stop && kMayBeCode[q[0]])
            look(r.pos + (q - r.p), r);
    }
    scanned_ = std::max(scanned_, last);
}

// The code at `c`, its length after it: a segment of each kind the code and the length may begin is followed.
inline void JpcSegmentTrace::look(std::int64_t c, const Run r)
{
    const int code = r.at(c);
    const int length = r.at(c + 1) << 8 | r.at(c + 2);
    const bool stuffed = code == 0x00 && c > 0 && r.at(c - 1) == 0xFF;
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
