// Line encoders of CCITT Group 3 and Group 4 code: MH (ITU-T T.4 one-dimensional), MR (T.4
// two-dimensional with a K factor) and MMR (T.6).
//
// A line encoder takes one RLE line at a time from its owner's next_line() and appends the line's code
// to a caller's buffer of capacity() bytes, carrying the bits of an unfinished byte to the next line.
// The capacity holds the worst case of one line with the carried bits, fill, EOL and the end marker, so
// a put can only fail on a defect; a failed put is reported (status 0) and the line delivers nothing.
// After the last line of the height the end marker (when asked) and the last bits have been stored and
// the encoder delivers nothing more until reset().
//
// Runs of an RLE line handed to an encoder are taken as they are meant even when they are not quite
// well formed: runs that touch or overlap are joined, and pixels outside the line are dropped.
#pragma once

#include <cstdint>

#include "codec/RstCCITTBits.h"
#include "codec/RstCCITTOption.h"
#include "codec/RstCCITTTables.h"
#include "core/RstPtr.h"

// Codes runs of one colour.
class RstCCITTRunCoder {
public:
    // The white or the black table.
    explicit RstCCITTRunCoder(bool black);
    RstCCITTRunCoder(const RstCCITTRunCoder&) = delete;
    RstCCITTRunCoder& operator=(const RstCCITTRunCoder&) = delete;
    ~RstCCITTRunCoder();
    bool ready() const { return static_cast<bool>(table); }
    // Make-up codes for 2560 as often as needed, one make-up code for the rest when 64 or more, then the
    // terminating code.
    bool put_run(RstBitsPuttableEncodeBuffer& out, std::int32_t run) const
    {
        while (run >= 2560) {
            out.put(code_2560_.code, code_2560_.length);
            run -= 2560;
        }
        if (run >= 64) {
            const RstHuffmanEntry& e = entries_[static_cast<std::size_t>(table->index_of(run & ~63))];
            out.put(static_cast<std::uint32_t>(e.code), e.length);
            run &= 63;
        }
        const RstHuffmanEntry& t = entries_[static_cast<std::size_t>(table->index_of(run))];
        return out.put(static_cast<std::uint32_t>(t.code), t.length);
    }

    RstCountedPtr<RstHuffmanTable> table;
    std::int32_t index_2560 = 0;

private:
    const RstHuffmanEntry* entries_ = nullptr;
    RstHuffmanEntry code_2560_{0, 0, 0};
};

// One-dimensional coding of a line given as its changing elements.
class RstEncodeCCITT1DLineCore {
public:
    explicit RstEncodeCCITT1DLineCore(int width);
    virtual ~RstEncodeCCITT1DLineCore() = default;
    virtual bool write_eol(RstBitsPuttableEncodeBuffer& out) const = 0;
    bool ready() const { return white.ready() && black.ready(); }
    // changes: ascending changing elements (pairs of black run start and end + 1); count even.
    bool encode(RstBitsPuttableEncodeBuffer& out, const std::int32_t* changes, int count) const;
    // RTC: six EOL of this coding.
    bool put_rtc(RstBitsPuttableEncodeBuffer& out) const;

    std::int32_t width;
    RstCCITTRunCoder white;
    RstCCITTRunCoder black;
};

class RstEncodeCCITT1DLineCoreMH : public RstEncodeCCITT1DLineCore {
public:
    using RstEncodeCCITT1DLineCore::RstEncodeCCITT1DLineCore;
    // 000000000001
    bool write_eol(RstBitsPuttableEncodeBuffer& out) const override { return out.put(1, 12); }
};

class RstEncodeCCITT1DLineCoreMR : public RstEncodeCCITT1DLineCore {
public:
    using RstEncodeCCITT1DLineCore::RstEncodeCCITT1DLineCore;
    // EOL followed by the tag bit 1 (one-dimensional line).
    bool write_eol(RstBitsPuttableEncodeBuffer& out) const override { return out.put(3, 13); }
};

// Two-dimensional coding (T.4 4.2, T.6) of a coding line against a reference line, both as changing
// elements followed by at least four copies of the width.
class RstEncodeCCITT2DLine {
public:
    // -1 "RstEncodeCCITT2DLine::RstEncodeCCITT2DLine()" when a table is not available.
    explicit RstEncodeCCITT2DLine(int width);
    RstEncodeCCITT2DLine(const RstEncodeCCITT2DLine&) = delete;
    RstEncodeCCITT2DLine& operator=(const RstEncodeCCITT2DLine&) = delete;
    ~RstEncodeCCITT2DLine();
    bool ready() const { return static_cast<bool>(mode_table) && white.ready() && black.ready(); }
    bool encode(RstBitsPuttableEncodeBuffer& out, const std::int32_t* line, const std::int32_t* reference) const;

    std::int32_t pass_index = 0;
    std::int32_t horizontal_index = 0;
    std::int32_t width;
    RstCCITTRunCoder black;
    RstCCITTRunCoder white;
    RstCountedPtr<RstHuffmanTable> mode_table;

private:
    RstHuffmanEntry vertical_[7]{};
    RstHuffmanEntry pass_{0, 0, 0};
    RstHuffmanEntry horizontal_{0, 0, 0};
};

// The base of the line encoders.
class RstEncodeRLEToCCITTBW {
public:
    RstEncodeRLEToCCITTBW(int width, int height);
    RstEncodeRLEToCCITTBW(const RstEncodeRLEToCCITTBW&) = delete;
    RstEncodeRLEToCCITTBW& operator=(const RstEncodeRLEToCCITTBW&) = delete;

    // Codes the next line into out (capacity() bytes); the bytes stored. 0 when every line is done or
    // the line failed (reported), -1 when next_line() delivered no line (nothing stored, the line not
    // counted).
    virtual int encode_line(unsigned char* out) = 0;
    // Writes the end marker when asked, stores the last bits and marks every line done; the bytes stored.
    virtual int finish(unsigned char* out) = 0;
    virtual ~RstEncodeRLEToCCITTBW();
    // Counts n more lines as done, at most up to the height.
    virtual void advance(int n);
    // Back to the first line: lines done and carried bits to 0.
    virtual void reset();
    // Allocates the line buffers and sets the capacity; -1 "RstEncodeRLEToCCITTBW::init()" on failure.
    virtual bool init();
    // Fills runs (the RLE line size of the width) with the next line; the bytes of the line, 0 or less
    // when there is none.
    virtual int next_line(std::int32_t* runs) = 0;

    int capacity() const { return capacity_; }
    int lines_done() const { return lines_done_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // True once the end of the code (end marker and last bits) has been stored.
    bool complete() const { return complete_; }
    // True when the last encode_line or finish failed to put its code.
    bool failed() const { return failed_; }
    // Makes the line buffer hold at least n bytes (an upstream whose lines are longer than the RLE
    // line size of the width); call before init().
    void reserve_line_bytes(int n) { reserved_line_bytes_ = n; }
    // The worst-case bytes of one coded line of the width with carried bits, fill, EOL and end marker.
    static std::int64_t worst_case_bytes(std::int64_t width);

protected:
    // Puts the end marker when the options ask for one.
    virtual void put_end_marker(RstBitsPuttableEncodeBuffer& bits) const = 0;
    // The frame of encode_line(): fetches the next line, lets put_line(bits) put its code and ends the
    // line with end_line(); what encode_line() returns.
    template <class PutLine>
    int code_next_line(unsigned char* out, const char* where, PutLine&& put_line)
    {
        if (lines_done_ >= height_ || complete_)
            return 0;
        if (!fetch_line())
            return -1;
        ++lines_done_;
        RstEncodeBuffer window(out, capacity_);
        RstBitsPuttableEncodeBuffer bits(window, pending_byte_, pending_count_);
        put_line(bits);
        return end_line(bits, where);
    }
    // After the last line of the height: the end marker and every bit, and the code is complete; before
    // it: the whole bytes, the rest carried to the next line. The bytes stored, 0 when the code could not
    // be put (reported as where).
    int end_line(RstBitsPuttableEncodeBuffer& bits, const char* where);
    // What finish() does, its failure reported as where.
    int end_code(unsigned char* out, const char* where);
    // Fetches the next line into changes_; false when next_line() had none.
    bool fetch_line();
    int rle_bytes() const { return rle_bytes_; }

    RstArrayPtr<std::int32_t> line_;
    std::int32_t capacity_ = 0;
    std::uint8_t pending_byte_ = 0;
    std::int32_t pending_count_ = 0;
    std::int32_t lines_done_ = 0;
    std::int32_t width_;
    std::int32_t height_;
    bool complete_ = false;
    bool failed_ = false;
    // The changing elements of the line fetched last, padded with the width.
    RstArrayPtr<std::int32_t> changes_;
    std::int32_t change_count_ = 0;
    std::int32_t rle_bytes_ = 0;
    std::int32_t reserved_line_bytes_ = 0;
};

class RstEncodeMMRAndMRLineBase : public RstEncodeRLEToCCITTBW {
public:
    using RstEncodeRLEToCCITTBW::RstEncodeRLEToCCITTBW;
    // The base init, then the reference line (empty); -1 "RstEncodeCCITT2D::init()" on failure.
    bool init() override;

protected:
    // The line just coded becomes the reference line.
    void swap_reference();
    void clear_reference();

    // Changing elements of the reference line, padded with the width.
    RstArrayPtr<std::int32_t> reference_;
};

class RstEncodeMHLine : public RstEncodeRLEToCCITTBW {
public:
    RstEncodeMHLine(int width, int height, const RstMHOption* option);
    int encode_line(unsigned char* out) override;
    int finish(unsigned char* out) override;
    bool init() override;

    RstEncodeCCITT1DLineCoreMH core;
    RstMHOption option;

protected:
    void put_end_marker(RstBitsPuttableEncodeBuffer& bits) const override;
};

class RstEncodeMRLine : public RstEncodeMMRAndMRLineBase {
public:
    RstEncodeMRLine(int width, int height, const RstMROption* option);
    int encode_line(unsigned char* out) override;
    int finish(unsigned char* out) override;
    void reset() override;
    bool init() override;

    std::int32_t k_left = 0;
    RstEncodeCCITT1DLineCoreMR core;
    RstEncodeCCITT2DLine core_2d;
    RstMROption option;

protected:
    void put_end_marker(RstBitsPuttableEncodeBuffer& bits) const override;
};

class RstEncodeMMRLine : public RstEncodeMMRAndMRLineBase {
public:
    RstEncodeMMRLine(int width, int height, const RstMMROption* option);
    int encode_line(unsigned char* out) override;
    int finish(unsigned char* out) override;
    void reset() override;
    bool init() override;

    RstEncodeCCITT2DLine core_2d;
    RstMMROption option;

protected:
    void put_end_marker(RstBitsPuttableEncodeBuffer& bits) const override;
};
