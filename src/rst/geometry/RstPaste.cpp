/*
 * Lays an overlay over part of a base image, replacing the base's pixels row by row. Each create
 * passes the reader pair through one shared check, which refuses it, settles on the overlay itself
 * as the result, or lets a member be built. The members differ in combine, which merges the row
 * waiting in overlay_row_ into the base row it is given. Eight-bit rows are a plain copy, while
 * 1-bit rows need masks so that base pixels sharing a byte with the overlay's edge survive.
 */
#include "geometry/RstPaste.h"

#include <cstring>
#include <new>

namespace {

// What a member demands of x: at a multiple of 8, 1-bit overlay bytes line up with base bytes and
// can be copied, at other offsets each one straddles two base bytes.
enum class XRule { any, multiple_of_8, not_multiple_of_8 };
enum class Check { failed, overlay_is_result, build };

// The checks every paste create makes, reported with text. `bits` is the depth the member takes (0 for
// any). On overlay_is_result the base has been ended.
Check check_pair(const std::vector<RstRead*>* readers, unsigned x, unsigned y, const char* text, int bits,
                 XRule rule, bool shortcut)
{
    // Both pointers are tested before the headers are read from them.
    if (!rst_is_reader_pair(readers) || !(*readers)[0] || !(*readers)[1]) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return Check::failed;
    }
    const RstHeader b((*readers)[0]);
    const RstHeader o((*readers)[1]);
    // The two formats are compared first, so the depth tests below need to look at the base alone.
    if (!rst_same_pixel_format(b, o) || b.encode_type != RST_ENCODE_RAW || !rst_same_colormap(b, o, true)) {
        rst_report(RST_UNSUPPORTED_INPUT, text);
        return Check::failed;
    }
    if (bits == 8 && b.bits_per_sample != 8) {
        rst_report(RST_UNSUPPORTED_INPUT, text);
        return Check::failed;
    }
    if (bits == 1 && (b.bits_per_sample != 1 || b.samples_per_pixel != 1)) {
        rst_report(RST_UNSUPPORTED_INPUT, text);
        return Check::failed;
    }
    // Comes before the position rules, since an overlay that covers the whole base needs no
    // member. The base is ended here and must not be read afterwards.
    if (shortcut && rst_same_size_at_origin(b, o, x, y)) {
        (*readers)[0]->end();
        return Check::overlay_is_result;
    }
    if (!rst_fits_at(b, o, x, y) || (rule == XRule::multiple_of_8 && x % 8 != 0) ||
        (rule == XRule::not_multiple_of_8 && x % 8 == 0)) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return Check::failed;
    }
    return Check::build;
}

// Holds the pair for one create and runs its checks. When build() is false the create returns result().
class PairCheck {
public:
    PairCheck(const std::vector<RstRead*>* readers, unsigned x, unsigned y, const char* text, int bits, XRule rule,
              bool shortcut)
        : readers_(readers)
    {
        // The readers join the guard before the checks run, so it already holds them when the pair
        // is refused, even if the list is not a pair.
        if (readers)
            for (RstRead* r : *readers)
                guard_.add(r);
        outcome_ = check_pair(readers, x, y, text, bits, rule, shortcut);
    }
    bool build() const { return outcome_ == Check::build; }
    // Null after a failed check, otherwise the overlay, passed through the same finish as a newly
    // built member.
    RstRead* result() { return outcome_ == Check::overlay_is_result ? finish((*readers_)[1]) : nullptr; }
    RstRead* finish(RstRead* made) { return rst_create_end(made, guard_); }

private:
    // Not owned: the list must outlive this object, because result() reads the overlay from it.
    const std::vector<RstRead*>* readers_;
    RstCreateGuard guard_;
    Check outcome_ = Check::failed;
};

template <class Member>
RstRead* create_member(const std::vector<RstRead*>* readers, unsigned x, unsigned y, const char* text, int bits,
                       XRule rule, bool shortcut)
{
    PairCheck check(readers, x, y, text, bits, rule, shortcut);
    if (!check.build())
        return check.result();
    return check.finish(new (std::nothrow) Member(*readers, x, y));
}

} // namespace

RstRead* RstPaste::create(const std::vector<RstRead*>* readers, unsigned x, unsigned y)
{
    // Depth 0 and XRule::any leave depth and offset open here; the chosen member's create applies
    // its own limits. A 1-bit pair with several samples, for example, passes this check and is
    // refused there.
    PairCheck check(readers, x, y, "RstPaste::create()", 0, XRule::any, true);
    if (!check.build())
        return check.result();
    const RstHeader b((*readers)[0]);
    RstRead* made = nullptr;
    if (b.bits_per_sample == 8)
        made = RstPasteN::create(readers, x, y);
    else if (b.bits_per_sample == 1 && x % 8 != 0)
        made = RstPaste1xoffnon8::create(readers, x, y);
    else if (b.bits_per_sample == 1)
        made = RstPaste1xoff8::create(readers, x, y);
    else {
        rst_report(RST_INVALID_ARGUMENT, "RstPaste::create()");
        return nullptr;
    }
    return check.finish(made);
}

RstRead* RstPasteN::create(const std::vector<RstRead*>* readers, unsigned x, unsigned y)
{
    return create_member<RstPasteN>(readers, x, y, "RstPasteN::create()", 8, XRule::any, true);
}

void RstPasteN::combine(unsigned char* row)
{
    std::memcpy(row + offset_, overlay_row_.get(), static_cast<std::size_t>(span_));
}

RstRead* RstPaste1xoff8::create(const std::vector<RstRead*>* readers, unsigned x, unsigned y)
{
    return create_member<RstPaste1xoff8>(readers, x, y, "RstPaste1xoff8::create()", 1, XRule::multiple_of_8, true);
}

RstPaste1xoff8::RstPaste1xoff8(const std::vector<RstRead*>& readers, unsigned x, unsigned y)
    : RstPaste(readers, x, y), tail_mask_(static_cast<unsigned char>(tail_bits_ == 0 ? 0 : 0xFF >> tail_bits_))
{
}

// For a 19-pixel overlay span_ is 2 and tail_bits_ is 3: two bytes are copied, then the top 3 bits
// of the next come from the overlay and the low 5, mask 0x1F, from the base. Without tail bits
// that next byte must not be touched, as the overlay has no pixels for it.
void RstPaste1xoff8::combine(unsigned char* row)
{
    unsigned char* out = row + offset_;
    const unsigned char* ov = overlay_row_.get();
    std::memcpy(out, ov, static_cast<std::size_t>(span_));
    if (tail_bits_ != 0)
        out[span_] = static_cast<unsigned char>((ov[span_] & ~tail_mask_) | (out[span_] & tail_mask_));
}

RstRead* RstPaste1xoffnon8::create(const std::vector<RstRead*>* readers, unsigned x, unsigned y)
{
    // No shortcut here: it needs x to be 0, which this member's rule refuses.
    return create_member<RstPaste1xoffnon8>(readers, x, y, "RstPaste1xoffnon8::create()", 1, XRule::not_multiple_of_8,
                                            false);
}

RstPaste1xoffnon8::RstPaste1xoffnon8(const std::vector<RstRead*>& readers, unsigned x, unsigned y)
    : RstPaste(readers, x, y)
{
    // Where the overlay ends, in bits from the start of the first byte it touches. With shift 3
    // and 19 pixels that is 3 + 16 + 3 = 22, so 3 bytes are touched, the head mask is 0xE0 and the
    // tail mask 0x03. The sum is 64-bit so that 8 * span_ cannot overflow.
    const std::int64_t end_bit = std::int64_t{shift_} + 8 * std::int64_t{span_} + tail_bits_;
    head_mask_ = static_cast<unsigned char>(0xFF << complement_shift_);
    tail_mask_ = static_cast<unsigned char>(end_bit % 8 == 0 ? 0 : 0xFF >> (end_bit % 8));
    touched_ = static_cast<std::int32_t>((end_bit + 7) / 8);
}

void RstPaste1xoffnon8::combine(unsigned char* row)
{
    unsigned char* out = row + offset_;
    const unsigned char* ov = overlay_row_.get();
    const unsigned s = static_cast<unsigned>(shift_);
    const unsigned c = static_cast<unsigned>(complement_shift_);
    // Overlay bytes that hold pixels: the whole ones and the one with the tail bits.
    const std::int32_t have = span_ + (tail_bits_ != 0 ? 1 : 0);
    const std::int32_t last = touched_ - 1;
    // The overlay starts and ends inside one byte, so both masks apply at once; the general path
    // would read ov[-1]. With shift 2 and 3 pixels, keep is 0xC7 and three bits are replaced.
    if (last == 0) {
        const unsigned char keep = head_mask_ | tail_mask_;
        out[0] = static_cast<unsigned char>((out[0] & keep) | ((ov[0] >> s) & ~keep));
        return;
    }
    out[0] = static_cast<unsigned char>((out[0] & head_mask_) | ((ov[0] >> s) & ~head_mask_));
    // Each inner byte joins the low bits of one overlay byte to the high bits of the next.
    for (std::int32_t i = 1; i < last; ++i)
        out[i] = static_cast<unsigned char>((ov[i - 1] << c) | (ov[i] >> s));
    // The shift can push the overlay into one more byte than it has itself. With shift 5 and 12
    // pixels, 3 base bytes are touched but the overlay has 2, so ov[2] must not be read and the
    // last pixel comes from ov[1] alone.
    const unsigned char v =
        static_cast<unsigned char>((ov[last - 1] << c) | (last < have ? ov[last] >> s : 0));
    out[last] = static_cast<unsigned char>((out[last] & tail_mask_) | (v & ~tail_mask_));
}
