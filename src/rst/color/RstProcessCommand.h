// The processing request: optional operations on an image (clip, scale, quarter-turn rotation, colour
// conversion by binarising or indexing to a colormap, colour adjustment, channel reversal) turned into a
// chain of stages over an input, in one fixed order per kind of input.
//
// A request is a value owned by its maker and may serve several creates; create leaves it unchanged (the
// stages keep their own copies of what they need). RstProcessRasterEx::create checks the request first.
//
// Inputs: 1-bit one-sample images (packed rows, or run lines, which are clipped, inverted and rotated as
// runs, then decoded and handed to the bilevel chain), 8-bit one-sample gray or colormapped images and
// 8-bit images of three or more samples; 4-bit images are widened to bytes first. Anything else is
// refused with -3 "RstProcessCommand::create()". A failing stage reports its own code; with an observer
// that returns, the request then returns null and the stages built so far hang on the input, which its
// holder ends.
#pragma once

#include <cstdint>
#include <vector>

#include "color/RstColorAdjustment.h"
#include "color/RstColorize.h"
#include "core/RstRead.h"
#include "geometry/RstScaleCommand.h"

// A rectangle of pixels by its inclusive corners.
struct RstRect {
    bool empty = true;
    std::int32_t x0 = 0;
    std::int32_t y0 = 0;
    std::int32_t x1 = 0;
    std::int32_t y1 = 0;

    bool valid() const { return !empty && x1 >= x0 && y1 >= y0; }
    // x1 - x0 + 1 (0 when empty), in 64 bits.
    std::int64_t width() const { return empty ? 0 : std::int64_t(x1) - x0 + 1; }
    std::int64_t height() const { return empty ? 0 : std::int64_t(y1) - y0 + 1; }
};

class RstProcessCommand {
public:
    // A colour conversion: a target colour type and the bits per sample it delivers.
    class ConvertColorCommand {
    public:
        virtual ~ConvertColorCommand() = default;
        // The conversion's stages over input (null after a report).
        virtual RstRead* create(RstRead* input) const = 0;
        // The target is set and is not the unknown colour type.
        virtual bool valid() const;
        // A new copy owned by the caller (null when memory runs out).
        virtual ConvertColorCommand* clone() const = 0;

        RstColorType* target() const { return target_; }
        int bits() const { return bits_; }

    protected:
        // -2 "RstProcessCommand::ConvertColorCommand::ConvertColorCommand()" when not valid; the command is
        // made all the same.
        ConvertColorCommand(RstColorType* target, int bits);
        ConvertColorCommand(const ConvertColorCommand&) = default;

        RstColorType* target_;
        std::int32_t bits_;
    };

    // A conversion to 1 bit; the target must be gray or gray reverse.
    class BinarizationCommand : public ConvertColorCommand {
    public:
        bool valid() const override;

    protected:
        // -2 "RstProcessCommand::BinarizationCommand::BinarizationCommand()" when not valid.
        explicit BinarizationCommand(RstColorType* target);
        BinarizationCommand(const BinarizationCommand&) = default;
    };

    // A conversion to 8-bit colormap indices.
    class IndexColorCommand : public ConvertColorCommand {
    protected:
        explicit IndexColorCommand(RstColorType* target) : ConvertColorCommand(target, 8) {}
        IndexColorCommand(const IndexColorCommand&) = default;
    };

    // Binarising by a fixed threshold: 1 where the value (in the target type) is above it.
    class Threshold : public BinarizationCommand {
    public:
        // -2 "RstProcessCommand::Threshold::Threshold()" when not valid (a threshold of 255).
        Threshold(RstColorType* target, std::uint8_t threshold);
        // The input in the target type, colormap applied, thresholded; a 1-bit result is kept.
        RstRead* create(RstRead* input) const override;
        bool valid() const override;
        ConvertColorCommand* clone() const override;

        std::uint8_t threshold() const { return threshold_; }

    private:
        std::uint8_t threshold_;
    };

    // Indexing to the nearest entries of a colormap of 8-bit three-component entries (more than one).
    class NearestColor : public IndexColorCommand {
    public:
        // -2 "RstProcessCommand::NearestColor::NearestColor()" when not valid.
        NearestColor(RstColorType* target, RstColormapPtr colormap);
        // 1-bit input: its two values become the entries nearest to black and white; a colormapped input
        // is re-indexed; any other is converted to the target and reduced.
        RstRead* create(RstRead* input) const override;
        bool valid() const override;
        ConvertColorCommand* clone() const override;

        const RstColormapPtr& colormap() const { return colormap_; }

    private:
        RstColormapPtr colormap_;
    };

    // How the request scales: a scaling strategy not owned by the command.
    class ScaleCommandEx {
    public:
        virtual ~ScaleCommandEx() = default;
        // By ratios, through the strategy (RstScale::ScaleCommand::create).
        virtual RstRead* scale(RstRead* input, double x, double y);
        // To exactly width x height; sizes past an int are refused with -2
        // "RstProcessCommand::ScaleCommandEx::scale()".
        virtual RstRead* scale(RstRead* input, unsigned width, unsigned height);
        virtual bool is_bounding() const { return false; }
        // To width, keeping the input's height; to height, keeping its width.
        virtual RstRead* scale_width(RstRead* input, unsigned width);
        virtual RstRead* scale_height(RstRead* input, unsigned height);
        virtual ScaleCommandEx* clone() const = 0;
        virtual bool is_interpolating() const { return false; }

    protected:
        explicit ScaleCommandEx(RstScale::ScaleCommand* strategy) : strategy_(strategy) {}
        ScaleCommandEx(const ScaleCommandEx&) = delete;
        ScaleCommandEx& operator=(const ScaleCommandEx&) = delete;

        RstScale::ScaleCommand* strategy_;
    };

    class ScaleWithInterpolation : public ScaleCommandEx {
    public:
        bool is_interpolating() const override { return true; }

    protected:
        using ScaleCommandEx::ScaleCommandEx;
    };

    // Scaling by resolution conversion (RstScale::Rescon).
    class ScaleRescon : public ScaleWithInterpolation {
    public:
        ScaleRescon() : ScaleWithInterpolation(&rescon_) {}
        ScaleCommandEx* clone() const override;

    private:
        RstScale::Rescon rescon_;
    };

    // The colour adjustment the request may hold (RstColorAdjustment applies it); the request only checks
    // that its settings lie within -45..45, -255..255 and -135..45.
    using ColorAdjustmentCommand = RstColorAdjustmentCommand;

    RstProcessCommand() = default;
    virtual ~RstProcessCommand();
    RstProcessCommand(const RstProcessCommand&) = delete;
    RstProcessCommand& operator=(const RstProcessCommand&) = delete;

    // The chain over input (taken as the stage creates take it); null after a report: -1 when a setter
    // could not keep its copy for lack of memory, so that no setting is ever left out unnoticed.
    virtual RstRead* create(RstRead* input) const;

    // False when either size is 0; otherwise keeps the size and a copy of how (false too when the copy
    // cannot be made, which create then refuses).
    bool set_scale(unsigned width, unsigned height, const ScaleCommandEx& how);
    // Toggles the channel reversal; true.
    bool reverse_channel();
    // False for a command that is not valid; otherwise keeps a copy.
    bool set_convert_color(const ConvertColorCommand& command);
    bool set_binarization(const BinarizationCommand& command);
    bool set_index_color(const IndexColorCommand& command);
    // False when either colour is empty; otherwise keeps copies (one byte for a one-channel target, three
    // for RGB).
    bool set_colors(const RstColor8& color0, const RstColor8& color1);

    // The clip rectangle, conversion, adjustment, scale and angle are usable together.
    bool valid() const;

    // Plain settings the owner may assign.
    std::int32_t angle = 0;          // degrees, a multiple of 90
    double x_ratio = 0.0;            // used when no target size is set
    double y_ratio = 0.0;
    RstOwnedPtr<RstRect> clip;       // applied first
    RstOwnedPtr<ColorAdjustmentCommand> color_adjustment;

    // What the setters stored.
    const ScaleCommandEx* scale_command() const { return scale_.get(); }
    unsigned target_width() const { return target_width_; }
    unsigned target_height() const { return target_height_; }
    bool channels_reversed() const { return reverse_; }
    const ConvertColorCommand* conversion() const { return conversion_.get(); }
    const BinarizationCommand* binarization() const { return binarization_.get(); }
    const IndexColorCommand* index_color() const { return index_color_.get(); }
    const RstColor8& color0() const { return color0_; }
    const RstColor8& color1() const { return color1_; }

private:
    friend class RstProcessChain;

    RstOwnedPtr<ScaleCommandEx> scale_;
    std::uint32_t target_width_ = 0;
    std::uint32_t target_height_ = 0;
    bool reverse_ = false;
    RstColor8 color0_;
    RstColor8 color1_;
    RstOwnedPtr<ConvertColorCommand> conversion_;
    RstOwnedPtr<BinarizationCommand> binarization_;
    RstOwnedPtr<IndexColorCommand> index_color_;
    bool short_of_memory_ = false; // a setter's copy could not be made
};

class RstProcessRasterEx {
public:
    // The request's chain over input; -2 "RstProcessRasterEx::create()" for a null input or a request
    // that is not valid.
    static RstRead* create(RstRead* input, const RstProcessCommand& command);
};
