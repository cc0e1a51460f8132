// What befalls the data of a progressive image, and the rows each finding reaches. A progressive image is decoded
// whole before its first line leaves, so what befalls its data is marked on every MCU row it may reach, and each
// line reports the weightiest mark of its row (JpcRowMark). JpcScanDamage holds the rules within one scan,
// JpcImageDamage those between scans and at the image's end; JpcProgression and JpcSegmentTrace are what the image's
// rules look at. Internal to the codec.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/JpcDecoderState.h"

// Looks through bytes passed over between the scans for what could have been a segment the later scans need whose
// marker was damaged: its FF lost (the code of a table or restart-interval segment left) or its code lost to a
// stuffed 00 after the FF, followed by a length and by bytes that form the segment the code names, all before the
// marker that ends the bytes passed:
// - a Huffman table segment (C4): tables of a class (0, 1) and an identifier (0 to 3), each with 16 code counts that
//   its class may hold (16 codes at most for DC, 256 for AC) and the values they count, filling the length exactly;
// - a quantisation table segment (DB): tables of a precision (0, 8-bit values; 1, 16-bit) and an identifier (0 to
//   3), of 65 or 129 bytes, filling the length exactly;
// - a restart-interval segment (DD): length 4;
// - after a stuffed 00, any of the three.
// It is shown the bytes as the stream holds them (a data byte FF with its stuffed 00), in runs of any size. Most codes
// show at a glance at the few bytes after them that they begin nothing (sixteen codes at a time with SSE2); a
// candidate is followed table by table as its bytes come, keeping only where its next table starts, so that each
// byte costs the same however the bytes run. More candidates at once than it follows are taken for a segment found
// (such bytes are no junk a coder or a line leaves).
class JpcSegmentTrace {
public:
    // Bytes passed over.
    void bytes(const std::uint8_t* p, std::size_t n);
    // A marker ends the bytes passed over.
    void marker();
    bool found() const { return found_; }

private:
    // A candidate segment followed through the bytes it gives.
    struct Walk {
        std::int64_t at;   // where its next table starts; at its end once its tables filled it
        std::int64_t end;  // where it ends
        std::uint8_t code; // C4, DB or DD
    };
    // A run of bytes passed, from position `pos` to `end`, at `p`; the kTail bytes before it stand before `p`.
    struct Run {
        const std::uint8_t* p;
        std::int64_t pos, end;
        int at(std::int64_t x) const { return p[x - pos]; }
    };
    void look_through(Run r);
    void look(const std::uint8_t* q, Run r);
    void keep(const Walk& walk, Run r);
    bool follow(Walk& w, Run r);

    static constexpr int kTail = 32;  // bytes kept from one run for the next: a table's head and a code's length
    static constexpr int kRun = 4096; // bytes looked at a time
    static constexpr int kWalks = 64; // candidates followed at once

    std::int64_t pos_ = 0;     // bytes passed since the last marker, before the run being looked at
    std::int64_t scanned_ = 0; // codes before this position were looked at
    std::uint8_t buf_[kTail + kRun] = {}; // the last kTail bytes passed before the run, then the run
    Walk walks_[kWalks];
    int walk_count_ = 0;
    bool found_ = false;
};

// The bit position the scans so far brought each coefficient of each component to. A scan finds its coefficients
// where the progression left them, or the progression breaks: a first scan finds coefficients no scan brought (or
// brought to their last bit), a refinement scan those brought to the bit above the one it refines (Al; the blocks
// are decoded by Al alone, so another Ah but 0 changes nothing).
class JpcProgression {
public:
    JpcProgression();
    // Records the bit position the scan of `d`'s header brings its coefficients to. True where the scan finds
    // coefficients brought to another bit: they are scaled or refined from bits they do not have, in every block.
    // A refinement of coefficients no scan brought is no such damage on its own (their values are what the data
    // set, a first scan's band read past its end included, and a zero is refined as the coder refined it); it leaves
    // the progression incomplete.
    bool record(const JpcDecoderState& d);
    // Every coefficient of the `components` components was brought to its last bit, by scans that each found it
    // where it refines.
    bool complete(int components) const;

private:
    std::int8_t at_[4][64]; // -1 before any scan
    bool broken_ = false;
};

// The rows of a progressive image and what befell their data, with the rules between scans and at the image's end.
class JpcImageDamage {
public:
    // Over the decoder's row marks, all whole.
    explicit JpcImageDamage(JpcDecoderState& d);

    // Marks MCU rows `first` to `last` (within the image) with what befell their data, unless a weightier mark
    // stands. Once every row is lost, marking costs nothing more.
    void mark_rows(int first, int last, JpcRowMark mark);
    void mark_every_row(JpcRowMark mark);
    int rows() const { return rows_; }

    // A scan starts, with the header the decoder holds: its progression is recorded, and a scan that finds its
    // coefficients brought to another bit loses every row.
    void scan_started();
    // A scan ended: `whole`, it met no damage and its data ended as a coder ends them.
    void scan_ended(bool whole);

    // Sees the bytes passed over between scans.
    JpcSegmentTrace& trace() { return trace_; }
    // Bytes passed over between scans (left over after a scan's data, or before a marker). Padding or junk after
    // whole data keeps every row; they are judged at the image's end, by what the bytes and the later scans show.
    void bytes_passed();
    // A marker that cannot stand between scans (a frame, SOI, a reserved code): what stood there, a table or a
    // restart interval the later scans need, is unknown, and so is what it reaches: every row is lost.
    void misplaced_marker();
    // A restart marker between scans: damage that leaves no trace but in the progression (see ended).
    void stray_restart_marker();

    // The data end before the image does: every row misses the scans that did not come. JPC_OK.
    int data_ended();
    // The image's end, after a scan whose data stopped before its last block (`scan_cut`: the image ended early) or
    // ran to their end. JPC_OK.
    int ended(bool scan_cut);

private:
    // Damage was met: where the progression is incomplete, a scan may have been lost with it (see ended).
    void damage_met() { damage_seen_ = true; }

    JpcDecoderState& d_;
    std::uint8_t* marks_;
    int rows_;
    bool all_rows_lost_ = false;
    bool damage_seen_ = false;
    JpcProgression progression_;
    JpcSegmentTrace trace_;
    bool last_scan_whole_ = false;
    bool passed_ = false;   // bytes were passed over between scans
    bool doubtful_ = false; // ... where the scan before them, or one after them, was not whole
};

// What befalls one scan's data, interval by interval, and the rows each finding reaches. A loss may have begun
// anywhere after the last restart marker found in place (the one due, with its number), so it is marked from the
// first row of the interval after it.
class JpcScanDamage {
public:
    explicit JpcScanDamage(JpcImageDamage& image) : image_(image) {}

    // The data of an interval stopped at a block of MCU row `row` (they ended, or met a marker or an invalid code):
    // lost from the first row the damage may reach. The rest of the interval is not decoded.
    void interval_stopped(int row);
    // The restart after an interval whose last block is of MCU row `row`; the next interval begins on `next_row`.
    void interval_ended(const JpcRestart& r, int row, int next_row);
    // The data end where a restart marker is due, after an interval whose last block is of `row`: the stream was
    // cut, and every row from the next interval's on misses its data.
    void data_ended(int row, int next_row);
    // The scan's last interval ended: `lost` (its data stopped, or an unconfirmed run whose data do not end where the
    // scan's end belongs), or whole; `odd_end`: its data do not end as a coder ends them.
    void last_interval_ended(bool lost, bool odd_end);
    // The data of a scan without restart intervals stopped before its last block: with nothing to resume at, every
    // row misses the rest.
    void scan_stopped();
    // At the scan's end: true when the scan met no damage.
    bool finish();

private:
    enum class End {
        whole,           // the restart marker due found in place right after the data
        odd,             // so found, after data that do not end as a coder ends them (padding, no EOB run open)
        extra_bytes,     // so found, after bytes that follow data ending as a coder ends them
        left_over,       // so found, after bytes that follow data ending otherwise
        marker_replaced, // an EOI, a DNL or a restart marker of another number read in the place of the one due
        lost,
    };
    void note(End e);

    JpcImageDamage& image_;
    int doubt_row_ = 0;     // the first MCU row of the interval after the last restart marker found in place
    int places_ = 0;        // places of damage (see note)
    int extra_bytes_ = 0;   // intervals with extra bytes after data that end as a coder ends them
    bool in_place_ = false; // the last interval was in a place of damage
    bool damaged_ = false;
};
