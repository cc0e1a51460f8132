// Composes an RstMRCCanvas into one raster at a requested size: a one-colour raster of the base colour
// with every object pasted on it in list order, each decoded, scaled to its place and, where it has a
// mask, copied only where the mask is set. Nothing is decoded while the chain is built.
#pragma once
#include "core/RstRead.h"
#include "formats/mrc/RstMRCCanvas.h"
#include "geometry/RstScaleCommand.h"

class RstComposeMRCCanvas : public RstReadDecorator {
public:
    // The composed page at width x height. -2 "RstComposeMRCCanvas::create()" for a null canvas or a
    // size of 0 or beyond RstMRCLimits; -1 with the same text when the base raster cannot be made or an
    // object fails. The stage owns the canvas once create succeeded; on failure the caller keeps it.
    static RstRead* create(RstMRCCanvas* canvas, unsigned width, unsigned height, RstScale::ScaleCommand& strategy);
    // The page scaled by one factor (finite and above 0, else -2 with the same text).
    static RstRead* create(RstMRCCanvas* canvas, double scale, RstScale::ScaleCommand& strategy);

    ~RstComposeMRCCanvas() override;
    // Takes the canvas over.
    bool initiate() override;

    class MRCObjectVisitor : public RstMRCCanvas::ObjectVisitor {
    public:
        MRCObjectVisitor(RstRead* base, unsigned width, unsigned height, RstScale::ScaleCommand& strategy,
                         double x_ratio, double y_ratio)
            : current_(base), width_(width), height_(height), strategy_(strategy), x_ratio_(x_ratio),
              y_ratio_(y_ratio)
        {
        }
        ~MRCObjectVisitor() override = default;
        int visit_unmasked_image(RstMRCCanvas::UnmaskedImage& object) override;
        int visit_masked_image(RstMRCCanvas::MaskedImage& object) override;
        int visit_masked_color(RstMRCCanvas::MaskedColor& object) override;
        // The composed reader, taken out of the visitor.
        RstRead* take() { return current_.release(); }

    private:
        struct Place {
            int width = 0;
            int height = 0;
            int x = 0;
            int y = 0;
        };
        // 1 the object is placed at place, 0 it is skipped (nothing to show), -1 it cannot be scaled.
        int geometry(const RstMRCRect& r, Place& place) const;
        // Places the object and saves the status object's code; false, with the visit's result, when the
        // object is skipped or refused as too large to scale.
        bool begin(const RstMRCRect& r, Place& place, int& saved, int& result);
        // One visit: the object placed by begin(), drawn by draw(place) (false on failure), its code by
        // finish().
        template <typename Draw>
        int draw_object(const RstMRCRect& r, Draw&& draw);
        bool decode(RstEndPtr<RstRead>& reader);
        bool scale(RstEndPtr<RstRead>& reader, int width, int height);
        bool match_canvas(RstEndPtr<RstRead>& object);
        bool threshold_canvas(RstEndPtr<RstRead>& object);
        bool scale_mask(RstEndPtr<RstRead>& mask, int width, int height, RstEndPtr<RstRead>& foreground);
        // Pastes foreground where mask is set (or everywhere without a mask).
        bool paste(RstEndPtr<RstRead>& mask, RstEndPtr<RstRead>& foreground, const Place& place);
        // The code a visit returns: the last code raised since begin() (or the failure), the status
        // object's earlier code, and the row code as begin() found it, put back unless it is an error.
        int finish(int saved, bool ok);

        RstEndPtr<RstRead> current_;
        bool first_ = true;
        int saved_row_ = 1; // the row code begin() found
        unsigned width_;
        unsigned height_;
        RstScale::ScaleCommand& strategy_;
        double x_ratio_;
        double y_ratio_;
    };

private:
    RstComposeMRCCanvas(RstRead* input, RstMRCCanvas* canvas) : RstReadDecorator(input), canvas_(canvas) {}
    RstMRCCanvas* canvas_;
    bool owns_canvas_ = false;
};
