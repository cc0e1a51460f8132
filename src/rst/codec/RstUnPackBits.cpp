#include "codec/RstUnPackBits.h"

#include <cstring>
#include <new>

namespace {

// Moves a group of len bytes (17 to 128) as two fixed blocks that overlap in its middle: move(at, k) moves
// the k bytes at offset at, k being a constant the compiler keeps inline.
template <class Move>
inline void in_two_blocks(unsigned len, Move move)
{
    if (len <= 32) {
        move(0, 16);
        move(len - 16, 16);
    } else if (len <= 64) {
        move(0, 32);
        move(len - 32, 32);
    } else {
        move(0, 64);
        move(len - 64, 64);
    }
}

} // namespace

int RstUnPackBitsState::decode(RstCodeBuffer& in, unsigned char* out, unsigned n, unsigned& produced)
{
    // Counters and the group position live in locals: every byte written to out may alias the
    // buffer's and the state's fields.
    unsigned done = 0;
    const unsigned char* const code = in.data;
    std::int32_t pos = in.position;
    std::int32_t size = in.size;
    std::int32_t at = position;
    std::int32_t held = count;
    int result = 1;
    auto next = [&]() -> int {
        if (pos < size)
            return code[pos++];
        in.position = pos;
        const int c = in.get();
        pos = in.position;
        size = in.size;
        return c;
    };

    while (done < n) {
        if (at < held) {
            // The rest of a group that an earlier line end or block end cut.
            unsigned take = static_cast<unsigned>(held - at);
            if (take > n - done)
                take = n - done;
            std::memcpy(out + done, group + at, take);
            at += static_cast<std::int32_t>(take);
            done += take;
            continue;
        }
        if (ended) {
            result = -4;
            break;
        }
        // Groups whose header and bytes are all in the code block and whose bytes fit the line go
        // straight across. A short group is moved as one fixed block of kShort bytes where both sides
        // have room (fits); the bytes it sets beyond the group are rewritten by the groups that follow,
        // or by the white fill when the codes end.
        constexpr unsigned kShort = 16;
        // A longer group that fits is moved in two fixed blocks: no library call for any group.
        auto literal = [&](unsigned want, bool fits) {
            unsigned char* dst = out + done;
            const unsigned char* src = code + pos + 1;
            if (want <= kShort && fits) {
                std::memcpy(dst, src, kShort);
            } else if (!fits) {
                std::memcpy(dst, src, want);
            } else {
                in_two_blocks(want, [&](unsigned at, unsigned k) { std::memcpy(dst + at, src + at, k); });
            }
            pos += static_cast<std::int32_t>(want) + 1;
            done += want;
        };
        auto repeat = [&](unsigned copies, bool fits) {
            unsigned char* dst = out + done;
            const unsigned char v = code[pos + 1];
            if (copies <= kShort && fits) {
                std::memset(dst, v, kShort);
            } else if (!fits) {
                std::memset(dst, v, copies);
            } else {
                in_two_blocks(copies, [&](unsigned at, unsigned k) { std::memset(dst + at, v, k); });
            }
            pos += 2;
            done += copies;
        };
        // Far from the block end every group's header and bytes are in the block. While 128 bytes of
        // the line are left, a literal is moved as one fixed block of 128 bytes whatever its length and
        // a run is set as 16 bytes, or 128 when it is longer: the length of a group then decides no
        // branch (dithered pages mix short and long literals at random). Nearer the line end the moves
        // are sized as above, as long as 16 bytes are left.
        while (size - pos > 129 && n - done >= kShort) {
            const unsigned c = code[pos];
            const unsigned room = n - done;
            if (c < 0x80) {
                const unsigned want = c + 1;
                if (room >= 128) [[likely]] {
                    std::memcpy(out + done, code + pos + 1, 128);
                    pos += static_cast<std::int32_t>(want) + 1;
                    done += want;
                } else if (want <= room) {
                    literal(want, true);
                } else {
                    break;
                }
            } else if (c > 0x80) {
                const unsigned copies = 257 - c;
                if (room >= 128) [[likely]] {
                    unsigned char* dst = out + done;
                    const unsigned char v = code[pos + 1];
                    std::memset(dst, v, kShort);
                    if (copies > kShort)
                        std::memset(dst, v, 128);
                    pos += 2;
                    done += copies;
                } else if (copies <= room) {
                    repeat(copies, true);
                } else {
                    break;
                }
            } else {
                ++pos;
            }
        }
        while (size - pos >= 2) {
            const unsigned c = code[pos];
            const unsigned room = n - done;
            if (c < 0x80) {
                const unsigned want = c + 1;
                const unsigned avail = static_cast<unsigned>(size - pos - 1);
                if (want > room || want > avail)
                    break;
                literal(want, room >= kShort && avail >= kShort);
            } else if (c > 0x80) {
                const unsigned copies = 257 - c;
                if (copies > room)
                    break;
                repeat(copies, room >= kShort);
            } else {
                ++pos;
            }
            if (done == n)
                break;
        }
        if (done == n)
            break;

        // One group across a block end or the line end, taken a byte at a time where a refill
        // falls inside it.
        const int c = next();
        if (c < 0) {
            ended = true;
            result = -4;
            break;
        }
        if (c == 0x80)
            continue;
        const unsigned room = n - done;
        at = 0;
        held = 0;
        if (c < 0x80) {
            const int want = c + 1;
            int k = 0;
            while (k < want) {
                if (pos < size) {
                    int take = size - pos;
                    if (take > want - k)
                        take = want - k;
                    std::memcpy(group + k, code + pos, static_cast<std::size_t>(take));
                    pos += take;
                    k += take;
                    continue;
                }
                const int v = next();
                if (v < 0) {
                    ended = true;
                    break;
                }
                group[k++] = static_cast<unsigned char>(v);
            }
            held = k;
            if (k == 0) {
                result = -4;
                break;
            }
        } else {
            const int v = next();
            if (v < 0) {
                ended = true;
                result = -4;
                break;
            }
            const int copies = 257 - c;
            if (static_cast<unsigned>(copies) <= room) {
                std::memset(out + done, v, static_cast<std::size_t>(copies));
                done += static_cast<unsigned>(copies);
                continue;
            }
            held = copies;
            std::memset(group, v, static_cast<std::size_t>(held));
        }
    }
    in.position = pos;
    position = at;
    count = held;
    produced = done;
    return result;
}

RstRead* RstUnPackBits::create(RstRead* upstream)
{
    return create_decoder(upstream, RST_ENCODE_PACKBITS, "RstUnPackBits::create()",
                          [](RstRead* in, const RstHeader& raw) -> RstCodeDecode* {
                              return new (std::nothrow) RstUnPackBits(in, raw);
                          });
}

RstUnPackBits::RstUnPackBits(RstRead* upstream, const RstHeader& h)
    : RstCodeDecode(upstream),
      lines_remaining_(static_cast<std::uint32_t>(h.height)),
      height_(static_cast<std::uint32_t>(h.height)),
      row_bytes_(h.line_bytes())
{
    const RstColorType* ct = h.color_type;
    const bool ink = ct ? ct->is_gray_reverse() || ct->is_cmy() || ct->is_cmyk() : h.bits_per_sample == 1;
    white_ = ink ? 0x00 : 0xFF;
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
