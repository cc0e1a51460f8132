// Per-pixel colour transformers: objects that convert one row of samples of a fixed sample type into
// another, run row by row by the RstTransformColor stage.
//
// A transformer reads pixels x input_channels() samples from src and writes pixels x channels() samples
// to dst; src and dst never overlap. 1-bit samples are packed most significant bit first, and 1-bit
// transformers address them by bit position, so a run of channels need not begin on a byte boundary.
// clone() and inverse() give new objects owned by the caller (null when memory runs out).
//
// Factories pick their template instance from a ColorOutputAttributes (an RstColorAttributes of the
// upstream, or the previous transformer of a chain) by (sample format, bits): (0,1) UIntNBit<1>,
// (0,8) UIntNBit<8>, (0,16) UIntNBit<16>, (2,32) the family's 32-bit real, (2,64) double. A pair the
// family lacks is reported -50 with the family's text and gives null.
#pragma once

#include <vector>

#include "color/FixedReal.h"
#include "core/RstPtr.h"

class RstRead;

class ColorOutputAttributes {
public:
    virtual ~ColorOutputAttributes() = default;
    // Bits per output sample.
    virtual int bits() const = 0;
    // Output channels per pixel.
    virtual int channels() const = 0;
    // Sample-format code of the output.
    virtual int sample_format() const = 0;
};

// The sample attributes of a reader's header (bits per sample, samples per pixel, sample format).
class RstColorAttributes : public ColorOutputAttributes {
public:
    explicit RstColorAttributes(RstRead* reader);
    RstColorAttributes(int bits, int channels, int sample_format)
        : bits_(bits), channels_(channels), sample_format_(sample_format)
    {
    }
    int bits() const override { return bits_; }
    int channels() const override { return channels_; }
    int sample_format() const override { return sample_format_; }

private:
    int bits_ = 0;
    int channels_ = 0;
    int sample_format_ = 0;
};

template <class T>
class Cloneable {
public:
    virtual ~Cloneable() = default;
    // A new copy owned by the caller, or null when memory runs out.
    virtual T* clone() const = 0;
};

class ColorTransformer;

// What inverse() gives: status 0 with the inverse (null only when memory ran out), 2 when the transformer
// is not invertible, 3 when it has no inverse at all.
struct CtInverseResult {
    ColorTransformer* transformer = nullptr;
    int status = 0;
};

enum CtInverseStatus : int { CT_INVERSE_MADE = 0, CT_NOT_INVERTIBLE = 2, CT_NO_INVERSE = 3 };

class ColorTransformer : public ColorOutputAttributes, public Cloneable<ColorTransformer> {
public:
    virtual int input_bits() const = 0;
    virtual int input_channels() const = 0;
    virtual int input_sample_format() const = 0;
    virtual CtInverseResult inverse() const = 0;
    // Untyped row entry: pixels pixels from src to dst (distinct rows).
    virtual void transform(const void* src, void* dst, unsigned pixels) = 0;
    virtual bool valid() const { return true; }
};

// The typed entry for In and Out samples.
template <class In, class Out>
class CtColorTransformer : public ColorTransformer {
public:
    using InSample = typename CtSampleTraits<In>::storage;
    using OutSample = typename CtSampleTraits<Out>::storage;

    int bits() const override { return CtSampleTraits<Out>::bits; }
    int sample_format() const override { return CtSampleTraits<Out>::format; }
    int input_bits() const override { return CtSampleTraits<In>::bits; }
    int input_sample_format() const override { return CtSampleTraits<In>::format; }
    void transform(const void* src, void* dst, unsigned pixels) override
    {
        transform_pixels(static_cast<const InSample*>(src), static_cast<OutSample*>(dst), pixels);
    }
    virtual void transform_pixels(const InSample* src, OutSample* dst, unsigned pixels) = 0;
};

// 1-bit rows: samples are addressed by a byte pointer and a starting bit (0 = most significant).
template <>
class CtColorTransformer<UIntNBit<1>, UIntNBit<1>> : public ColorTransformer {
public:
    int bits() const override { return 1; }
    int sample_format() const override { return 0; }
    int input_bits() const override { return 1; }
    int input_sample_format() const override { return 0; }
    void transform(const void* src, void* dst, unsigned pixels) override
    {
        transform_pixels(static_cast<const std::uint8_t*>(src), 0, static_cast<std::uint8_t*>(dst), 0, pixels);
    }
    virtual void transform_pixels(const std::uint8_t* src, unsigned src_bit, std::uint8_t* dst, unsigned dst_bit,
                                  unsigned pixels) = 0;
};

// Base of the families whose output channel count may differ from the input's.
template <class In, class Out>
class CtColorTransformerMToN : public CtColorTransformer<In, Out> {
public:
    CtColorTransformerMToN(int m, int n) : m_(m), n_(n) {}
    int input_channels() const override { return m_; }
    int channels() const override { return n_; }

protected:
    int m_;
    int n_;
};

// Base of the families that apply one function to every channel.
template <class In, class Out>
class CtColorTransformer1To1xM : public CtColorTransformer<In, Out> {
public:
    explicit CtColorTransformer1To1xM(int m) : m_(m) {}
    int input_channels() const override { return m_; }
    int channels() const override { return m_; }

protected:
    int m_;
};

// A chain of transformers, first applied first.
using ColorTransformerList = std::vector<RstCountedPtr<ColorTransformer>>;

// Bit access for packed 1-bit rows, most significant bit first.
inline unsigned ct_get_bit(const std::uint8_t* row, std::size_t bit)
{
    return (row[bit >> 3] >> (7 - (bit & 7))) & 1u;
}
inline void ct_put_bit(std::uint8_t* row, std::size_t bit, unsigned v)
{
    const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (bit & 7));
    if (v)
        row[bit >> 3] |= mask;
    else
        row[bit >> 3] &= static_cast<std::uint8_t>(~mask);
}
