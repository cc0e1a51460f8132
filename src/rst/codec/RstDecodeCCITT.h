// Decoders of CCITT Group 3 and Group 4 code into RLE lines (encode type 15): RstDecodeMH (ITU-T T.4
// one-dimensional), RstDecodeMR (T.4 two-dimensional, lines tagged one- or two-dimensional) and
// RstDecodeMMR (T.6).
//
// Each is a process over an upstream that delivers the coded bytes. read() delivers one RLE line of the
// header's height per call, then 0. Damaged data never shorten the image: a line that cannot be decoded
// is delivered with the runs found before the damage and reported as a warning naming the line and the
// pixel ("bad code recoverable by EOL", "unexpected EOL", "unexpected RTC or EOB", "unexpected EOF");
// where the code has EOLs the decoder resynchronises on the next one. Data that end early give empty
// lines with "unexpected EOF" up to the height.
#pragma once

#include <cstdint>

#include "codec/RstCCITTBits.h"
#include "codec/RstCCITTOption.h"
#include "codec/RstCCITTTables.h"
#include "codec/RstHuffmanTable.h"
#include "codec/RstRLELine.h"
#include "core/RstRead.h"

// Line statuses.
enum RstCCITTLineStatus : std::int32_t {
    RST_CCITT_LINE_OK = 1,
    RST_CCITT_LINE_RESYNC = 4,         // bad line or missing EOL, next EOL found
    RST_CCITT_LINE_EOL_RESYNC = 201,   // an EOL inside a line, decoding went on after it
    RST_CCITT_LINE_END_MARKER = 202,   // RTC or EOFB before the height: further lines are empty
    RST_CCITT_LINE_BAD = -4,           // a bad code, or a run or changing element outside the line
    RST_CCITT_LINE_DATA_ENDED = -11,
    RST_CCITT_LINE_EOL = -201,         // an EOL began where a code of the line was expected
};

struct RstCCITTLineResult {
    std::int32_t status;
    std::int32_t position;
};

// A decoded line as its changing elements: black runs [c[2i], c[2i + 1]), ascending, padded with the
// width after count.
struct RstCCITTChanges {
    std::int32_t* c;
    std::int32_t count;
    std::int32_t capacity; // elements before the padding
};

// The run decoders of one-dimensional lines.
class RstDecodeCCITT1DLine {
public:
    explicit RstDecodeCCITT1DLine(int width);
    RstDecodeCCITT1DLine(const RstDecodeCCITT1DLine&) = delete;
    RstDecodeCCITT1DLine& operator=(const RstDecodeCCITT1DLine&) = delete;
    virtual ~RstDecodeCCITT1DLine();
    bool ready() const { return black.ready() && white.ready(); }

    RstCCITTLineResult decode_line(RstBitsGettableCodeBuffer& in, RstCCITTChanges& line);
    // Finds the EOL before a line: 1 when read, 4 when found after a search past other bits (warning
    // reported), -4 when it is missing and no search is allowed, -11 when the data end.
    RstCCITTLineResult get_eol(RstBitsGettableCodeBuffer& in, bool search);
    // Passes over bits up to and including the next EOL, starting after the failing code saved last;
    // 1, or -11 when the data end.
    virtual int search_eol(RstBitsGettableCodeBuffer& in);

    std::uint32_t fail_code = 0;
    RstHuffmanDecoder black;
    RstHuffmanDecoder white;
    std::int32_t width;
    std::int32_t fail_length = 0;

protected:
    int search_plain_eol(RstBitsGettableCodeBuffer& in);

private:
    // Packed copies of the run LUTs (shared by the process), null when not available.
    const std::uint16_t* white_packed_ = nullptr;
    const std::uint16_t* black_packed_ = nullptr;
    // Pairs of terminating codes, white then black and black then white (shared by the process).
    const std::uint16_t* white_black_ = nullptr;
    const std::uint16_t* black_white_ = nullptr;
};

class RstDecodeCCITT1DLineMH : public RstDecodeCCITT1DLine {
public:
    using RstDecodeCCITT1DLine::RstDecodeCCITT1DLine;
};

class RstDecodeCCITT1DLineMR : public RstDecodeCCITT1DLine {
public:
    using RstDecodeCCITT1DLine::RstDecodeCCITT1DLine;
    // Finds the next EOL; the tag bit after it is left unread (-11 when there is none).
    int search_eol(RstBitsGettableCodeBuffer& in) override;
};

class RstDecodeCCITT2DLine {
public:
    explicit RstDecodeCCITT2DLine(int width);
    RstDecodeCCITT2DLine(const RstDecodeCCITT2DLine&) = delete;
    RstDecodeCCITT2DLine& operator=(const RstDecodeCCITT2DLine&) = delete;
    ~RstDecodeCCITT2DLine();
    bool ready() const { return mode.ready() && black.ready() && white.ready(); }
    // reference: changing elements of the line above, padded with at least four copies of the width.
    RstCCITTLineResult decode_line(RstBitsGettableCodeBuffer& in, RstCCITTChanges& line,
                                   const std::int32_t* reference);

    std::int32_t width;
    std::uint32_t fail_code = 0;
    std::int32_t fail_length = 0;
    RstHuffmanDecoder mode;
    RstHuffmanDecoder black;
    RstHuffmanDecoder white;

private:
    const std::uint16_t* white_packed_ = nullptr;
    const std::uint16_t* black_packed_ = nullptr;
    const std::uint16_t* white_black_ = nullptr;
    const std::uint16_t* black_white_ = nullptr;
};

class RstDecodeCCITTBWToRLE : public RstProcess, public RstPackedRunSource {
public:
    void header(RstHeader& out) override;
    int read(unsigned char* line) override = 0;
    void reset() override;
    int row_bytes() override { return rle_bytes_; }
    bool initiate() override;
    // read and read_packed may be mixed: both decode the next line.
    bool switch_to_packed() override { return width_ > 0; }
    // The next line as packed pixels ((width + 7) / 8 bytes, 1 = black, every byte written) instead of
    // runs: the same decoding, statuses and warnings as read(), and the pixels RstDecodeRLE makes of
    // read()'s runs. 0 after the height.
    int read_packed(unsigned char* line) override;

protected:
    RstDecodeCCITTBWToRLE(RstRead* upstream, const RstHeader& h);
    // Writes the line to the caller's buffer as runs and the end mark; the bytes written.
    int deliver(const RstCCITTChanges& line, unsigned char* out) const;
    int deliver_empty(unsigned char* out) const;
    // Reports a damaged line (nothing for status 1) with the prefix; -11 becomes 4 at pixel 0.
    void report_line_error(const char* prefix);
    void report_line_error(const char* prefix, std::int32_t line_number);
    // Reports warning 4 at the end of the previous line, whose EOL was missing.
    void report_missing_eol(const char* prefix);
    RstCCITTChanges current() { return RstCCITTChanges{line_.get(), 0, change_capacity_}; }
    // After a damaged line (status_ set from its decoding): passes over the bits up to the next EOL and
    // turns the status into its resynchronised form; reports and takes -11 when the data end first, and
    // takes status 202 when end_marker_follows() (called after the EOL) finds the end marker.
    template <class EndMarkerFollows>
    void resync_on_eol(RstDecodeCCITT1DLine& decoder, const char* prefix, EndMarkerFollows&& end_marker_follows);
    // True when the next bits are n EOL codes (consumed).
    bool eols_follow(int n);

    std::int32_t lines_read_ = 0;
    std::int32_t height_;
    RstBitsGettableCodeBuffer bits_;
    std::int32_t status_ = RST_CCITT_LINE_OK;
    std::int32_t position_ = 0;
    std::int32_t rle_bytes_;
    std::int32_t width_;
    std::int32_t change_capacity_;
    RstArrayPtr<std::int32_t> line_;
    // deliver() writes packed pixels rather than runs (inside read_packed()).
    bool packed_ = false;
};

class RstDecodeCCITT2D : public RstDecodeCCITTBWToRLE {
public:
    bool initiate() override;
    void reset() override;

protected:
    using RstDecodeCCITTBWToRLE::RstDecodeCCITTBWToRLE;
    // The line just decoded becomes the reference line.
    void take_as_reference(const RstCCITTChanges& line);
    void clear_reference();

    RstArrayPtr<std::int32_t> reference_;
};

class RstDecodeMH : public RstDecodeCCITTBWToRLE {
public:
    // -2 for a null upstream, -3 when its encode type is not MH ("RstDecodeMH::create()").
    static RstRead* create(RstRead* upstream, const RstMHOption* option = nullptr);
    int read(unsigned char* line) override;
    bool initiate() override;
    // reset() for new data behind the same upstream (the next strip of a page): the EOL option is the
    // one given at creation again, whatever the data before it showed.
    void restart();

    RstMHOption option;
    RstDecodeCCITT1DLineMH line_decoder;

private:
    RstDecodeMH(RstRead* upstream, const RstHeader& h, const RstMHOption* option);
    std::int32_t given_eol_;
};

class RstDecodeMR : public RstDecodeCCITT2D {
public:
    // -2 for a null upstream, -3 when its encode type is not MR ("RstDecodeMR::create()").
    static RstRead* create(RstRead* upstream, const RstMROption* option = nullptr);
    int read(unsigned char* line) override;
    bool initiate() override;

    RstMROption option;
    RstDecodeCCITT1DLineMR line_decoder;
    RstDecodeCCITT2DLine line_decoder_2d;

private:
    RstDecodeMR(RstRead* upstream, const RstHeader& h, const RstMROption* option);
    // With the tag bit of the EOL just found unread: true (consumed) when end_marker's test finds RTC.
    bool rtc_follows();
};

class RstDecodeMMR : public RstDecodeCCITT2D {
public:
    // -2 for a null upstream, -3 when its encode type is not MMR ("RstDecodeMMR::create()").
    static RstRead* create(RstRead* upstream, const RstMMROption* option = nullptr);
    int read(unsigned char* line) override;
    bool initiate() override;

    RstMMROption option;
    RstDecodeCCITT2DLine line_decoder_2d;

private:
    RstDecodeMMR(RstRead* upstream, const RstHeader& h, const RstMMROption* option);
};
