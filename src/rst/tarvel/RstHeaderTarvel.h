// Raster headers together with their module view.
//
// RstHeaderTarvel is an RstHeader that also keeps the module's view of the same image: the five words of
// a CmodImageHeader and the colormap as three planes of 256 bytes. Every constructor (and assignment)
// recomputes the view from the raster fields, so the view always describes the header it sits in; the
// planes live in the object, and the view's colormap pointer stays valid as long as the object does.
//
// RstWriteTarvelHeader adds the record that encoder adapters hand to an encoder module's header callback.
#pragma once

#include <cstdint>

#include "core/RstHeader.h"
#include "core/RstPtr.h"
#include "tarvel/CmodModule.h"

class RstRead;

class RstHeaderTarvel : public RstHeader {
public:
    RstHeaderTarvel() { update_view(); }
    explicit RstHeaderTarvel(const RstHeader& header) : RstHeader(header) { update_view(); }
    // The reader's header.
    explicit RstHeaderTarvel(RstRead& reader);
    // From a module's description: colour type by the colour code; samples by the colormap, the channel
    // order or the colour type; bits per sample from the code's bits per pixel.
    explicit RstHeaderTarvel(const CmodImageHeader& module_header);
    RstHeaderTarvel(const RstHeaderTarvel& other) : RstHeader(other) { update_view(); }
    RstHeaderTarvel& operator=(const RstHeaderTarvel& other);
    RstHeaderTarvel& operator=(const RstHeader& other);
    ~RstHeaderTarvel() override = default;

    // The five view words.
    void c_header(CmodImageHeader& out) const { out = view_; }
    const CmodImageHeader& view() const { return view_; }
    std::uint16_t color_code() const { return static_cast<std::uint16_t>(view_.code & 0xFFFF); }
    // Sets the colour type and replaces the colour code in the view, keeping its bits per pixel.
    void set_color_type(RstColorType* type);

private:
    // Recomputes the view from the raster fields.
    void update_view();

    CmodImageHeader view_{};
    std::uint8_t planes_[768]{};
};

// A copy of a writer's header plus its shared module view.
class RstWriteTarvelHeaderBase : public RstHeader {
public:
    explicit RstWriteTarvelHeaderBase(const RstHeader& header);
    ~RstWriteTarvelHeaderBase() override = default;
    // Null when it could not be allocated.
    const RstHeaderTarvel* tarvel_header() const { return tarvel_.get(); }

protected:
    RstCountedPtr<RstHeaderTarvel> tarvel_;
};

// The encoder header record for a writer's header and the caller's extra value. When the view or the
// record cannot be allocated it reports -1 "RstWriteTarvelHeader::init()" and has no record.
class RstWriteTarvelHeader : public RstWriteTarvelHeaderBase {
public:
    RstWriteTarvelHeader(const RstHeader& header, std::int32_t extra);
    ~RstWriteTarvelHeader() override = default;
    // The record; null when construction failed.
    CmodEncoderHeader* c_header() const { return record_.get(); }

private:
    RstCountedPtr<CmodEncoderHeader> record_;
    std::int32_t extra_;
};
