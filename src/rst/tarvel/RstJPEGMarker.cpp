#include "tarvel/RstJPEGMarker.h"

#include <new>
#include <utility>

#include "core/RstStatus.h"

namespace {

bool read8(DataInput& in, std::uint8_t& v)
{
    const int b = in.get();
    if (b < 0)
        return false;
    v = static_cast<std::uint8_t>(b);
    return true;
}

// Reads a segment length; below 2 it is refused with -13 under text.
bool read_length(DataInput& in, std::uint16_t& length, const char* text)
{
    if (!in.read16(&length))
        return false;
    if (length < 2) {
        rst_report(RST_INCONSISTENT, text);
        return false;
    }
    return true;
}

bool read_bytes(DataInput& in, std::vector<std::uint8_t>& dest, std::size_t n, const char* text)
{
    try {
        dest.resize(n);
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, text);
        return false;
    }
    return n == 0 || in.read(dest.data(), static_cast<int>(n)) == static_cast<int>(n);
}

template <class Vec>
bool append(Vec& v, typename Vec::value_type&& item, const char* text)
{
    try {
        v.push_back(std::move(item));
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, text);
        return false;
    }
    return true;
}

// One table of a DHT segment; the bytes consumed, or 0 after moving back to where it began.
int read_huffman_table(DataInput& in, RstJPEGMarkerHuffmanTable::HuffmanTableData& t)
{
    static const char* const kText = "RstReadJPEGMarkerHuffmanTable::read()";
    const int start = in.tell();
    int consumed = 17;
    bool ok = read8(in, t.TcTh) && read_bytes(in, t.counts, 16, kText);
    if (ok) {
        try {
            t.values.resize(16);
        } catch (const std::bad_alloc&) {
            rst_report(RST_NO_MEMORY, kText);
            ok = false;
        }
    }
    for (int i = 0; ok && i < 16; ++i) {
        ok = read_bytes(in, t.values[static_cast<std::size_t>(i)], t.counts[static_cast<std::size_t>(i)], kText);
        consumed += t.counts[static_cast<std::size_t>(i)];
    }
    if (!ok) {
        in.seek(start);
        return 0;
    }
    return consumed;
}

// One table of a DQT segment; the bytes consumed (65 or 129), or 0 after moving back.
int read_q_table(DataInput& in, RstJPEGMarkerQuantizationTable::QTableData& t)
{
    static const char* const kText = "RstReadJPEGMarkerQuantizationTable::ReadQTableData::read()";
    const int start = in.tell();
    bool ok = read8(in, t.PqTq);
    int consumed = 0;
    if (ok && (t.PqTq >> 4) == 0) {
        t.entries16.clear();
        ok = read_bytes(in, t.entries8, 64, kText);
        consumed = 65;
    } else if (ok && (t.PqTq >> 4) == 1) {
        t.entries8.clear();
        try {
            t.entries16.resize(64);
        } catch (const std::bad_alloc&) {
            rst_report(RST_NO_MEMORY, kText);
            ok = false;
        }
        for (int j = 0; ok && j < 64; ++j)
            ok = in.read16(&t.entries16[static_cast<std::size_t>(j)]);
        consumed = 129;
    } else {
        ok = false;
    }
    if (!ok) {
        in.seek(start);
        return 0;
    }
    return consumed;
}

// Reads tables with read_table until exactly length - 2 bytes are consumed, into the first elements of
// `tables`, whose storage is used again; the vector is cut to the tables read.
template <class Table, class ReadTable>
bool read_tables(DataInput& in, std::uint16_t length, std::vector<Table>& tables, ReadTable read_table,
                 const char* append_text)
{
    const int want = length - 2;
    int done = 0;
    std::size_t count = 0;
    while (done < want) {
        if (count == tables.size() && !append(tables, Table(), append_text))
            return false;
        const int n = read_table(in, tables[count]);
        if (n == 0 || done + n > want)
            return false;
        ++count;
        done += n;
    }
    tables.erase(tables.begin() + static_cast<std::ptrdiff_t>(count), tables.end());
    return true;
}

} // namespace

RstJPEGMarkerHuffmanTable::HuffmanTableData&
RstJPEGMarkerHuffmanTable::HuffmanTableData::operator=(const HuffmanTableData& o)
{
    if (this == &o)
        return *this;
    TcTh = o.TcTh;
    try {
        counts = o.counts;
        values = o.values;
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, "RstJPEGMarkerHuffmanTable::HuffmanTableData()::operator=()");
    }
    return *this;
}

RstHuffmanTable* RstJPEGMarkerHuffmanTable::HuffmanTableData::huffman_table() const
{
    auto* t = new (std::nothrow) RstHuffmanTable(counts, values);
    if (!t || !t->valid()) {
        delete t;
        rst_report(RST_NO_MEMORY, "RstJPEGMarkerHuffmanTable::HuffmanTableData::huffman_table()");
        return nullptr;
    }
    return t;
}

RstJPEGQTable* RstJPEGMarkerQuantizationTable::QTableData::quantization_table() const
{
    RstJPEGQTable* t = nullptr;
    if (entries8.size() >= 64)
        t = new (std::nothrow) RstJPEGQTable(entries8.data(), true);
    else if (entries16.size() >= 64)
        t = new (std::nothrow) RstJPEGQTable(entries16.data(), true);
    else
        return nullptr;
    if (!t || !t->data()) {
        delete t;
        rst_report(RST_NO_MEMORY, "RstJPEGMarkerQuantizationTable::QTableData::quantization_table()");
        return nullptr;
    }
    return t;
}

bool RstReadJPEGMarkerFrameHeader::read(DataInput& in, RstJPEGMarker code)
{
    static const char* const kText = "RstReadJPEGMarkerFrameHeader::read()";
    marker = code;
    if (!read_length(in, Lf, kText) || !read8(in, P) || !in.read16(&Y) || !in.read16(&X) || !read8(in, Nf))
        return false;
    if ((P != 8 && P != 12) || Nf < 1 || Nf > 4)
        return false;
    try {
        components.resize(Nf);
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, kText);
        return false;
    }
    for (auto& c : components)
        if (!read8(in, c.C) || !read8(in, c.HV) || !read8(in, c.Tq))
            return false;
    return true;
}

bool RstReadJPEGMarkerScanHeader::read(DataInput& in)
{
    static const char* const kText = "RstReadJPEGMarkerScanHeader::read()";
    if (!read_length(in, Ls, kText) || !read8(in, Ns) || Ns > 4)
        return false;
    try {
        components.resize(Ns);
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, kText);
        return false;
    }
    for (auto& c : components)
        if (!read8(in, c.Cs) || !read8(in, c.TdTa) || c.TdTa >= 0x40 || (c.TdTa & 0x0F) >= 4)
            return false;
    if (!read8(in, Ss) || !read8(in, Se) || !read8(in, AhAl))
        return false;
    return Ss <= 63 && Ss <= Se && Se <= 63 && (AhAl & 0xF0) <= 0xD0;
}

bool RstReadJPEGMarkerComment::read(DataInput& in)
{
    static const char* const kText = "RstReadJPEGMarkerComment::read()";
    return read_length(in, Lc, kText) && read_bytes(in, text, Lc - 2u, kText);
}

bool RstReadJPEGMarkerRestartInterval::read(DataInput& in)
{
    return read_length(in, Lr, "RstReadJPEGMarkerRestartInterval::read()") && in.read16(&Ri);
}

bool RstReadJPEGMarkerApplicationArray::read(DataInput& in, RstJPEGMarker code)
{
    static const char* const kText = "RstReadJPEGMarkerApplicationArray::read()";
    RstJPEGMarkerApplication a;
    a.marker = code;
    if (!read_length(in, a.Lp, kText) || !read_bytes(in, a.payload, a.Lp - 2u, kText))
        return false;
    return append(segments, std::move(a), kText);
}

bool RstReadJPEGMarkerHuffmanTableArray::read(DataInput& in)
{
    static const char* const kText = "RstReadJPEGMarkerHuffmanTableArray::read()";
    RstJPEGMarkerHuffmanTable& s = scratch_;
    if (!read_length(in, s.Lh, kText) || !read_tables(in, s.Lh, s.tables, read_huffman_table, kText))
        return false;
    // The table replaced goes to the scratch record, whose storage the next segment reads into.
    for (auto& t : s.tables) {
        const int th = t.TcTh & 0x0F;
        if (th < 4)
            std::swap(latest[t.TcTh > 15 ? 1 : 0][th], t);
    }
    ++segment_count;
    return true;
}

void RstReadJPEGMarkerHuffmanTableArray::make_huffman_tables()
{
    if (dc_ || ac_ || segment_count == 0)
        return;
    static const char* const kText = "RstReadJPEGMarkerHuffmanTableArray::make_huffman_tables()";
    RstCountedPtr<RstHuffmanTableArray> dc(new (std::nothrow) RstHuffmanTableArray(4));
    RstCountedPtr<RstHuffmanTableArray> ac(new (std::nothrow) RstHuffmanTableArray(4));
    if (!dc || !ac || dc->tables.size() < 4 || ac->tables.size() < 4) {
        rst_report(RST_NO_MEMORY, kText);
        return;
    }
    for (int tc = 0; tc < 2; ++tc)
        for (std::size_t th = 0; th < 4; ++th) {
            if (latest[tc][th].counts.empty())
                continue;
            RstHuffmanTable* made = latest[tc][th].huffman_table();
            if (!made)
                return; // reported
            // The holder frees the table when it cannot count it: a table the file gives is never dropped.
            RstCountedPtr<RstHuffmanTable>& slot = (tc ? ac : dc)->tables[th];
            slot = RstCountedPtr<RstHuffmanTable>(made);
            if (!slot) {
                rst_report(RST_NO_MEMORY, kText);
                return;
            }
        }
    dc_ = dc;
    ac_ = ac;
}

bool RstReadJPEGMarkerQuantizationTableArray::read(DataInput& in)
{
    RstJPEGMarkerQuantizationTable& s = scratch_;
    if (!read_length(in, s.Lq, "RstReadJPEGMarkerQuantizationTableArray::read()") ||
        !read_tables(in, s.Lq, s.tables, read_q_table, "RstReadJPEGMarkerQuantizationTable::read()"))
        return false;
    for (auto& t : s.tables) {
        const int tq = t.PqTq & 0x0F;
        if (tq < 4)
            std::swap(latest[tq], t);
        else
            bad_number = true;
    }
    ++segment_count;
    return true;
}

RstCountedPtr<RstJPEGQTableArray> RstReadJPEGMarkerQuantizationTableArray::tables()
{
    if (tables_ || segment_count == 0)
        return tables_;
    static const char* const kText = "RstReadJPEGMarkerQuantizationTableArray::tables()";
    RstCountedPtr<RstJPEGQTableArray> a(new (std::nothrow) RstJPEGQTableArray(4));
    if (!a || a->tables.size() < 4) {
        rst_report(RST_NO_MEMORY, kText);
        return tables_;
    }
    if (bad_number)
        rst_report(RST_TABLE_NUMBER, kText);
    for (std::size_t tq = 0; tq < 4; ++tq) {
        // A table shorter than 64 entries stays out, as none.
        if (latest[tq].entries8.size() < 64 && latest[tq].entries16.size() < 64)
            continue;
        RstJPEGQTable* made = latest[tq].quantization_table();
        if (!made)
            return tables_; // reported
        a->tables[tq] = RstCountedPtr<RstJPEGQTable>(made);
        if (!a->tables[tq]) {
            rst_report(RST_NO_MEMORY, kText);
            return tables_;
        }
    }
    tables_ = a;
    return tables_;
}

RstJPEGMarker RstJPEGMarkerScanner::first_marker(InputStorage& in)
{
    int b = in.get();
    if (b < 0) {
        status = RST_IO;
        return 0;
    }
    if (b != 0xFF) {
        status = RST_INCONSISTENT;
        return 0;
    }
    b = in.get();
    if (b < 0) {
        status = RST_IO;
        return 0;
    }
    if (b < 0xC0 || b > 0xFE) {
        status = RST_INCONSISTENT;
        return 0;
    }
    marker = static_cast<RstJPEGMarker>(0xFF00 | b);
    current_marker = marker;
    return marker;
}

RstJPEGMarker RstJPEGMarkerScanner::next_marker(InputStorage& in)
{
    bool clean = true;
    for (;;) {
        int b = in.get();
        if (b < 0)
            break;
        if (b != 0xFF) {
            clean = false;
            continue;
        }
        do
            b = in.get();
        while (b == 0xFF);
        if (b < 0)
            break;
        if (b >= 0xC0 && b <= 0xFE) {
            if (!clean)
                status = RST_WARN_REPAIRED;
            marker = static_cast<RstJPEGMarker>(0xFF00 | b);
            current_marker = marker;
            return marker;
        }
    }
    status = RST_IO;
    return 0;
}
