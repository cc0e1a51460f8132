// Tables of prefix codes and the symbol decoder over them.
//
// RstHuffmanTable holds {code, length, value} entries: the CCITT run-length and mode tables add their
// codes one by one, the JPEG DHT readers build canonical tables from code counts per length. Copies of a
// table share one entry vector. RstDecodeHuffmanTable adds a lookup table over the first n bits of the
// input and, for codes longer than n bits, the smallest and largest code of each length. An
// RstHuffmanDecoder reads one symbol at a time from a bit reader with them.
//
// A bit reader used with RstHuffmanDecoder::decode offers:
//   int available(int n)   makes up to n bits ready and returns how many are (fewer only at the end);
//   uint32_t peek(int n)   the next n bits, most significant first, zero past the end of the data;
//   void consume(int n)    passes over n ready bits;
//   int get_bit()          the next bit, or -1 at the end of the data.
#pragma once

#include <cstdint>
#include <vector>

#include "core/RstPtr.h"

struct RstHuffmanEntry {
    std::int32_t code;
    std::int32_t length; // bits
    std::int32_t value;
};

class RstHuffmanTable {
public:
    // An empty table; -1 "RstHuffmanTable::RstHuffmanTable()" when the entry vector cannot be made.
    RstHuffmanTable();
    // A canonical table: code_counts[l - 1] codes of length l, their values in code order in
    // values_by_length[l - 1]. -1 "RstHuffmanTable::RstHuffmanTable()" when the copies cannot be made.
    RstHuffmanTable(const std::vector<std::uint8_t>& code_counts,
                    const std::vector<std::vector<std::uint8_t>>& values_by_length);
    // Shares the entries, copies everything else.
    RstHuffmanTable(const RstHuffmanTable& other);
    RstHuffmanTable& operator=(const RstHuffmanTable&) = delete;
    virtual ~RstHuffmanTable() = default;

    // Appends a code; a value >= 0 is also indexed in value_index. False after reporting -1
    // "RstHuffmanTable::add()".
    bool add(std::int32_t value, std::int32_t code, std::int32_t length);

    // Entries in the order added; empty holder only after an allocation failure.
    const std::vector<RstHuffmanEntry>& entry_list() const { return *entries; }
    // The entry index of the code of value v >= 0 (0 where none was added, or v out of range).
    std::int32_t index_of(std::int32_t v) const
    {
        return v >= 0 && v < index_size ? value_index[static_cast<std::size_t>(v)] : 0;
    }
    // The first entry with value v (negative values included), or -1.
    std::int32_t find_value(std::int32_t v) const;
    bool valid() const { return static_cast<bool>(entries); }

    RstCountedPtr<std::vector<RstHuffmanEntry>> entries;
    std::int32_t entry_count = 0;
    std::int32_t index_size = 0;
    std::vector<std::uint8_t> code_counts;
    std::vector<std::vector<std::uint8_t>> values_by_length;
    std::vector<std::int32_t> value_index;
};

// Shared holders of tables, as a JPEG stream's DHT segments fill them.
class RstHuffmanTableArray {
public:
    // count empty holders; -1 "RstHuffmanTableArray::RstHuffmanTableArray()" when they cannot be made.
    explicit RstHuffmanTableArray(int count);

    std::vector<RstCountedPtr<RstHuffmanTable>> tables;
};

struct RstHuffmanLUTEntry {
    std::int32_t length; // bits of the code, 0 where the index begins no code
    std::int32_t value;
};

class RstDecodeHuffmanLUT {
public:
    // 2^bits entries built over the table; -1 "RstDecodeHuffmanLUT::RstDecodeHuffmanLUT()" and
    // ok() false when they cannot be allocated.
    RstDecodeHuffmanLUT(int bits, const RstHuffmanTable& table, std::int32_t fill);
    virtual ~RstDecodeHuffmanLUT() = default;
    bool ok() const { return !entries.empty(); }

    std::int32_t bits;
    std::vector<RstHuffmanLUTEntry> entries;
};

struct RstHuffmanMinMax {
    std::int32_t min;
    std::int32_t max; // -1 for a length without codes
};

class RstHuffmanMinMaxCodeTable {
public:
    RstHuffmanMinMaxCodeTable() = default;
    // One slot per length of the table's code_counts (none for tables built with add); -1
    // "RstHuffmanMinMaxCodeTable::RstHuffmanMinMaxCodeTable()" when they cannot be allocated.
    explicit RstHuffmanMinMaxCodeTable(const RstHuffmanTable& table);

    std::vector<RstHuffmanMinMax> slots; // slots[l - 1] for length l
};

class RstDecodeHuffmanTable : public RstHuffmanTable {
public:
    // Copies the table, builds the min/max table and a LUT of lut_bits bits whose empty indices hold
    // fill. lut() is null when the LUT could not be built (already reported).
    RstDecodeHuffmanTable(const RstHuffmanTable& table, int lut_bits, std::int32_t fill);
    ~RstDecodeHuffmanTable() override;

    // Replaces the LUT. -2 "RstDecodeHuffmanTable::create_lut()" for 0 or more than 16 bits (the old
    // LUT stays), -1 with the same text when the new one cannot be built.
    bool create_lut(int bits, std::int32_t fill);

    RstDecodeHuffmanLUT* lut = nullptr;
    bool lut_borrowed = false;
    RstHuffmanMinMaxCodeTable minmax;
};

class RstHuffmanDecoder {
public:
    RstHuffmanDecoder() = default;
    // Reads symbols of table; end_value is returned when the data end before a code starts,
    // short_value when they end inside a code (also when the bits left begin no code) or no code of any
    // length matches.
    RstHuffmanDecoder(const RstCountedPtr<RstDecodeHuffmanTable>& table, std::int32_t end_value,
                      std::int32_t short_value)
    {
        set_table(table, end_value, short_value);
    }
    void set_table(const RstCountedPtr<RstDecodeHuffmanTable>& t, std::int32_t end, std::int32_t short_v)
    {
        table = t;
        end_value = end;
        short_value = short_v;
        if (table && table->lut) {
            lut_bits = table->lut->bits;
            lut = table->lut->entries.data();
        } else {
            lut_bits = 0;
            lut = nullptr;
        }
    }
    bool ready() const { return lut != nullptr; }

    // The next symbol's value. After the call, code and length are the bits of the code found or,
    // when none was, the bits looked at (not consumed) and their count. A pattern that begins no code
    // returns the LUT's fill value without consuming anything.
    template <class BitReader>
    std::int32_t decode(BitReader& in)
    {
        const int n = lut_bits;
        const int avail = in.available(n);
        if (avail == 0) {
            code = 0;
            length = 0;
            return end_value;
        }
        const std::uint32_t bits = in.peek(n);
        const RstHuffmanLUTEntry e = lut[bits];
        if (e.length <= n) {
            if (e.length > avail || (e.length == 0 && avail < n)) {
                code = bits >> (n - avail);
                length = avail;
                return short_value;
            }
            if (e.length == 0) {
                code = bits;
                length = avail;
                return e.value;
            }
            in.consume(e.length);
            code = bits >> (n - e.length);
            length = e.length;
            return e.value;
        }
        return decode_long(in, bits, avail);
    }

    // A CCITT run: symbols added up while they are make-up codes (above 63), ended by a terminating code
    // (0 .. 63). A negative symbol ends the run as a failure and is returned as it is, also after
    // make-up codes. A sum beyond limit is returned as soon as it passes it.
    template <class BitReader>
    std::int32_t decode_run(BitReader& in, std::int32_t limit = 0x3FFFFFFF)
    {
        std::int32_t sum = 0;
        for (;;) {
            const std::int32_t v = decode(in);
            if (v < 0)
                return v;
            sum += v;
            if (v < 64 || sum > limit)
                return sum;
        }
    }

    std::uint32_t code = 0;
    std::int32_t length = 0;
    std::int32_t end_value = -1;
    std::int32_t short_value = -1;
    std::int32_t lut_bits = 0;
    const RstHuffmanLUTEntry* lut = nullptr;
    RstCountedPtr<RstDecodeHuffmanTable> table;

private:
    template <class BitReader>
    std::int32_t decode_long(BitReader& in, std::uint32_t bits, int avail)
    {
        const int n = lut_bits;
        code = bits;
        length = avail;
        if (avail < n)
            return short_value;
        in.consume(n);
        const std::vector<RstHuffmanMinMax>& mm = table->minmax.slots;
        std::int32_t c = static_cast<std::int32_t>(bits);
        for (std::size_t l = static_cast<std::size_t>(n) + 1; l <= mm.size() && l <= 31; ++l) {
            int bit = in.get_bit();
            if (bit < 0)
                return end_value;
            c = c * 2 + bit;
            code = static_cast<std::uint32_t>(c);
            length = static_cast<std::int32_t>(l);
            const RstHuffmanMinMax& slot = mm[l - 1];
            if (c <= slot.max) {
                std::int64_t at = static_cast<std::int64_t>(c) - slot.min;
                if (l - 1 < table->values_by_length.size() && at >= 0 &&
                    at < static_cast<std::int64_t>(table->values_by_length[l - 1].size()))
                    return table->values_by_length[l - 1][static_cast<std::size_t>(at)];
                return short_value;
            }
        }
        return short_value;
    }
};
