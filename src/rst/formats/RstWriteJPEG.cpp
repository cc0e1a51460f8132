#include "formats/RstWriteJPEG.h"

#include <vector>

#include "color/RstConvolutionFilter.h"
#include "color/RstMerge8bitPlanes.h"
#include "color/RstSelectChannel.h"
#include "color/RstTransformColorTo.h"
#include "core/RstColorType.h"
#include "core/RstDivide.h"
#include "core/RstPushPullWriteBridge.h"
#include "core/RstReadCode.h"
#include "core/RstRoot.h"
#include "core/RstStatus.h"
#include "tarvel/RstPushWriteJPEG.h"

namespace {

bool usable(RstRead* source, OutputStorage* output)
{
    return source && output && !output->closed();
}

bool is_code_reader(RstRead* source)
{
    return dynamic_cast<RstReadCode*>(source) != nullptr;
}

// The low-pass kernel of the chroma planes for a sampling code (Q12 weights); false for codes without
// one.
bool chroma_kernel(std::uint32_t sampling, RstKernel& kernel)
{
    static const int kHorizontal[3] = {1024, 2048, 1024};
    static const int kBoth[9] = {0, 682, 0, 682, 1365, 682, 0, 682, 0};
    if (sampling == RstJPEGTypes::kSampling422 || sampling == RstJPEGTypes::kSampling411)
        kernel.set(3, 1, 1, 0, kHorizontal);
    else if (sampling == RstJPEGTypes::kSampling420)
        kernel.set(3, 3, 1, 1, kBoth);
    else
        return false;
    return kernel.coefficients() != nullptr;
}

// The source split into its three planes, the second and third filtered, joined again in the source's
// colour type; null after a report (the stages made so far ended, the source left with its holder). The
// divide keeps the last 8 lines, so that a filter reading a line ahead never makes it re-read its source.
RstRead* low_pass(RstRead* source, const RstKernel& kernel)
{
    RstCreateGuard hold(source);
    RstHeader h;
    source->header(h);
    auto* divide = dynamic_cast<RstDivide*>(RstDivide::create(source, RstDivide::POLICY_N_BUFFER, 8));
    if (!divide)
        return nullptr;
    std::vector<RstRead*> planes;
    const auto fail = [&]() -> RstRead* {
        if (planes.empty())
            divide->end();
        for (RstRead* p : planes)
            p->end();
        return nullptr;
    };
    for (int i = 0; i < 3; ++i) {
        RstRead* reader = divide->create_reader();
        if (!reader)
            return fail();
        RstRead* plane = RstSelectChannel::create(reader, i, rst_color_type_gray());
        if (!plane) {
            reader->end();
            return fail();
        }
        if (i > 0) {
            RstRead* filtered = RstConvolutionFilter::create(plane, kernel, false);
            if (!filtered) {
                plane->end();
                return fail();
            }
            plane = filtered;
        }
        planes.push_back(plane);
    }
    RstRead* merged = RstMerge8bitPlanes::create(planes, h.color_type);
    if (!merged)
        return fail();
    hold.dismiss();
    return merged;
}

} // namespace

RstWrite* RstWriteJPEG::create(RstRead* source, OutputStorage* output, const RstWriteJPEGOption* option,
                               int bit_reverse)
{
    static const char* const kText = "RstWriteJPEG::create()";
    if (!usable(source, output)) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    if (is_code_reader(source)) {
        rst_report(RST_NOT_SUPPORTED, kText);
        return nullptr;
    }
    RstCreateGuard guard(source);
    const RstWriteJPEGOption used = option ? *option : RstWriteJPEGOption(200, 200, 75, RstJPEGTypes::kSampling444);

    // Stages made here on top of the source; ended when the create fails.
    RstEndPtr<RstRead> built;
    RstRead* head = source;
    RstHeader h;
    source->header(h);

    // Replaces the head by a stage over it (null: the create fails; the stage's own report stands).
    const auto stack = [&](RstRead* stage) {
        if (!stage)
            return false;
        built.release();
        built.reset(stage);
        head = stage;
        return true;
    };
    RstColorType* target = used.target_color_type;
    if (target && target != rst_color_type_unknown() && target != h.color_type &&
        !(h.color_type == rst_color_type_rgb() && target == rst_color_type_ycbcr()) &&
        !stack(RstTransformColorTo::create(head, target)))
        return nullptr;

    // The low-pass smooths the planes the encoder sub-samples: an RGB image the encoder would convert is
    // converted first, so that its chroma, not its green and blue, are filtered.
    RstKernel kernel;
    RstHeader now;
    head->header(now);
    if (used.filter_mode == 2 && used.sampling != RstJPEGTypes::kSampling444 && now.samples_per_pixel == 3 &&
        chroma_kernel(used.sampling, kernel)) {
        if (now.color_type == rst_color_type_rgb() && target == rst_color_type_ycbcr() &&
            !stack(RstTransformColorTo::create(head, target)))
            return nullptr;
        if (!stack(low_pass(head, kernel)))
            return nullptr;
    }

    RstHeader coded;
    head->header(coded);
    // Held until the bridge owns it: a bridge that cannot be made (or whose report unwinds) ends it here.
    RstEndPtr<RstPushWrite> writer(RstPushWriteJPEG::create(output, coded, &used, bit_reverse));
    if (!writer)
        return nullptr;
    RstPushPullWriteBridge* bridge = RstPushPullWriteBridge::create(head, writer.get(), output);
    if (!bridge)
        return nullptr;
    writer.release();
    built.release();
    return rst_create_end(bridge, guard);
}

RstWrite* RstWriteJFIF::create(RstRead* source, OutputStorage* output, const RstWriteJPEGOption* option,
                               int bit_reverse)
{
    static const char* const kText = "RstWriteJFIF::create()";
    if (source && is_code_reader(source)) {
        rst_report(RST_NOT_SUPPORTED, kText);
        return nullptr;
    }
    if (!usable(source, output)) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    RstCreateGuard guard(source);
    RstWriteJPEGOption used = option ? *option : RstWriteJPEGOption(200, 200, 75, RstJPEGTypes::kSampling444);
    used.write_app_segment = true;
    RstHeader h;
    source->header(h);
    used.target_color_type = h.color_type == rst_color_type_gray() || h.color_type == rst_color_type_gray_reverse()
                                 ? rst_color_type_gray()
                                 : rst_color_type_ycbcr();
    RstWrite* writer = RstWriteJPEG::create(source, output, &used, bit_reverse);
    if (writer)
        guard.dismiss();
    return writer;
}
