// The JPEG push writer: raster lines in, a baseline JPEG stream out, coded by the Tarvel JPEG encoder.
//
// RstPushWriteJPEG::create takes 8-bit uncoded lines of one or three samples without colormap (else -3)
// and chooses the file-format APP segment by the header's colour type: G3FAX for Lab and L*, JFIF for
// gray and YCbCr, JFIF with the encoder's own RGB-to-YCbCr conversion for RGB when the option's target
// colour type is YCbCr; none when the option switches APP segments off or the header has no colour type.
// Three components coded as R, G and B carry an Adobe APP14 segment with transform 0, so that decoders do
// not take them for YCbCr.
//
// Each writer codes with its own quantisation tables: those of the option's table set (destinations 0
// and 1), else the standard tables, scaled by the writer's quality. Writers on different threads never
// share coding state.
#pragma once

#include <cstdint>

#include "core/OutputStorage.h"
#include "core/RstHeader.h"
#include "core/RstPtr.h"
#include "core/RstPushWrite.h"
#include "tarvel/JpcEncoderModule.h"
#include "tarvel/RstHeaderTarvel.h"
#include "tarvel/RstJPEGOption.h"
#include "tarvel/RstPushWriteTarvel.h"

// The most pixels a side of a baseline frame holds: the encoder refuses a larger page when it starts.
inline constexpr std::int32_t rst_jpeg_max_side = 65535;

// The encoder's header record together with the quantisation tables it points at.
struct RstJPEGEncoderRecord {
    JpcEncoderHeader header;
    int luminance[64];
    int chrominance[64];
};

// The record a JPEG writer hands to the encoder: the module view of the writer's header, the option's
// resolutions, quality (negated: the encoder takes levels as positive values) and sampling divisors, and
// the option's quantisation tables. -1 "RstWriteJPEGTarvelHeader::init()" and no record when out of memory.
class RstWriteJPEGTarvelHeader : public RstWriteTarvelHeaderBase {
public:
    RstWriteJPEGTarvelHeader(const RstHeader& header, const RstWriteJPEGOption& option);
    ~RstWriteJPEGTarvelHeader() override = default;

    // Null when construction failed.
    JpcEncoderHeader* c_header() const { return record_ ? &record_->header : nullptr; }
    const RstWriteJPEGOption& option() const { return option_; }

private:
    RstCountedPtr<RstJPEGEncoderRecord> record_;
    RstWriteJPEGOption option_;
};

class RstPushWriteJPEGTarvel : public RstPushWriteTarvel {
public:
    RstPushWriteJPEGTarvel(OutputStorage* output, const RstHeader& header, const RstWriteJPEGOption& option,
                           int bit_reverse);
    ~RstPushWriteJPEGTarvel() override = default;

protected:
    std::int32_t put_header(CmodModule* module) override;

    RstWriteJPEGOption option_;
    RstWriteJPEGTarvelHeader jpeg_header_;
};

class RstPushWriteJPEG : public RstPushWriteJPEGTarvel {
public:
    // -2 for a null or closed output, -3 for a header the encoder cannot take, both with
    // "RstPushWriteJPEG::create()". A null option means (200, 200, 75, 0x11101110).
    static RstPushWrite* create(OutputStorage* output, const RstHeader& header,
                                const RstWriteJPEGOption* option = nullptr, int bit_reverse = 0);
    ~RstPushWriteJPEG() override = default;

    // The APP segment type (JpcAppType) and the RGB-to-YCbCr switch the writer chooses for a colour type.
    static void choose_app_segment(const RstWriteJPEGOption& option, RstColorType* type, int& app_type,
                                   int& convert);

protected:
    RstPushWriteJPEG(OutputStorage* output, const RstHeader& header, const RstWriteJPEGOption& option,
                     int bit_reverse)
        : RstPushWriteJPEGTarvel(output, header, option, bit_reverse)
    {
    }
    CmodModule* create_module(MondrelStream* stream) override;
};
