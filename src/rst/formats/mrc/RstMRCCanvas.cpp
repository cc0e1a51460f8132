/*
 * Builds and copies the layered page that a visitor later walks. A reader handed to a create()
 * goes into an RstLink, which puts an RstDivide over it; readers made from that divide let several
 * consumers read one layer. Copying an object or a whole canvas copies its links, so the copies
 * share the divide while each holds a reader of its own. An object belongs to its maker until
 * append() succeeds, then to the canvas, which releases it in its destructor.
 */
#include "formats/mrc/RstMRCCanvas.h"
#include <new>
#include "core/RstStatus.h"

RstMRCCanvas::ConstantColor::ConstantColor(const unsigned char* bytes, std::size_t count, RstColorType* type,
                                           unsigned bits)
    : color_type_(type), bits_(bits)
{
    if (bytes && count)
        bytes_.assign(bytes, bytes + count);
    if (!type || count < static_cast<std::size_t>(type->channels()) || bits == 0)
        rst_report(RST_INVALID_ARGUMENT, "RstMRCCanvas::ConstantColor::ConstantColor()");
}

RstMRCCanvas::RstLink::RstLink(RstRead* reader)
{
    if (!reader) {
        rst_report(RST_INVALID_ARGUMENT, "RstMRCCanvas::RstLink::RstLink()");
        return;
    }
    // The reader is ours from here: a divide that cannot be made, or throws, leaves it to be ended here.
    RstEndPtr<RstRead> held(reader);
    divide_ = RstDivideNoBuffer::create(reader);
    if (!divide_)
        return;
    // The divide now stands over the reader, so the guard lets go; keeping both would end the
    // reader twice once the divide is ended.
    held.release();
    try {
        first_ = divide_->create_reader();
    } catch (...) {
        first_ = nullptr;
        // The destructor does not run for a constructor that throws, so the divide is ended here
        // before the exception goes on.
        try {
            divide_->end();
        } catch (...) {
        }
        divide_ = nullptr;
        throw;
    }
    if (!first_) {
        // Nothing holds the divide: ending it ends the layer reader too.
        divide_->end();
        divide_ = nullptr;
    }
}

// A copy takes its own reader from the shared divide. When that fails the copy becomes empty but
// leaves the divide running, since the source link still reads from it.
RstMRCCanvas::RstLink::RstLink(const RstLink& other) : divide_(other.divide_)
{
    if (divide_)
        first_ = divide_->create_reader();
    if (!first_)
        divide_ = nullptr;
}

RstMRCCanvas::RstLink& RstMRCCanvas::RstLink::operator=(const RstLink& other)
{
    if (this != &other) {
        // The old reader leaves with the local copy and is ended by its destructor, after the new
        // one has been made.
        RstLink copy(other);
        std::swap(divide_, copy.divide_);
        std::swap(first_, copy.first_);
    }
    return *this;
}

// Ends this link's reader and not the divide, which other links may still share. Exceptions stop
// here because one leaving a destructor would terminate the program.
RstMRCCanvas::RstLink::~RstLink()
{
    if (first_) {
        try {
            first_->end();
        } catch (...) {
        }
    }
}

RstRead* RstMRCCanvas::RstLink::create_reader() const
{
    return divide_ && first_ ? divide_->create_reader() : nullptr;
}

namespace {
bool is_bilevel_mask(RstRead* mask)
{
    RstHeader h(mask);
    return h.bits_per_sample == 1 && h.samples_per_pixel == 1;
}
} // namespace

RstMRCCanvas::UnmaskedImage* RstMRCCanvas::UnmaskedImage::create(RstRead* image, const RstMRCRect& rect)
{
    // The link takes the image first, so that it is ended whatever fails after.
    const RstLink link(image);
    if (link.empty())
        return nullptr;
    auto* made = new (std::nothrow) UnmaskedImage(rect, link);
    // The object holds a copy of the link, and that copy can come out empty even when the local
    // link did not.
    if (made && made->image_.empty()) {
        made->release();
        return nullptr;
    }
    return made;
}

RstMRCCanvas::MRCObject* RstMRCCanvas::UnmaskedImage::clone() const
{
    return new (std::nothrow) UnmaskedImage(*this);
}

int RstMRCCanvas::UnmaskedImage::accept(ObjectVisitor& visitor)
{
    return visitor.visit_unmasked_image(*this);
}

RstMRCCanvas::MaskedImage* RstMRCCanvas::MaskedImage::create(RstRead* image, RstRead* mask, const RstMRCRect& rect)
{
    if (!mask || !is_bilevel_mask(mask)) {
        if (image)
            image->end();
        if (mask)
            mask->end();
        rst_report(RST_UNSUPPORTED_INPUT, "RstMRCCanvas::MaskedImage::create()");
        return nullptr;
    }
    // Guards the mask while the image is initiated: on failure the image is ended by hand and the
    // mask by this guard.
    RstEndPtr<RstRead> held_mask(mask);
    if (image && !image->ensure_initiated()) {
        image->end();
        return nullptr;
    }
    // The links take the readers first, so that both are ended whatever fails after.
    const RstLink image_link(image);
    const RstLink mask_link(held_mask.release());
    // A null image is not caught earlier: it makes an empty link and is refused here.
    if (image_link.empty() || mask_link.empty())
        return nullptr;
    auto* made = new (std::nothrow) MaskedImage(rect, image_link, mask_link);
    if (made && (made->image_.empty() || made->mask_.empty())) {
        made->release();
        return nullptr;
    }
    return made;
}

RstMRCCanvas::MRCObject* RstMRCCanvas::MaskedImage::clone() const
{
    return new (std::nothrow) MaskedImage(*this);
}

int RstMRCCanvas::MaskedImage::accept(ObjectVisitor& visitor)
{
    return visitor.visit_masked_image(*this);
}

RstMRCCanvas::MaskedColor* RstMRCCanvas::MaskedColor::create(const ConstantColor& colour, RstRead* mask,
                                                             const RstMRCRect& rect)
{
    if (!mask || !is_bilevel_mask(mask)) {
        if (mask)
            mask->end();
        rst_report(RST_UNSUPPORTED_INPUT, "RstMRCCanvas::MaskedColor::create()");
        return nullptr;
    }
    return new (std::nothrow) MaskedColor(rect, colour, mask);
}

RstMRCCanvas::MRCObject* RstMRCCanvas::MaskedColor::clone() const
{
    return new (std::nothrow) MaskedColor(*this);
}

int RstMRCCanvas::MaskedColor::accept(ObjectVisitor& visitor)
{
    return visitor.visit_masked_color(*this);
}

RstMRCCanvas* RstMRCCanvas::create(unsigned width, unsigned height, const ConstantColor& base)
{
    auto* canvas = new (std::nothrow) RstMRCCanvas(width, height, base);
    if (!canvas)
        rst_report(RST_NO_MEMORY, "RstMRCCanvas::create()");
    return canvas;
}

RstMRCCanvas::~RstMRCCanvas()
{
    for (MRCObject* object : objects_)
        object->release();
}

RstMRCCanvas* RstMRCCanvas::clone() const
{
    auto* copy = new (std::nothrow) RstMRCCanvas(width_, height_, base_);
    if (!copy) {
        rst_report(RST_NO_MEMORY, "RstMRCCanvas::clone()");
        return nullptr;
    }
    for (MRCObject* object : objects_) {
        MRCObject* c = object->clone();
        // A clone that append() did not take is still ours and is released first; releasing the
        // copy then frees the objects already in it.
        if (!c || !copy->append(c)) {
            if (c)
                c->release();
            copy->release();
            rst_report(RST_NO_MEMORY, "RstMRCCanvas::RstMRCCanvas()");
            return nullptr;
        }
    }
    return copy;
}

bool RstMRCCanvas::append(MRCObject* object)
{
    try {
        objects_.push_back(object);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
