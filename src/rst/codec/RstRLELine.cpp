/*
 * Builds, copies, joins and searches image lines held as runs, with a start of -1 as the sentinel
 * that closes a line. A bilevel line is filled with put, closed with put_end and read back with
 * next, which share the byte counters position and length. Joining two lines and finding changing
 * elements go by the mark instead of length, so lines must be closed first. Valued runs take
 * another path: their append grows the array when it is full, stores the record and moves the mark
 * behind it. Two small helpers serve the stages around these lines, relabelling the header and
 * switching an input to packed delivery.
 */
#include "codec/RstRLELine.h"

#include <cstring>
#include <limits>
#include <new>

#include "core/RstStatus.h"

namespace {

// Rounded down to a multiple of 8, so a clamped capacity still holds whole records.
constexpr std::int32_t kMaxCapacity = std::numeric_limits<std::int32_t>::max() & ~7;

// Whole records that fit in capacity bytes.
inline std::int64_t records_in(std::int32_t capacity)
{
    return capacity > 0 ? capacity / rst_rle_record_bytes : 0;
}

} // namespace

void RstRLEStage::header(RstHeader& out)
{
    upstream()->header(out);
    out.encode_type = encode_type_;
}

RstPackedRunSource* rst_switch_input_to_packed(RstProcess* stage)
{
    // The cast gives null for an input without the packed interface, so the switch is tried only
    // where it exists. Success changes the input's state: its lines must then be taken with
    // read_packed.
    auto* source = dynamic_cast<RstPackedRunSource*>(stage->upstream());
    return source && source->switch_to_packed() ? source : nullptr;
}

bool RstRLEStage::bilevel(const RstHeader& h, std::int32_t encode_type)
{
    return h.bits_per_sample == 1 && h.samples_per_pixel == 1 && h.encode_type == encode_type && h.width >= 0;
}

void RstRLELine::copy(const RstRLELine& other)
{
    position = other.position;
    length = other.length;
    if (length <= 0)
        return;
    if (length > capacity) {
        // With capacity 20 and 32 bytes to copy, length becomes 16: two records are copied and the
        // second is overwritten by the mark, leaving one run.
        length = capacity & ~7;
        if (length < rst_rle_record_bytes) {
            length = 0;
            return;
        }
        std::memcpy(runs, other.runs, static_cast<std::size_t>(length));
        runs[length / 4 - 2] = -1;
        runs[length / 4 - 1] = -1;
        return;
    }
    std::memcpy(runs, other.runs, static_cast<std::size_t>(length));
}

bool RstRLELine::put_end()
{
    // put already demands room for its run plus a mark, so closing a line after a successful put
    // cannot fail. With capacity 16, one put takes length to 8, a second is refused, and the mark
    // fills bytes 8 to 15.
    if (length < 0 || std::int64_t{length} + rst_rle_record_bytes > capacity)
        return false;
    runs[length / 4] = -1;
    runs[length / 4 + 1] = -1;
    length += rst_rle_record_bytes;
    return true;
}

bool RstRLELine::next(std::int32_t& start, std::int32_t& end)
{
    if (!runs || position < 0)
        return false;
    if (length > 0 ? position + rst_rle_record_bytes > length
                   : capacity > 0 && position + rst_rle_record_bytes > capacity)
        return false;
    const std::int32_t* r = runs + position / 4;
    // Position is not moved past the mark, so further calls keep returning false.
    if (r[0] == -1)
        return false;
    start = r[0];
    end = r[1];
    position += rst_rle_record_bytes;
    return true;
}

RstRLELineEx::RstRLELineEx(std::int32_t* buffer, int width, int length)
    : RstRLELine(buffer, length, 0), width(width)
{
    // Width 10 gives 48 bytes: five runs and the mark. The sum is done in 64 bits because widths
    // near the int32 maximum need more bytes than an int32 can count.
    std::int64_t size = rst_rle_line_bytes64(width);
    capacity = static_cast<std::int32_t>(size > kMaxCapacity ? kMaxCapacity : size);
    if (buffer)
        return;
    owned = new (std::nothrow) std::int32_t[static_cast<std::size_t>(capacity) / 4];
    if (!owned) {
        capacity = 0;
        rst_report(RST_NO_MEMORY, "RstRLELineEx::RstRLELineEx()");
        return;
    }
    // Capacity is at least 8 even for width 0, so the mark always has room.
    runs = owned;
    runs[0] = -1;
    runs[1] = -1;
}

RstRLELineEx::~RstRLELineEx()
{
    delete[] owned;
}

void RstRLELineEx::copy(const RstRLELineEx& other)
{
    RstRLELine::copy(other);
    // Ownership and capacity stay with this line; the width is taken over even when the runs were
    // cut to fit.
    width = other.width;
}

bool RstRLELineEx::append(RstRLELineEx& other)
{
    // This clears other's length too, so the scan below is bounded by its mark and capacity.
    other.rewind();
    const std::int64_t shift = width;
    const std::int32_t* o = other.runs;
    const std::int64_t other_records = records_in(other.capacity);
    if (!o || other_records == 0 || o[0] == -1) {
        width = static_cast<std::int32_t>(shift + other.width);
        return true;
    }
    const std::int64_t limit = records_in(capacity);
    if (!runs || limit == 0) {
        width = static_cast<std::int32_t>(shift + other.width);
        return false;
    }

    // Runs of this line in use; a line without a mark inside the capacity keeps all but the last slot.
    std::int64_t n = 0;
    // Stopping at limit - 1 guarantees that slot n exists for the mark written at the end.
    while (n < limit - 1 && runs[2 * n] != -1)
        ++n;

    bool fits = true;
    std::int64_t i = 0;
    // Width 10 with last run (6, 9), joined with a run (0, 3), becomes the single run (6, 13).
    // Without this the line would hold two touching runs. The n > 0 test keeps the index from
    // going below 0.
    if (n > 0 && o[0] == 0 && runs[2 * n - 1] == shift - 1) {
        runs[2 * n - 1] = static_cast<std::int32_t>(shift + o[1]);
        i = 1;
    }
    for (; i < other_records && o[2 * i] != -1; ++i) {
        // The last slot is kept for the mark, so a run that would take it is dropped along with
        // those after it.
        if (n + 1 >= limit) {
            fits = false;
            break;
        }
        runs[2 * n] = static_cast<std::int32_t>(shift + o[2 * i]);
        runs[2 * n + 1] = static_cast<std::int32_t>(shift + o[2 * i + 1]);
        ++n;
    }
    runs[2 * n] = -1;
    runs[2 * n + 1] = -1;
    length = static_cast<std::int32_t>((n + 1) * rst_rle_record_bytes);
    width = static_cast<std::int32_t>(shift + other.width);
    other.rewind();
    return fits;
}

void RstCPList::find(int a0, int color, int& b1, int& b2)
{
    // Run k offers the candidate s_k for a white a0 and e_k + 1 for a black one; candidates ascend
    // with k, so b1 is the candidate of the first run whose candidate lies right of a0.
    const std::int32_t* r = runs;
    auto at_end = [&](std::int32_t k) { return r[2 * k] == -1; };
    auto candidate = [&](std::int32_t k) -> std::int64_t {
        return color == 0 ? std::int64_t{r[2 * k]} : std::int64_t{r[2 * k + 1]} + 1;
    };
    if (run < 0)
        run = 0;
    // Stepping back is needed even when a0 advances, because the colour changes the candidates.
    // With runs (2, 4) and (8, 9), white a0 = 3 stops at run 1, while black a0 = 4 needs run 0,
    // whose candidate is 5.
    while (run > 0 && candidate(run - 1) > a0)
        --run;
    // The end test must come first: the mark's own values would otherwise be taken for a
    // candidate.
    while (!at_end(run) && candidate(run) <= a0)
        ++run;
    if (at_end(run)) {
        b1 = width;
        b2 = width;
    } else if (color == 0) {
        b1 = r[2 * run];
        b2 = r[2 * run + 1] + 1;
    } else {
        b1 = r[2 * run + 1] + 1;
        // For black, b2 is the start of the next run. With runs (2, 4) and (8, 9) and width 12, a0
        // = 3 gives 5 and 8, while a0 = 5 gives 10 and, as no run follows, 12.
        b2 = at_end(run + 1) ? width : r[2 * run + 2];
    }
    found = b1;
}

RstRLELineN::~RstRLELineN()
{
    if (owns_buffer)
        delete[] records;
}

bool RstRLELineN::expand_buf()
{
    if (!owns_buffer)
        return false;
    // 128 new records plus the one reserved for the mark: the first call allocates 129 and sets
    // capacity to 128.
    const std::int64_t grown = std::int64_t{capacity} + 129;
    RstRLENRecord* bigger = nullptr;
    // The limit keeps the array's byte size within an int32. A larger request leaves the pointer
    // null and is reported like a failed allocation.
    if (grown <= std::numeric_limits<std::int32_t>::max() / rst_rlen_record_bytes)
        bigger = new (std::nothrow) RstRLENRecord[static_cast<std::size_t>(grown)];
    if (!bigger) {
        rst_report(RST_NO_MEMORY, "RstRLELineN::expand_buf()");
        return false;
    }
    for (std::int64_t i = 0; i < grown; ++i)
        bigger[i] = RstRLENRecord{{0, 0, 0, 0}, -1, -1};
    if (records && count > 0)
        std::memcpy(bigger, records, static_cast<std::size_t>(count) * sizeof(RstRLENRecord));
    // The old array is released only after the copy, so a failed growth leaves the line intact.
    delete[] records;
    records = bigger;
    capacity += 128;
    return true;
}

bool RstRLELineN::append(std::uint32_t value, int bits_per_sample, std::int32_t start, std::int32_t end)
{
    if (count < 0)
        return false;
    if (count >= capacity && !expand_buf())
        return false;
    RstRLENRecord& r = records[count];
    set_value(r, bits_per_sample, value);
    r.start = start;
    r.end = end;
    ++count;
    // Must follow the increment, or the mark would overwrite the record just stored.
    terminate();
    return true;
}

void RstRLELineN::terminate()
{
    // A count equal to capacity is valid here, since the mark then goes into the reserved record.
    if (!records || count < 0 || count > capacity)
        return;
    records[count] = RstRLENRecord{{0, 0, 0, 0}, -1, -1};
}

std::uint32_t RstRLELineN::value_of(const RstRLENRecord& r, int bits_per_sample)
{
    switch (bits_per_sample) {
    case 8:
        return r.value[0];
    case 16: {
        std::uint16_t v;
        std::memcpy(&v, r.value, sizeof v);
        return v;
    }
    default: {
        std::uint32_t v;
        std::memcpy(&v, r.value, sizeof v);
        return v;
    }
    }
}

void RstRLELineN::set_value(RstRLENRecord& r, int bits_per_sample, std::uint32_t value)
{
    // Clearing the slot first leaves the bytes that a narrow sample does not use at 0.
    std::memset(r.value, 0, sizeof r.value);
    switch (bits_per_sample) {
    case 8:
        // Only the low 8 bits are kept: 0x1FF is stored as 0xFF.
        r.value[0] = static_cast<unsigned char>(value);
        break;
    case 16: {
        std::uint16_t v = static_cast<std::uint16_t>(value);
        std::memcpy(r.value, &v, sizeof v);
        break;
    }
    default:
        std::memcpy(r.value, &value, sizeof value);
        break;
    }
}
