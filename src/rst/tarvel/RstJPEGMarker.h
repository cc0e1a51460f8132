// Records of JPEG marker segments (ITU-T T.81 field names), their readers and the marker search.
//
// Every segment reader takes a big-endian DataInput positioned just after the marker and returns true
// when the whole segment was read. A segment length below 2 (Lp, Lc, Lh, Lq, Lr, Lf, Ls) is refused with
// -13 before anything is sized from it. The readers consume exactly what the segment's fields say; a
// caller that must stay on segment boundaries moves to the segment start plus its length afterwards.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/RstHuffmanTable.h"
#include "core/DataStream.h"
#include "core/RstPtr.h"
#include "tarvel/RstJPEGOption.h"

using RstJPEGMarker = std::uint16_t;

struct RstJPEGMarkerApplication {
    RstJPEGMarker marker = 0xFFE0;
    std::uint16_t Lp = 0;
    std::vector<std::uint8_t> payload; // Lp - 2 bytes
};

struct RstJPEGMarkerComment {
    RstJPEGMarker marker = 0xFFFE;
    std::uint16_t Lc = 0;
    std::vector<std::uint8_t> text;
};

struct RstJPEGMarkerFrameHeader {
    struct FrameComponent {
        std::uint8_t C = 0;
        std::uint8_t Tq = 0;
        std::uint8_t HV = 0; // H upper nibble, V lower
    };
    RstJPEGMarker marker = 0xFFC0;
    std::uint16_t Lf = 0;
    std::uint8_t P = 0;
    std::uint16_t X = 0; // samples per line
    std::uint16_t Y = 0; // lines
    std::uint8_t Nf = 0;
    std::vector<FrameComponent> components;
};

struct RstJPEGMarkerScanHeader {
    struct ScanComponent {
        std::uint8_t Cs = 0;
        std::uint8_t TdTa = 0; // Td upper nibble, Ta lower
    };
    RstJPEGMarker marker = 0xFFDA;
    std::uint16_t Ls = 0;
    std::uint8_t Ns = 0;
    std::uint8_t Ss = 0;
    std::uint8_t Se = 0;
    std::uint8_t AhAl = 0; // Ah upper nibble, Al lower
    std::vector<ScanComponent> components;
};

struct RstJPEGMarkerHuffmanTable {
    struct HuffmanTableData {
        HuffmanTableData() = default;
        HuffmanTableData(const HuffmanTableData& o) { *this = o; }
        HuffmanTableData(HuffmanTableData&&) noexcept = default;
        HuffmanTableData& operator=(HuffmanTableData&&) noexcept = default;
        // -1 "RstJPEGMarkerHuffmanTable::HuffmanTableData()::operator=()" when the copies cannot be sized.
        HuffmanTableData& operator=(const HuffmanTableData& o);
        // The canonical table of these counts and values; -1
        // "RstJPEGMarkerHuffmanTable::HuffmanTableData::huffman_table()" and null when out of memory.
        RstHuffmanTable* huffman_table() const;

        std::uint8_t TcTh = 0;                          // Tc upper nibble, Th lower
        std::vector<std::uint8_t> counts;               // codes of each length 1..16
        std::vector<std::vector<std::uint8_t>> values;  // values[i]: codes of length i + 1
    };
    RstJPEGMarker marker = 0xFFC4;
    std::uint16_t Lh = 0;
    std::vector<HuffmanTableData> tables;
};

struct RstJPEGMarkerQuantizationTable {
    struct QTableData {
        // The table in natural order from the 8-bit entries when there are any, else the 16-bit ones;
        // null with neither. -1 "RstJPEGMarkerQuantizationTable::QTableData::quantization_table()" and
        // null when out of memory.
        RstJPEGQTable* quantization_table() const;

        std::uint8_t PqTq = 0; // Pq upper nibble, Tq lower
        std::vector<std::uint8_t> entries8;   // zig-zag order as stored
        std::vector<std::uint16_t> entries16; // zig-zag order as stored
    };
    RstJPEGMarker marker = 0xFFDB;
    std::uint16_t Lq = 0;
    std::vector<QTableData> tables;
};

struct RstJPEGMarkerRestartInterval {
    RstJPEGMarker marker = 0xFFDD;
    std::uint16_t Lr = 0;
    std::uint16_t Ri = 0;
};

struct RstJPEGMarkerNumberOfLines {
    RstJPEGMarker marker = 0xFFDC;
    std::uint16_t Ld = 0;
    std::uint16_t NL = 0;
};

class RstReadJPEGMarkerFrameHeader : public RstJPEGMarkerFrameHeader {
public:
    bool read(DataInput& in, RstJPEGMarker code);
};

class RstReadJPEGMarkerScanHeader : public RstJPEGMarkerScanHeader {
public:
    bool read(DataInput& in);
};

class RstReadJPEGMarkerComment : public RstJPEGMarkerComment {
public:
    bool read(DataInput& in);
};

class RstReadJPEGMarkerRestartInterval : public RstJPEGMarkerRestartInterval {
public:
    bool read(DataInput& in);
};

// All APPn segments in file order.
class RstReadJPEGMarkerApplicationArray {
public:
    bool read(DataInput& in, RstJPEGMarker code);

    std::vector<RstJPEGMarkerApplication> segments;
};

// The DC/AC tables of the DHT segments read. A later table of the same class and number replaces the
// earlier one as it is read, and tables numbered 4 or more are dropped, so what is kept does not grow
// with the number of segments.
class RstReadJPEGMarkerHuffmanTableArray {
public:
    bool read(DataInput& in);
    // Builds both arrays once from the tables read; nothing when no segment was read.
    void make_huffman_tables();
    RstCountedPtr<RstHuffmanTableArray> dc_tables()
    {
        make_huffman_tables();
        return dc_;
    }
    RstCountedPtr<RstHuffmanTableArray> ac_tables()
    {
        make_huffman_tables();
        return ac_;
    }

    // DHT segments read, empty ones included.
    std::uint32_t segment_count = 0;
    // The latest table of each class (0 DC, 1 AC) and number; no counts where none was read.
    RstJPEGMarkerHuffmanTable::HuffmanTableData latest[2][4];

private:
    RstCountedPtr<RstHuffmanTableArray> dc_;
    RstCountedPtr<RstHuffmanTableArray> ac_;
    RstJPEGMarkerHuffmanTable scratch_; // the segment being read
};

// The tables of the DQT segments read, kept as for DHT: the latest of each number 0..3.
class RstReadJPEGMarkerQuantizationTableArray {
public:
    bool read(DataInput& in);
    // The tables by number, built once; empty when no segment was read. Tables numbered 4 or more are
    // skipped, and reported once as -4.
    RstCountedPtr<RstJPEGQTableArray> tables();

    // DQT segments read.
    std::uint32_t segment_count = 0;
    // The latest table of each number; no entries where none was read.
    RstJPEGMarkerQuantizationTable::QTableData latest[4];
    // A table numbered 4 or more was read.
    bool bad_number = false;

private:
    RstCountedPtr<RstJPEGQTableArray> tables_;
    RstJPEGMarkerQuantizationTable scratch_; // the segment being read
};

// The marker search. status records the last event: 1 (none yet), -11 (no more bytes), -13 (no marker
// where one was required), 13 (bytes that were not markers were skipped).
class RstJPEGMarkerScanner {
public:
    // The marker that must stand at the current position, or 0.
    RstJPEGMarker first_marker(InputStorage& in);
    // The next marker (0xFFC0..0xFFFE) after fill bytes, stuffed zeros and other bytes, or 0.
    RstJPEGMarker next_marker(InputStorage& in);

    RstJPEGMarker marker = 0;
    std::int32_t current_marker = 0;
    std::int32_t status = 1;
};
