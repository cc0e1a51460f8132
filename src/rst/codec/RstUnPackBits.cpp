#include "codec/RstUnPackBits.h"

#include <cstring>
#include <new>

int RstUnPackBitsState::decode(RstCodeBuffer& in, unsigned char* out, unsigned n, unsigned& produced)
{
    produced = 0;
    while (produced < n) {
        if (position < count) {
            // The rest of a group that an earlier line end or block end cut.
            unsigned take = static_cast<unsigned>(count - position);
            if (take > n - produced)
                take = n - produced;
            std::memcpy(out + produced, group + position, take);
            position += static_cast<std::int32_t>(take);
            produced += take;
            continue;
        }
        if (ended)
            return -4;
        const int c = in.get();
        if (c < 0) {
            ended = true;
            return -4;
        }
        if (c == 0x80)
            continue;
        const unsigned room = n - produced;
        position = 0;
        count = 0;
        if (c < 0x80) {
            const int want = c + 1;
            // A literal wholly inside both the code block and the line goes straight across.
            if (static_cast<unsigned>(want) <= room && in.size - in.position >= want) {
                std::memcpy(out + produced, in.data + in.position, static_cast<std::size_t>(want));
                in.position += want;
                produced += static_cast<unsigned>(want);
                continue;
            }
            int k = 0;
            while (k < want) {
                if (in.position < in.size) {
                    int take = in.size - in.position;
                    if (take > want - k)
                        take = want - k;
                    std::memcpy(group + k, in.data + in.position, static_cast<std::size_t>(take));
                    in.position += take;
                    k += take;
                    continue;
                }
                const int v = in.get();
                if (v < 0) {
                    ended = true;
                    break;
                }
                group[k++] = static_cast<unsigned char>(v);
            }
            count = k;
            if (k == 0)
                return -4;
        } else {
            const int v = in.get();
            if (v < 0) {
                ended = true;
                return -4;
            }
            const int copies = 257 - c;
            if (static_cast<unsigned>(copies) <= room) {
                std::memset(out + produced, v, static_cast<std::size_t>(copies));
                produced += static_cast<unsigned>(copies);
                continue;
            }
            count = copies;
            std::memset(group, v, static_cast<std::size_t>(count));
        }
    }
    return 1;
}

RstRead* RstUnPackBits::create(RstRead* upstream)
{
    RstCreateGuard guard(upstream);
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, "RstUnPackBits::create()");
        return nullptr;
    }
    RstHeader h(upstream);
    h.encode_type = RST_ENCODE_RAW;
    if (RstHeader(upstream).encode_type != RST_ENCODE_PACKBITS || h.line_bytes() < 0) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstUnPackBits::create()");
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstUnPackBits(upstream, h), guard);
}

RstUnPackBits::RstUnPackBits(RstRead* upstream, const RstHeader& h)
    : RstProcess(upstream),
      lines_remaining_(static_cast<std::uint32_t>(h.height)),
      code_(upstream),
      height_(static_cast<std::uint32_t>(h.height)),
      row_bytes_(h.line_bytes())
{
    const RstColorType* ct = h.color_type;
    const bool ink = ct ? ct->is_gray_reverse() || ct->is_cmy() || ct->is_cmyk() : h.bits_per_sample == 1;
    white_ = ink ? 0x00 : 0xFF;
}

void RstUnPackBits::header(RstHeader& out)
{
    upstream()->header(out);
    out.encode_type = RST_ENCODE_RAW;
}

int RstUnPackBits::read(unsigned char* line)
{
    if (lines_remaining_ == 0)
        return 0;
    --lines_remaining_;
    const unsigned n = static_cast<unsigned>(row_bytes_);
    unsigned produced = 0;
    if (status_ > 0) {
        status_ = state_.decode(code_, line, n, produced);
        if (status_ > 0)
            return row_bytes_;
    }
    std::memset(line + produced, white_, n - produced);
    rst_report(-status_, "RstUnPackBits::read()");
    return row_bytes_;
}

void RstUnPackBits::reset()
{
    upstream()->reset();
    code_.clear();
    state_.clear();
    lines_remaining_ = height_;
    status_ = 1;
}
