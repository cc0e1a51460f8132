/*
 * Reads the three descriptor blocks of an Edmics MMR file and builds bilevel readers from the
 * image size in the last one. The header constructor runs the blocks in file order, each starting
 * where the one before ended, and goes on only while the status is good. All three share
 * read_block, which checks identity before content, and Fields, which lets a whole block be read
 * as one chain of calls with a single check at the end.
 */
#include "formats/RstReadEdmicsMMR.h"

#include <new>

#include "core/RstStatus.h"
#include "formats/RstReadBilevelCode.h"

namespace {

// Reads the fields of a block in order and remembers whether every one came whole.
class Fields {
public:
    explicit Fields(DataInput& in) : in_(in) {}

    Fields& operator()(std::int16_t& v) { return got(in_.read16(&v)); }
    Fields& operator()(std::uint16_t& v) { return got(in_.read16(&v)); }
    Fields& operator()(std::int32_t& v) { return got(in_.read32(&v)); }
    Fields& operator()(std::uint32_t& v) { return got(in_.read32(&v)); }
    template <std::size_t N>
    Fields& operator()(unsigned char (&bytes)[N])
    {
        return got(in_.read(bytes, static_cast<int>(N)) == static_cast<int>(N));
    }
    template <std::size_t N>
    Fields& operator()(std::uint16_t (&words)[N])
    {
        // Words go through the single-value overloads one by one, so that each gets the stream's
        // byte order; byte arrays are read in one piece.
        for (auto& w : words)
            (*this)(w);
        return *this;
    }
    template <std::size_t N>
    Fields& operator()(std::uint32_t (&words)[N])
    {
        for (auto& w : words)
            (*this)(w);
        return *this;
    }
    Fields& operator()(unsigned char& b) { return got(in_.read(&b, 1) == 1); }

    bool whole() const { return whole_; }

private:
    Fields& got(bool whole)
    {
        // One short read makes the result false for good. The chain still runs to its end, so
        // fields after a failure have been attempted but must not be relied on.
        whole_ = whole_ && whole;
        return *this;
    }

    DataInput& in_;
    bool whole_ = true;
};

// Reads the identifier and version of block b, then (when they are its own) the rest with read_rest; the
// block's status.
template <class Block, class Rest>
int read_block(DataInput& in, Block& b, Rest read_rest)
{
    Fields f(in);
    // A block too short for its identifier and version is an I/O failure, not a foreign format,
    // since there is nothing to compare yet.
    if (!f(b.identifier)(b.version).whole())
        return b.status = RST_IO;
    if (b.identifier != Block::IDENTIFIER || b.version != 1)
        return b.status = RST_NOT_THIS_FORMAT;
    read_rest(f);
    return b.status = f.whole() ? RST_OK : RST_IO;
}

} // namespace

int RstReadEdmicsMMRFileDesc::read(DataInput& in)
{
    // The order of the chain is the file layout. It adds up to the block's size: 4 + 40 + 2 + 2 +
    // 4 + 80 = 132 bytes. A field left out or swapped would shift everything after it, including
    // the next block.
    return read_block(in, *this, [this](Fields& f) { f(words_4)(word_44)(word_46)(length)(words_52); });
}

int RstReadEdmicsMMRDocDesc::read(DataInput& in)
{
    return read_block(in, *this, [this](Fields& f) {
        f(bytes_4)(bytes_28)(bytes_48)(bytes_128)(bytes_132)(bytes_136)(bytes_140)(bytes_152)(word_168)(bytes_170)(
            bytes_178)(bytes_186)(bytes_210)(word_466)(length)(word_472);
    });
}

int RstReadEdmicsMMRImageDesc::read(DataInput& in)
{
    return read_block(in, *this, [this](Fields& f) {
        // Height comes before width in the file, at bytes 124 and 128.
        f(word_4)(dots_per_inch)(dots_per_centimetre)(word_10)(byte_12)(byte_13)(bytes_14)(word_30)(bytes_32)(length)(
            word_116)(word_120)(height)(width);
    });
}

RstReadEdmicsMMRHeader::RstReadEdmicsMMRHeader(InputStorage* storage)
{
    DataInput in(storage, 0);
    // The blocks' own status members start at 1, so file_desc.status tells the cases below apart
    // only because this block is read first.
    status = file_desc.read(in);
    if (status == RST_OK)
        status = doc_desc.read(in);
    if (status == RST_OK)
        status = image_desc.read(in);
    // Past the first block the file is one of this format: a block out of place is damage.
    if (status == RST_NOT_THIS_FORMAT && file_desc.status == RST_OK)
        status = RST_UNSUPPORTED_INPUT;
    else if (status == RST_OK && (image_desc.width <= 0 || image_desc.width > kMaxWidth || image_desc.height <= 0))
        status = RST_UNSUPPORTED_INPUT;
}

RstHeader RstReadEdmicsMMRHeader::rst_header() const
{
    return rst_bilevel_header(image_desc.width, image_desc.height, RST_ENCODE_MMR);
}

int RstReadEdmicsMMRHeader::resolution() const
{
    if (image_desc.dots_per_inch != 0)
        return image_desc.dots_per_inch;
    // For 118 dots per centimetre: 11800 / 39.37 is about 299.7, and adding 0.5 before the cut to
    // int gives 300.
    return static_cast<int>(image_desc.dots_per_centimetre * 100 / INCHES_PER_METRE + 0.5);
}

RstReadEdmicsMMRHeader* RstReadEdmicsMMR::private_header(InputStorage* storage)
{
    return rst_bilevel_private_header<RstReadEdmicsMMRHeader>(
        storage, "RstReadEdmicsMMR", [](InputStorage* s) { return new (std::nothrow) RstReadEdmicsMMRHeader(s); });
}

RstRead* RstReadEdmicsMMR::create(InputStorage* storage, RstReadEdmicsMMRHeader* header)
{
    return rst_create_bilevel_rows(storage, header, "RstReadEdmicsMMR::create()", private_header,
                                   RstReadEdmicsMMRAndConvertToRLE::create);
}

RstRead* RstReadEdmicsMMRAndConvertToRLE::create(InputStorage* storage, RstReadEdmicsMMRHeader* header)
{
    const RstHeader h = header ? header->rst_header() : RstHeader();
    // Without a header the default one above goes unused and a null pointer is passed instead. The
    // true asks for the bits of every byte to be reversed.
    return rst_read_bilevel_rle(storage, header ? &h : nullptr, true, "RstReadEdmicsMMRAndConvertToRLE::create()");
}
