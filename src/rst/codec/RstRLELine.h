// Bilevel lines as lists of runs, and multi-bit lines as lists of valued runs.
//
// RLE line (encode type 15): int32 pairs (start, end), the first and last black pixel of each run, both
// inclusive and 0-based, ascending and not overlapping, ended by the mark (-1, -1). A white line is the
// mark alone. A buffer that receives a line of width w holds rst_rle_line_bytes(w) bytes: room for the
// most runs a line can have, (w + 1) / 2, and the mark. Readers of RLE lines return the bytes in use,
// 8 * runs + 8.
//
// RLEN line (encode type 16): 12-byte records {value, start, end}, the value an unsigned 8-, 16- or
// 32-bit sample (by the header's bits per sample) in the first bytes of a 4-byte slot, ended by the
// record {0, -1, -1}. A line of width w needs at most (w + 1) * 12 bytes.
//
// The view classes here never write past the capacity they were given: a run that does not fit is
// dropped and the line stays terminated.
//
// RstRLEStage is the common part of the stages that turn packed bilevel lines into RLE lines and back.
#pragma once

#include <cstdint>

#include "core/RstRead.h"

// Bytes of one RLE run record.
inline constexpr int rst_rle_record_bytes = 8;

// The RLE line size for width w, ((w + 1) >> 1) * 8 + 8, in 64 bits (8 for w <= 0).
inline std::int64_t rst_rle_line_bytes64(std::int64_t width)
{
    if (width < 0)
        width = 0;
    return ((width + 1) >> 1) * 8 + 8;
}

// A stage between packed bilevel lines and RLE lines: one line out for each line in.
class RstRLEStage : public RstProcess {
public:
    // The upstream's header with the encode type of the lines this stage delivers.
    void header(RstHeader& out) override;
    int skip(unsigned n) override { return n == 0 ? 0 : upstream()->skip(n); }
    void reset() override { upstream()->reset(); }

protected:
    RstRLEStage(RstRead* input, std::int32_t encode_type) : RstProcess(input), encode_type_(encode_type) {}
    // True for 1-bit 1-sample lines of the given encode type and a width of 0 or more.
    static bool bilevel(const RstHeader& h, std::int32_t encode_type);

    // Encode type of the lines delivered.
    std::int32_t encode_type_;
};

// A stage of run lines that can also hand each line over as packed pixels: (width + 7) / 8 bytes, set =
// black, the pixels past the width 0, the image that RstDecodeRLE makes of the runs read() gives. A
// consumer that would only lay the runs into packed lines switches the stage once, before its first
// line, and from then on takes every line with read_packed; skip and reset keep working.
class RstPackedRunSource {
public:
    // Switches this stage, and the stages of run lines it reads, to packed lines. False when one of them
    // cannot deliver them; the stage then stays with runs.
    virtual bool switch_to_packed() = 0;
    // The next line packed; its byte count, 0 at the end or on failure (as read).
    virtual int read_packed(unsigned char* line) = 0;

protected:
    ~RstPackedRunSource() = default;
};

// The input of `stage` switched to packed lines, or null when it cannot deliver them.
RstPackedRunSource* rst_switch_input_to_packed(RstProcess* stage);

// A view of one RLE line in a buffer that it does not own.
class RstRLELine {
public:
    RstRLELine() = default;
    // capacity: bytes the buffer holds; writes stay inside it (0 for a view that is only read).
    RstRLELine(std::int32_t* runs, int length, int capacity) : runs(runs), length(length), capacity(capacity) {}

    // Takes other's position and length and copies its length bytes of runs into this buffer (nothing
    // when the length is 0 or less). A line longer than the capacity is cut to whole runs that fit and
    // terminated.
    virtual void copy(const RstRLELine& other);

    // Stores the run at the used length and counts it; false, storing nothing, when the run and the
    // end mark after it would not both fit.
    bool put(std::int32_t start, std::int32_t end)
    {
        if (length < 0 || std::int64_t{length} + 2 * rst_rle_record_bytes > capacity)
            return false;
        runs[length / 4] = start;
        runs[length / 4 + 1] = end;
        length += rst_rle_record_bytes;
        return true;
    }
    // Stores the end mark at the used length and counts it; false when it does not fit.
    bool put_end();

    // The run at the read position, advancing past it; false at the end mark, and at the used length
    // when one is set (length > 0). A reader bounded by neither stops at the capacity when one is set.
    bool next(std::int32_t& start, std::int32_t& end);

    // Read position and used length back to 0.
    void rewind()
    {
        position = 0;
        length = 0;
    }

    // The int32 pairs of the line.
    std::int32_t* runs = nullptr;
    // Byte offset of the next record to read.
    std::int32_t position = 0;
    // Bytes in use, end mark included.
    std::int32_t length = 0;
    // Bytes the buffer holds.
    std::int32_t capacity = 0;
};

// An RLE line that knows its width and may own its buffer.
class RstRLELineEx : public RstRLELine {
public:
    // With runs null the line allocates a buffer of the RLE line size of the width and puts the end
    // mark in it; the caller's buffer must hold that size. On no memory -1
    // "RstRLELineEx::RstRLELineEx()" is reported and the buffer stays null.
    RstRLELineEx(std::int32_t* runs, int width, int length);
    RstRLELineEx(const RstRLELineEx&) = delete;
    RstRLELineEx& operator=(const RstRLELineEx&) = delete;
    ~RstRLELineEx();

    using RstRLELine::copy;
    void copy(const RstRLELine& other) override { RstRLELine::copy(other); }
    // The base copy plus the width.
    virtual void copy(const RstRLELineEx& other);

    // Lays other to the right of this line: its runs shifted by this line's width, a run reaching the
    // seam joined with other's run starting at 0; the width grows by other's width and other is rewound.
    // False when runs had to be dropped because the buffer is full (the line stays terminated).
    bool append(RstRLELineEx& other);

    // Pixels the line covers; grows as lines are appended.
    std::int32_t width = 0;
    // The buffer the line allocated itself, else null.
    std::int32_t* owned = nullptr;
};

// The reference line of two-dimensional CCITT coding read as changing elements: each run (s, e) gives
// the elements s and e + 1, and after the end mark every element is the width. Made over a terminated
// line for each coded line; it only reads.
class RstCPList : public RstRLELine {
public:
    RstCPList(const std::int32_t* runs, int width) : RstRLELine(const_cast<std::int32_t*>(runs), 0, 0), width(width) {}

    // The changing elements b1 and b2 of T.4 for a0 of the given colour (0 white, 1 black): b1 the first
    // element right of a0 (a0 = -1 before the first pixel) whose colour is the opposite of a0's, b2 the
    // next element after it. The cursor moves with a0, forward or back, so a coding line costs one
    // pass over the reference line. Needs ascending runs.
    void find(int a0, int color, int& b1, int& b2);

    // Index of the run the cursor stands at.
    std::int32_t run = 0;
    // The element found last (b1).
    std::int32_t found = 0;
    std::int32_t width = 0;
};

// One record of an RLEN line.
struct RstRLENRecord {
    // The sample value in the first 1, 2 or 4 bytes (by bits per sample); the rest is not significant.
    unsigned char value[4];
    std::int32_t start;
    std::int32_t end;
};
static_assert(sizeof(RstRLENRecord) == 12, "RLEN records are 12 bytes");

// Bytes of one RLEN record.
inline constexpr int rst_rlen_record_bytes = 12;

// A growable array of RLEN records for writers of RLEN lines. One record beyond the capacity is always
// reserved for the end mark.
class RstRLELineN {
public:
    // An empty array that allocates its own records on the first append.
    RstRLELineN() = default;
    // Over the caller's output buffer of capacity + 1 records; it never grows.
    RstRLELineN(RstRLENRecord* records, int capacity) : capacity(capacity), owns_buffer(false), records(records) {}
    RstRLELineN(const RstRLELineN&) = delete;
    RstRLELineN& operator=(const RstRLELineN&) = delete;
    ~RstRLELineN();

    // Room for 128 more records (new ones have start and end -1). False at once, without a report,
    // when the buffer is the caller's; -1 "RstRLELineN::expand_buf()" and false on no memory.
    bool expand_buf();

    // Appends a valued run (value of bits_per_sample 8, 16 or 32 bits) and keeps the end mark after it;
    // false when there is no room and none can be made (the record is dropped).
    bool append(std::uint32_t value, int bits_per_sample, std::int32_t start, std::int32_t end);
    // Writes the end mark after the records in use (nothing when there is no buffer).
    void terminate();
    // Bytes of the line, end mark included.
    int bytes() const { return (count + 1) * rst_rlen_record_bytes; }

    static std::uint32_t value_of(const RstRLENRecord& r, int bits_per_sample);
    static void set_value(RstRLENRecord& r, int bits_per_sample, std::uint32_t value);

    // Records the array holds, not counting the one reserved for the end mark.
    std::int32_t capacity = 0;
    // Records in use.
    std::int32_t count = 0;
    // True when the array is the line's own and may be replaced by a larger one.
    bool owns_buffer = true;
    RstRLENRecord* records = nullptr;
};
