// A mixed-raster-content page: a page size, a base colour and an ordered list of placed objects (images,
// masked images, masked colours) whose pixels come from readers. The first object lies at the bottom, the
// last on top. RstComposeMRCCanvas turns a canvas into one raster.
//
// Placement rectangles are inclusive canvas coordinates in signed 64 bits: an object may reach past any
// edge of the page, and composing cuts what lies outside.
#pragma once
#include <cstdint>
#include <vector>
#include "core/RstColorType.h"
#include "core/RstDivide.h"
#include "core/RstRead.h"

template <class T>
class Cloneable {
public:
    virtual ~Cloneable() = default;
    // A new copy; null after a report when it cannot be made.
    virtual T* clone() const = 0;
};

// Limits a canvas and its objects stay within, so that composing stays in time, memory and stack.
struct RstMRCLimits {
    // Largest page, image or placed side in pixels (what the scalers accept).
    static constexpr std::int64_t max_side = 65535;
    // Largest page or image area in pixels: A0 at 1200 dpi.
    static constexpr std::int64_t max_area = std::int64_t(39732) * 56160;
    // Most objects on one canvas: the composed chain grows by a few stages per object, and it is read
    // and ended by recursion.
    static constexpr std::size_t max_objects = 1000;
    // True for a size of at least 1 x 1 within the side and area limits.
    static bool size_within(std::uint64_t width, std::uint64_t height)
    {
        return width >= 1 && height >= 1 && width <= std::uint64_t(max_side) &&
               height <= std::uint64_t(max_side) && width * height <= std::uint64_t(max_area);
    }
};

// Rounds half away from zero (the value must fit 64 bits).
inline std::int64_t rst_round_away(double v)
{
    return static_cast<std::int64_t>(v >= 0 ? v + 0.5 : v - 0.5);
}

// Inclusive rectangle in canvas pixels.
struct RstMRCRect {
    std::int64_t x0 = 0;
    std::int64_t x1 = -1;
    std::int64_t y0 = 0;
    std::int64_t y1 = -1;
    std::int64_t width() const { return x1 - x0 + 1; }
    std::int64_t height() const { return y1 - y0 + 1; }
};

class RstMRCCanvas : public Cloneable<RstMRCCanvas> {
public:
    class ConstantColor {
    public:
        ConstantColor() = default;
        // Copies count bytes. -2 "RstMRCCanvas::ConstantColor::ConstantColor()" (the value is made all the
        // same) for a null type, fewer bytes than the type's channels, or 0 bits.
        ConstantColor(const unsigned char* bytes, std::size_t count, RstColorType* type, unsigned bits);
        const std::vector<unsigned char>& bytes() const { return bytes_; }
        RstColorType* color_type() const { return color_type_; }
        unsigned bits_per_sample() const { return bits_; }
    private:
        std::vector<unsigned char> bytes_;
        RstColorType* color_type_ = nullptr;
        unsigned bits_ = 0;
    };

    // Makes one layer reader readable any number of times, each consumer with its own line position.
    class RstLink {
    public:
        RstLink() = default;
        // Takes the reader over; a null one -2 "RstMRCCanvas::RstLink::RstLink()" and an empty link.
        explicit RstLink(RstRead* reader);
        RstLink(const RstLink& other);
        RstLink& operator=(const RstLink& other);
        ~RstLink();
        // A new reader of the layer from its first line; null when the link is empty.
        RstRead* create_reader() const;
        bool empty() const { return first_ == nullptr; }
    private:
        RstDivide* divide_ = nullptr;
        RstRead* first_ = nullptr;
    };

    class ObjectVisitor;

    class MRCObject : public Cloneable<MRCObject> {
    public:
        explicit MRCObject(const RstMRCRect& rect) : rect_(rect) {}
        ~MRCObject() override = default;
        virtual void release() { delete this; }
        virtual int accept(ObjectVisitor& visitor) = 0;
        const RstMRCRect& rect() const { return rect_; }
    private:
        RstMRCRect rect_;
    };

    class UnmaskedImage : public MRCObject {
    public:
        // Takes the image: null, the image ended, when the object or its link cannot be made.
        static UnmaskedImage* create(RstRead* image, const RstMRCRect& rect);
        MRCObject* clone() const override;
        int accept(ObjectVisitor& visitor) override;
        const RstLink& image() const { return image_; }
    private:
        UnmaskedImage(const RstMRCRect& rect, const RstLink& image) : MRCObject(rect), image_(image) {}
        UnmaskedImage(const UnmaskedImage&) = default;
        RstLink image_;
    };

    class MaskedImage : public MRCObject {
    public:
        // The mask must be 1 bit, 1 sample, else -3 "RstMRCCanvas::MaskedImage::create()", both readers
        // ended and null. Takes both readers: null, both ended, when the object or a link cannot be made.
        static MaskedImage* create(RstRead* image, RstRead* mask, const RstMRCRect& rect);
        MRCObject* clone() const override;
        int accept(ObjectVisitor& visitor) override;
        const RstLink& image() const { return image_; }
        const RstLink& mask() const { return mask_; }
    private:
        MaskedImage(const RstMRCRect& rect, const RstLink& image, const RstLink& mask)
            : MRCObject(rect), image_(image), mask_(mask)
        {
        }
        MaskedImage(const MaskedImage&) = default;
        RstLink image_;
        RstLink mask_;
    };

    class MaskedColor : public MRCObject {
    public:
        // The mask must be 1 bit, 1 sample, else -3 "RstMRCCanvas::MaskedColor::create()", the mask ended
        // and null.
        static MaskedColor* create(const ConstantColor& colour, RstRead* mask, const RstMRCRect& rect);
        MRCObject* clone() const override;
        int accept(ObjectVisitor& visitor) override;
        const ConstantColor& color() const { return color_; }
        const RstLink& mask() const { return mask_; }
    private:
        MaskedColor(const RstMRCRect& rect, const ConstantColor& colour, RstRead* mask)
            : MRCObject(rect), color_(colour), mask_(mask)
        {
        }
        MaskedColor(const MaskedColor&) = default;
        ConstantColor color_;
        RstLink mask_;
    };

    class ObjectVisitor {
    public:
        virtual ~ObjectVisitor() = default;
        virtual int visit_unmasked_image(UnmaskedImage& object) = 0;
        virtual int visit_masked_image(MaskedImage& object) = 0;
        virtual int visit_masked_color(MaskedColor& object) = 0;
    };

    // An empty canvas; -1 "RstMRCCanvas::create()" and null when it cannot be allocated.
    static RstMRCCanvas* create(unsigned width, unsigned height, const ConstantColor& base);
    // Releases every object in list order.
    ~RstMRCCanvas() override;
    // A deep copy whose objects share the layer readers of this canvas's objects. -1 "RstMRCCanvas::clone()"
    // when it cannot be allocated, -1 "RstMRCCanvas::RstMRCCanvas()" when an object cannot be copied.
    RstMRCCanvas* clone() const override;
    void release() { delete this; }

    unsigned width() const { return width_; }
    unsigned height() const { return height_; }
    const ConstantColor& base_color() const { return base_; }
    void set_base_color(const ConstantColor& colour) { base_ = colour; }
    // The canvas owns the object from a successful append on; false (object still the caller's) when the
    // list cannot grow.
    bool append(MRCObject* object);
    std::size_t object_count() const { return objects_.size(); }
    MRCObject* object(std::size_t i) const { return objects_[i]; }

private:
    RstMRCCanvas(unsigned width, unsigned height, const ConstantColor& base)
        : width_(width), height_(height), base_(base)
    {
    }
    unsigned width_;
    unsigned height_;
    ConstantColor base_;
    std::vector<MRCObject*> objects_;
};
