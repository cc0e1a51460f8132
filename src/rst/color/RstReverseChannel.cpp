#include "color/RstReverseChannel.h"

#include <new>

#include "color/CtChannel.h"

namespace {

constexpr const char* kCreate = "RstReverseChannel::create()";

template <class T>
ColorTransformer* reverser(int channels)
{
    if (channels == 3)
        return new (std::nothrow) CtReverseChannelN<T, 3>();
    if (channels == 4)
        return new (std::nothrow) CtReverseChannelN<T, 4>();
    return new (std::nothrow) CtReverseChannel<T>(channels);
}

bool three_bytes(const RstColorAttributes& in)
{
    return in.bits() == 8 && in.channels() == 3 && in.sample_format() == 0;
}

} // namespace

RstRead* RstReverseChannel::create(RstRead* upstream, RstColorType* type)
{
    RstCreateGuard guard(upstream);
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    const RstColorAttributes in(upstream);
    if (in.channels() == 1)
        return rst_create_end(upstream, guard);
    if (three_bytes(in)) {
        RstRead* fast = RstReverseChannel3UInt8::create(upstream);
        if (fast)
            guard.dismiss();
        return fast;
    }
    const int f = in.sample_format(), b = in.bits(), m = in.channels();
    ColorTransformer* t = nullptr;
    if (f == 0 && b == 8)
        t = reverser<UIntNBit<8>>(m);
    else if (f == 0 && b == 16)
        t = reverser<UIntNBit<16>>(m);
    else if (f == 2 && b == 32)
        t = reverser<float>(m);
    else if (f == 2 && b == 64)
        t = reverser<double>(m);
    else {
        rst_report(RST_UNSUPPORTED_OPTION, kCreate);
        return nullptr;
    }
    return create_stage<RstReverseChannel>(upstream, t, type, guard);
}

RstRead* RstReverseChannel3UInt8::create(RstRead* upstream)
{
    RstCreateGuard guard(upstream);
    if (!upstream || !three_bytes(RstColorAttributes(upstream))) {
        rst_report(RST_INVALID_ARGUMENT, "RstReverseChannel3UInt8::create()");
        return nullptr;
    }
    // Code bytes are not pixels: swapping them would corrupt the stream.
    if (RstHeader(*upstream).encode_type != RST_ENCODE_RAW) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstReverseChannel3UInt8::create()");
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstReverseChannel3UInt8(upstream), guard);
}

int RstReverseChannel3UInt8::read(unsigned char* line)
{
    const int n = upstream()->read(line);
    if (n <= 0)
        return 0;
    const int whole = n - n % 3;
    for (int i = 0; i < whole; i += 3) {
        const unsigned char t = line[i];
        line[i] = line[i + 2];
        line[i + 2] = t;
    }
    return whole;
}
