// IMS and IMT object lists: a little-endian container describing one page as placed image objects whose
// pixel data lie in a second storage, and its conversion into an RstMRCCanvas.
//
// Layout (every field a 32-bit little-endian word): a 28-byte header record, 96-byte object records
// (kind, sixteen body words, then data offset, CTM a, b, c, d as floats and e, f as signed integers), and
// an 8-byte end record (0xDEADFEED, record count = objects + 1). ".imt" lists place objects by the CTM,
// ".ims" lists by the body's rectangle words; both use the same 96-byte records.
#pragma once
#include <cstdint>
#include <vector>
#include "core/DataStream.h"
#include "core/InputStorage.h"
#include "core/RstHeader.h"
#include "core/RstRead.h"
#include "formats/mrc/RstMRCCanvas.h"

enum RstIMSObjectKind : std::uint32_t {
    RST_IMS_IMAGE = 1,
    RST_IMS_MASK = 2,
    RST_IMS_STENCIL = 3,
    RST_IMS_FILL = 4,
    RST_IMS_THUMBNAIL = 6,
    RST_IMS_BILEVEL = 7,
    RST_IMS_END = 0xDEADFEEDu,
};

enum RstIMSCompression : std::uint32_t {
    RST_IMS_UNCOMPRESSED_1 = 1,
    RST_IMS_UNCOMPRESSED_2 = 2,
    RST_IMS_UNCOMPRESSED_3 = 3,
    RST_IMS_MH = 16,
    RST_IMS_MMR = 17,
    RST_IMS_JPEG = 32,
    RST_IMS_MMR_BYTE_ALIGNED = 999,
};

enum RstIMSColor : std::uint32_t {
    RST_IMS_GRAY_REVERSE_1 = 1,
    RST_IMS_GRAY_1 = 2,
    RST_IMS_GRAY_16 = 16,
    RST_IMS_GRAY_18 = 18,
    RST_IMS_LSTAR_19 = 19,
    RST_IMS_LSTAR_20 = 20,
    RST_IMS_RGB_32 = 32,
    RST_IMS_RGB_33 = 33,
    RST_IMS_ITU_LAB = 35,
    RST_IMS_CIE_LAB = 36,
    RST_IMS_YCBCR_38 = 38,
    RST_IMS_YCBCR_39 = 39,
};

struct RstIMSHeaderRecord {
    std::uint32_t magic = 0;
    std::uint32_t version = 0;
    std::uint32_t page_width = 0;
    std::uint32_t page_height = 0;
    std::uint32_t x_resolution = 0;
    std::uint32_t y_resolution = 0;
    std::uint32_t code = 0;
    static constexpr std::uint32_t magic_ims = 0x736D692Eu;
    static constexpr std::uint32_t magic_imt = 0x746D692Eu;
    static constexpr std::uint32_t version_1 = 0x00010000u;
};

// The 8-byte end record: RST_IMS_END where an object record has its kind, then the record count, which is
// the number of object records + 1. The list keeps it as an object of kind RST_IMS_END with the count in
// word 0.
struct RstIMSEndRecord {
    std::uint32_t kind = RST_IMS_END;
    std::uint32_t count = 0;
};

// One object record as read (the end record too, with its count in word 0).
struct RstIMSObjectRecord {
    // Indices of the body words (byte offsets 4 to 64 of the record).
    enum Word {
        X = 0, Y, PLACED_WIDTH, PLACED_HEIGHT, IMAGE_WIDTH, IMAGE_HEIGHT, ROW_BYTES, COMPRESSION, COLOR,
        COLOR_EXTRA_1, COLOR_EXTRA_2, COLOR_EXTRA_3, FILL_1, FILL_2, FILL_3, DATA_LENGTH, WORD_COUNT,
        // A stencil mask whose COLOR_EXTRA_1 word is 1 paints where its bits are clear (the PDF path's
        // stencils of the other polarity); 0 paints where they are set.
        STENCIL_POLARITY = COLOR_EXTRA_1
    };
    std::uint32_t kind = 0;
    std::uint32_t words[WORD_COUNT] = {};
    std::uint32_t data_offset = 0;
    float a = 1, b = 0, c = 0, d = 1;
    std::int32_t e = 0, f = 0;
    // Derived from the size, compression and colour words.
    RstHeader header;

    std::uint32_t compression() const { return words[COMPRESSION]; }
    std::uint32_t color() const { return words[COLOR]; }
};

// The interface of object-list headers.
class RstIMSHeader {
public:
    virtual ~RstIMSHeader() = default;
};

class RstReadIMSHeaderCore : public RstPrivateHeader, public RstIMSHeader {
public:
    ~RstReadIMSHeaderCore() override = default;
    // 1 good, 13 the header or a record failed its check (read all the same), -12 not an object list, -3
    // no object; a list that ends early keeps the code reported for it (-11 or -3).
    int status() const { return status_; }
    const RstIMSHeaderRecord& record() const { return record_; }
    std::uint32_t magic() const { return record_.magic; }
    std::uint32_t version() const { return record_.version; }
    std::uint32_t page_width() const { return record_.page_width; }
    std::uint32_t page_height() const { return record_.page_height; }
    std::uint32_t x_resolution() const { return record_.x_resolution; }
    std::uint32_t y_resolution() const { return record_.y_resolution; }
    std::uint32_t code() const { return record_.code; }
    // The objects and, last, the end record.
    std::size_t object_count() const { return objects_.size(); }
    const RstIMSObjectRecord& object(std::size_t i) const { return objects_[i]; }

protected:
    explicit RstReadIMSHeaderCore(InputStorage* description) : input_(description, 1) {}
    // Reads and checks the whole list from the storage's position.
    void init();
    // Reads the part of a record that follows the 64-byte body; false stops the list.
    virtual bool set_position_and_ctm(RstIMSObjectRecord& object) = 0;
    // Called before each record after the first; true stops the list.
    virtual bool before_next_object() = 0;
    // True when n bytes can be read from here (the position is left where it was).
    bool can_read(int n);
    DataInput input_;

private:
    // Reads one record: 1 an object was appended, 0 the end record was appended, -1 the list stops.
    int first_object();
    RstIMSHeaderRecord record_;
    std::vector<RstIMSObjectRecord> objects_;
    std::int32_t status_ = RST_OK;
};

class RstReadIMTHeader : public RstReadIMSHeaderCore {
public:
    // Reads the whole list from the storage's position; status() tells the outcome.
    explicit RstReadIMTHeader(InputStorage* description);

protected:
    bool set_position_and_ctm(RstIMSObjectRecord& object) override;
    bool before_next_object() override { return false; }
};

class RstReadIMSToMRCCanvasCore {
public:
    // The canvas of a list whose objects read their data from data (which must outlive the canvas).
    // Refused with -3 "RstReadIMSToMRCCanvasCore::convert_to_canvas()": a list that did not read whole, a
    // page or image side of 0, non-finite or oversized placement, sizes, area or object counts beyond
    // RstMRCLimits, kinds 3 and 4 of an unknown colour, and objects failing their kind's colour and
    // compression rules; -50 for unknown kinds.
    static RstMRCCanvas* convert_to_canvas(InputStorage* data, const RstReadIMTHeader& header);
    // A reader of one object's data, described by header: a window over data from the data offset for the
    // data length, cut at the end of the storage.
    static RstRead* create_object_reader(InputStorage* data, const RstIMSObjectRecord& object, const RstHeader& header);
};

class RstReadIMTToMRCCanvas {
public:
    // The list read from description; null without a report when it is not an object list, null after a
    // report when it is refused; a list read with warnings is returned after warning 13.
    static RstReadIMTHeader* private_header(InputStorage* description);
    // The canvas of the given list (read from description when header is null).
    static RstMRCCanvas* create(InputStorage* description, InputStorage* data, RstReadIMTHeader* header);
};

// The plain-function form of RstReadIMTToMRCCanvas::private_header.
RstReadIMTHeader* RstReadIMTToMRCCanvasPrivateHeader(InputStorage* description);
