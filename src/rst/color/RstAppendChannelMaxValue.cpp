#include "color/RstAppendChannelMaxValue.h"

#include <new>

#include "color/CtChannel.h"

namespace {

constexpr const char* kCreate = "RstAppendChannelMaxValue::create()";

} // namespace

RstRead* RstAppendChannelMaxValue::create(RstRead* upstream, RstColorType* type)
{
    RstCreateGuard guard(upstream);
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    const RstColorAttributes in(upstream);
    const int m = in.channels();
    const int f = in.sample_format(), b = in.bits();
    ColorTransformer* t = nullptr;
    if (f == 0 && b == 1)
        t = new (std::nothrow) CtAppendChannelOperation<UIntNBit<1>>(m);
    else if (f == 0 && b == 8)
        t = new (std::nothrow) CtAppendChannelOperation<UIntNBit<8>>(m);
    else if (f == 0 && b == 16)
        t = new (std::nothrow) CtAppendChannelOperation<UIntNBit<16>>(m);
    else if (f == 2 && b == 32)
        t = new (std::nothrow) CtAppendChannelOperation<FixedQ12>(m);
    else {
        rst_report(RST_UNSUPPORTED_OPTION, kCreate);
        return nullptr;
    }
    return create_stage<RstAppendChannelMaxValue>(upstream, t, type, guard);
}
