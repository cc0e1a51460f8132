// Colour-type singletons: one shared object per colour model, compared by identity. Every test of a
// header's colour type is an identity comparison with an accessor's result or one of the queries.
#pragma once

class RstColorType {
public:
    virtual ~RstColorType() = default;
    virtual bool is_gray() const { return false; }
    virtual bool is_gray_reverse() const { return false; }
    virtual bool is_rgb() const { return false; }
    virtual bool is_cmy() const { return false; }
    virtual bool is_cmyk() const { return false; }
    virtual bool is_lab() const { return false; }
    virtual bool is_ycbcr() const { return false; }
    virtual bool is_hsl() const { return false; }
    virtual bool is_lstar() const { return false; }
    // Number of colour channels (0 for the base with no model).
    virtual int channels() const { return 0; }

protected:
    RstColorType() = default;
    RstColorType(const RstColorType&) = delete;
    RstColorType& operator=(const RstColorType&) = delete;
    friend RstColorType* rst_color_type_unknown();
};

class RstGrayColorType : public RstColorType {
public:
    bool is_gray() const override { return true; }
    int channels() const override { return 1; }
};

class RstGrayReverseColorType : public RstColorType {
public:
    bool is_gray_reverse() const override { return true; }
    int channels() const override { return 1; }
};

class RstRGBColorType : public RstColorType {
public:
    bool is_rgb() const override { return true; }
    int channels() const override { return 3; }
};

class RstCMYColorType : public RstColorType {
public:
    bool is_cmy() const override { return true; }
    int channels() const override { return 3; }
};

class RstCMYKColorType : public RstColorType {
public:
    bool is_cmyk() const override { return true; }
    int channels() const override { return 4; }
};

class RstYCbCrColorType : public RstColorType {
public:
    bool is_ycbcr() const override { return true; }
    int channels() const override { return 3; }
};

class RstHSLColorType : public RstColorType {
public:
    bool is_hsl() const override { return true; }
    int channels() const override { return 3; }
};

// Both CIE Lab and ITU Lab are singletons of this class; tell them apart by pointer.
class RstLABColorType : public RstColorType {
public:
    bool is_lab() const override { return true; }
    int channels() const override { return 3; }
};

class RstLstarColorType : public RstGrayColorType {
public:
    bool is_lstar() const override { return true; }
};

RstColorType* rst_color_type_unknown();
RstColorType* rst_color_type_gray();
RstColorType* rst_color_type_gray_reverse(); // gray where 0 is white: bilevel pages
RstColorType* rst_color_type_rgb();
RstColorType* rst_color_type_cmy();
RstColorType* rst_color_type_cmyk();
RstColorType* rst_color_type_ycbcr();
RstColorType* rst_color_type_hsl();
RstColorType* rst_color_type_lab();     // CIE L*a*b*
RstColorType* rst_color_type_itu_lab(); // ITU L*a*b*
RstColorType* rst_color_type_lstar();
