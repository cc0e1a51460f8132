/*
 * Packs raw image lines as PackBits codes and writes them to an output storage. create() checks
 * output and header, initiate() sizes one work buffer for the worst case, and write() encodes each
 * line from the start of that buffer and hands its codes over in one call. The encoder walks the
 * line once, holding back literal bytes until a run, a count of 128 or the line's end flushes
 * them.
 */
#include "codec/RstPackBits.h"

#include <cstring>
#include <limits>
#include <new>

#include "core/RstRoot.h"

int rst_packbits_max_size(int n)
{
    // The worst case mixes runs of two with single literals: a a b becomes FF a 00 b, 4 bytes for
    // 3, hence the factor 4/3.
    double size = static_cast<double>(static_cast<unsigned>(n)) * 1.3333333333333333 + 0.5;
    size = static_cast<double>(static_cast<std::int64_t>(size)) + 1;
    if (size > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return static_cast<int>(size);
}

namespace {

void put_literal(RstEncodeBuffer& out, const unsigned char* bytes, unsigned count)
{
    // With room for the header and all bytes one copy does; otherwise put() takes them singly.
    // count must be 1 to 128, since count - 1 is the header byte.
    if (std::int64_t{out.capacity} - out.length >= std::int64_t{count} + 1) {
        out.data[out.length] = static_cast<unsigned char>(count - 1);
        std::memcpy(out.data + out.length + 1, bytes, count);
        out.length += static_cast<std::int32_t>(count) + 1;
        return;
    }
    out.put(static_cast<unsigned char>(count - 1));
    for (unsigned i = 0; i < count; ++i)
        out.put(bytes[i]);
}

} // namespace

unsigned rst_packbits_encode(RstEncodeBuffer& out, const unsigned char* line, unsigned n)
{
    unsigned literal = 0; // pending literal bytes, ending just before i
    unsigned i = 0;
    while (i < n) {
        const unsigned char b = line[i];
        // 128 is the longest run one header can express, so 300 equal bytes become runs of 128,
        // 128 and 44.
        const unsigned limit = n - i < 128 ? n - i : 128;
        unsigned j = 1;
        // j starts at 1, so one step of eight needs 9 bytes; the same test keeps line[i + 1]
        // inside the line.
        if (limit >= 9 && line[i + 1] == b) {
            // Long runs (white paper) are compared eight bytes at a time.
            const std::uint64_t pattern = 0x0101010101010101ull * b;
            while (j + 8 <= limit) {
                std::uint64_t w;
                std::memcpy(&w, line + i + j, sizeof w);
                if (w != pattern)
                    break;
                j += 8;
            }
        }
        while (j < limit && line[i + j] == b)
            ++j;
        if (j == 1) {
            ++literal;
            ++i;
            if (literal == 128 || i == n) {
                put_literal(out, line + i - literal, literal);
                literal = 0;
            }
            continue;
        }
        // Pending literals precede the run in the line, so their code must go out first.
        if (literal > 0) {
            put_literal(out, line + i - literal, literal);
            literal = 0;
        }
        // j is 2 to 128 here, giving 0xFF down to 0x81; 20 copies give -19, stored as 0xED.
        out.put(static_cast<unsigned char>(1 - static_cast<int>(j)));
        out.put(b);
        i += j;
    }
    return static_cast<unsigned>(out.length);
}

RstPushWrite* RstPushWritePackBits::create(OutputStorage* out, const RstHeader& header, int bit_reverse)
{
    if (!out || out->closed()) {
        rst_report(RST_INVALID_ARGUMENT, "RstPushWritePackBits::create()");
        return nullptr;
    }
    // The work buffer of a line must fit an int.
    if (header.encode_type != RST_ENCODE_RAW || header.line_bytes() < 0 ||
        header.line_bytes() > std::numeric_limits<int>::max() / 4 * 3 - 2) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstPushWritePackBits::create()");
        return nullptr;
    }
    RstEndPtr<RstPushWritePackBits> made(new (std::nothrow) RstPushWritePackBits(out, header, bit_reverse));
    return rst_create_end(made);
}

RstPushWritePackBits::RstPushWritePackBits(OutputStorage* out, const RstHeader& header, int bit_reverse)
    : RstPushWrite(header, out, bit_reverse, 0),
      row_bytes_(static_cast<std::uint32_t>(header.line_bytes())),
      lines_remaining_(static_cast<std::uint32_t>(header.height))
{
}

void RstPushWritePackBits::header(RstHeader& out)
{
    RstPushWrite::header(out);
    out.encode_type = RST_ENCODE_PACKBITS;
}

bool RstPushWritePackBits::initiate()
{
    if (!RstPushWrite::initiate())
        return false;
    capacity_ = rst_packbits_max_size(static_cast<int>(row_bytes_));
    work_.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(capacity_)]);
    if (!work_) {
        capacity_ = 0;
        rst_report(RST_NO_MEMORY, "RstPushWritePackBits::initiate()");
        return false;
    }
    return true;
}

int RstPushWritePackBits::write(const unsigned char* line)
{
    if (lines_remaining_ == 0)
        return 0;
    // Counted before encoding, so a line whose output fails still uses up one of the height.
    --lines_remaining_;
    RstEncodeBuffer buffer(work_.get(), capacity_);
    const unsigned n = rst_packbits_encode(buffer, line, row_bytes_);
    if (n == 0)
        return 0;
    if (output()->write(work_.get(), static_cast<int>(n)) < static_cast<int>(n)) {
        rst_report(RST_IO, "RstPushWritePackBits::write() - cannot write data.");
        return 0;
    }
    return static_cast<int>(row_bytes_);
}
