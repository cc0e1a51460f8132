// What befalls the data of a progressive image: the rules within a scan, between scans and at the image's end.
#include "tarvel/JpcDecoderDamage.h"

#include <algorithm>
#include <cstring>

// ---- bytes between scans ----

namespace {

// The payload of a DQT segment: tables of 65 bytes (8-bit values) and of 129 (16-bit), in any mix, at least one.
// As 129 = 2 * 65 - 1, a payload of 65a + 129b bytes needs b = -n mod 65 tables of 129 at the least.
bool quant_payload(int n)
{
    return n > 0 && 129 * ((65 - n % 65) % 65) <= n;
}

// Byte `code` (after `before`) could begin a segment of `length` bytes after it.
bool could_begin(int before, int code, int length)
{
    const bool table = length >= 2 + 17; // Huffman tables, as many as the length holds, of 17 bytes and their values
    const bool quant = quant_payload(length - 2);
    const bool restart = length == 4;
    switch (code) {
    case 0xC4: return table;
    case 0xDB: return quant;
    case 0xDD: return restart;
    case 0x00: return before == 0xFF && (table || quant || restart);
    default: return false;
    }
}

} // namespace

void JpcSegmentTrace::byte(int b)
{
    if (pos_ >= 2) {
        const int length = back_[2] << 8 | b;
        if (could_begin(back_[0], back_[1], length))
            end_ = std::min(end_, pos_ - 1 + length); // the code at pos_ - 2, then `length` bytes
    }
    back_[0] = back_[1];
    back_[1] = back_[2];
    back_[2] = b;
    ++pos_;
}

void JpcSegmentTrace::marker()
{
    found_ |= end_ <= pos_;
    pos_ = 0;
    back_[0] = back_[1] = back_[2] = -1;
    end_ = INT64_MAX;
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
