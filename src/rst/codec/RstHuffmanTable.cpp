/*
 * Builds Huffman code tables and the structures for decoding with them. A table keeps its entries
 * in the order they were added, with an index from value to entry beside them, and its counting
 * constructor feeds canonical codes through add(). A decoding table copies such a table and
 * derives two things from it: the code range of each length, and a lookup table addressed by a
 * fixed number of leading bits. Failures are reported, not thrown, and a table without entries
 * stands for one that could not be built.
 */
#include "codec/RstHuffmanTable.h"

#include <new>

#include "core/RstStatus.h"

RstHuffmanTable::RstHuffmanTable()
    : entries(new (std::nothrow) std::vector<RstHuffmanEntry>)
{
    if (!entries)
        rst_report(RST_NO_MEMORY, "RstHuffmanTable::RstHuffmanTable()");
}

RstHuffmanTable::RstHuffmanTable(const std::vector<std::uint8_t>& counts,
                                 const std::vector<std::vector<std::uint8_t>>& values)
    : RstHuffmanTable()
{
    if (!entries)
        return;
    try {
        code_counts = counts;
        values_by_length = values;
    } catch (const std::bad_alloc&) {
        entries.reset();
        rst_report(RST_NO_MEMORY, "RstHuffmanTable::RstHuffmanTable()");
        return;
    }
    // Codes of one length are consecutive, and the next length goes on from the following code
    // with a 0 bit appended, so no code is the start of another. Counts of 0, 1 and 2 give no code
    // of length 1, then 00, then 010 and 011.
    std::int32_t code = 0;
    for (std::size_t l = 1; l <= code_counts.size(); ++l) {
        code <<= 1;
        const std::size_t count = code_counts[l - 1];
        const std::vector<std::uint8_t>* vals = l - 1 < values_by_length.size() ? &values_by_length[l - 1] : nullptr;
        for (std::size_t i = 0; i < count; ++i) {
            // A count beyond the values given has no value to code; such a table is malformed.
            std::int32_t v = vals && i < vals->size() ? (*vals)[i] : 0;
            if (!add(v, code, static_cast<std::int32_t>(l)))
                return;
            ++code;
        }
    }
    entry_count = static_cast<std::int32_t>(entries->size());
}

RstHuffmanTable::RstHuffmanTable(const RstHuffmanTable& other)
    : entries(other.entries), entry_count(other.entry_count), index_size(other.index_size)
{
    try {
        code_counts = other.code_counts;
        values_by_length = other.values_by_length;
        value_index = other.value_index;
    } catch (const std::bad_alloc&) {
        // Dropping the entries keeps a half-copied table from passing as a whole one: add() then
        // refuses and find_value() returns -1.
        entries.reset();
        rst_report(RST_NO_MEMORY, "RstHuffmanTable::RstHuffmanTable()");
    }
}

// Appends an entry and points the index at it. When a value is added twice, value_index holds the
// later entry, while find_value() returns the first.
bool RstHuffmanTable::add(std::int32_t value, std::int32_t code, std::int32_t length)
{
    if (!entries) {
        rst_report(RST_NO_MEMORY, "RstHuffmanTable::add()");
        return false;
    }
    const std::size_t index = entries->size();
    try {
        entries->push_back(RstHuffmanEntry{code, length, value});
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, "RstHuffmanTable::add()");
        return false;
    }
    // Negative values have an entry but no index slot; find_value() still reaches them.
    if (value < 0)
        return true;
    if (value >= index_size) {
        try {
            // New slots start at 0: adding value 5 to an index of size 2 leaves slots 2 to 4 at 0,
            // which is also the position of the first entry. To learn whether a value is present,
            // use find_value().
            value_index.resize(static_cast<std::size_t>(value) + 1, 0);
        } catch (const std::bad_alloc&) {
            rst_report(RST_NO_MEMORY, "RstHuffmanTable::add()");
            return false;
        }
        index_size = value + 1;
    }
    value_index[static_cast<std::size_t>(value)] = static_cast<std::int32_t>(index);
    return true;
}

std::int32_t RstHuffmanTable::find_value(std::int32_t v) const
{
    if (!entries)
        return -1;
    for (std::size_t i = 0; i < entries->size(); ++i)
        if ((*entries)[i].value == v)
            return static_cast<std::int32_t>(i);
    return -1;
}

RstHuffmanTableArray::RstHuffmanTableArray(int count)
{
    try {
        // A negative count gives an empty array. For a count beyond max_size() resize() throws
        // length_error instead of bad_alloc, hence the second handler.
        tables.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, "RstHuffmanTableArray::RstHuffmanTableArray()");
    } catch (const std::length_error&) {
        rst_report(RST_NO_MEMORY, "RstHuffmanTableArray::RstHuffmanTableArray()");
    }
}

RstDecodeHuffmanLUT::RstDecodeHuffmanLUT(int n, const RstHuffmanTable& table, std::int32_t fill) : bits(n)
{
    const std::size_t size = std::size_t{1} << n;
    try {
        // fill marks a slot that no code has claimed, so it must differ from every value in the
        // table.
        entries.assign(size, RstHuffmanLUTEntry{0, fill});
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, "RstDecodeHuffmanLUT::RstDecodeHuffmanLUT()");
        return;
    }
    if (!table.valid())
        return;
    for (const RstHuffmanEntry& e : table.entry_list()) {
        const int len = e.length;
        if (len <= 0 || len > 31)
            continue;
        const std::uint32_t code = static_cast<std::uint32_t>(e.code);
        // Short codes are shifted up to the first slot they cover, long ones cut to their top n
        // bits. With n = 4, the code 01 goes to slot 4 and 101101 to slot 11. Long codes with the
        // same top bits share a slot, where the last one stays with its full length, which is
        // above n.
        const std::uint32_t index = len > n ? code >> (len - n) : code << (n - len);
        if (index < size)
            entries[index] = RstHuffmanLUTEntry{len, e.value};
    }
    // Every index whose top L bits are a code of length L <= n reads that code.
    for (std::size_t i = 0; i < size;) {
        const RstHuffmanLUTEntry start = entries[i];
        if (start.value == fill || start.length == 0 || start.length >= n) {
            ++i;
            continue;
        }
        // The mask keeps the top bits that belong to the code: for 01 in slot 4 with n = 4 it
        // clears the low two bits, so slots 5 to 7 are filled from slot 4 and the scan goes on at
        // 8. Codes of length n or more take a single slot and are passed over above.
        const std::size_t mask = ~std::size_t{0} << (n - start.length);
        std::size_t j = i + 1;
        for (; j < size && (j & mask) == i; ++j)
            if (entries[j].value == fill)
                entries[j] = start;
        i = j;
    }
}

RstHuffmanMinMaxCodeTable::RstHuffmanMinMaxCodeTable(const RstHuffmanTable& table)
{
    if (table.code_counts.empty())
        return;
    try {
        // A maximum below the minimum makes the range empty, so no code matches a length that has
        // none.
        slots.assign(table.code_counts.size(), RstHuffmanMinMax{0, -1});
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, "RstHuffmanMinMaxCodeTable::RstHuffmanMinMaxCodeTable()");
        return;
    }
    if (!table.valid())
        return;
    // Entries of a canonical table come in order of length, then code.
    const std::vector<RstHuffmanEntry>& list = table.entry_list();
    std::size_t at = 0;
    for (std::size_t l = 1; l <= table.code_counts.size(); ++l) {
        const std::size_t count = table.code_counts[l - 1];
        if (count == 0 || at >= list.size())
            continue;
        // Canonical codes of one length are consecutive, so the first code and the count give the
        // range. Counts of 0, 1 and 2 give the ranges 0 to -1, 0 to 0 and 2 to 3.
        slots[l - 1].min = list[at].code;
        slots[l - 1].max = list[at].code + static_cast<std::int32_t>(count) - 1;
        at += count;
    }
}

RstDecodeHuffmanTable::RstDecodeHuffmanTable(const RstHuffmanTable& table, int lut_bits, std::int32_t fill)
    : RstHuffmanTable(table), minmax(table)
{
    create_lut(lut_bits, fill);
}

RstDecodeHuffmanTable::~RstDecodeHuffmanTable()
{
    // A borrowed lookup table belongs to another owner and must not be deleted here.
    if (!lut_borrowed)
        delete lut;
}

// Replaces the lookup table. Bits outside 1 to 16 leave the present one in place; past that check
// it is gone, and if the new one cannot be built lut stays null.
bool RstDecodeHuffmanTable::create_lut(int bits, std::int32_t fill)
{
    if (bits <= 0 || bits > 16) {
        rst_report(RST_INVALID_ARGUMENT, "RstDecodeHuffmanTable::create_lut()");
        return false;
    }
    if (!lut_borrowed)
        delete lut;
    lut = nullptr;
    lut_borrowed = false;
    RstDecodeHuffmanLUT* made = new (std::nothrow) RstDecodeHuffmanLUT(bits, *this, fill);
    // The constructor reports a failed allocation of its slots without throwing, so a non-null
    // pointer is not enough and ok() is asked too.
    if (!made || !made->ok()) {
        delete made;
        rst_report(RST_NO_MEMORY, "RstDecodeHuffmanTable::create_lut()");
        return false;
    }
    lut = made;
    return true;
}
