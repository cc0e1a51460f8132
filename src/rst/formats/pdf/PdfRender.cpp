// Page interpretation: the content operators of image-only pages and the object list they write. Nothing
// is painted; every placed image becomes one record with its size, coding, colour model, placement (the
// CTM in 600-dpi device pixels, y downward) and the range of its raw data in the file.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/pdf/PdfColor.h"
#include "formats/pdf/PdfDocument.h"
#include "formats/pdf/PdfFilters.h"
#include "formats/pdf/PdfLexer.h"

namespace {

// Runs one page's content and turns its images into a linked list of records. pdf_render_page_n
// sets up the matrix and page record, then feeds each content stream through the parser: operands
// go on the stack, and operators pop them by way of the handler table. Matrix and colour operators
// change the state of the current level, and Do reads an image dictionary into ImageParams and
// appends a record using that state. The matrix, counters and list are shared globals, so pages
// run one at a time and setup has to come before any operator.
constexpr float kScale = 8.333333f; // 600 / 72

// A point maps to x' = a*x + c*y + e and y' = b*x + d*y + f; op_cm multiplies in that convention.
struct Ctm {
    float a, b, c, d, e, f;
};

// The graphics state: its levels (0 is the page's initial state) and the current depth. The CTM of each
// level is here; its colour fields are in the colour module under the same level numbers.
struct PdfGState {
    Ctm ctm[PDF_GSTATE_LEVELS];
    int level = 0;

    // Returns a reference, so op_cm changes the level in place and has to copy the old matrix
    // first.
    Ctm& current() { return ctm[level]; }
};

PdfGState g_gstate;

// Arrays and dictionaries still open in the operand stack. While it is above zero, operators leave
// the stack and scope alone. It carries over between the streams of one Contents array.
int g_bracket_depth = 0;
// Image records appended since the page record; that record and the end record are not counted.
int g_object_count = 0;
std::int64_t g_operators = 0; // run on the page being interpreted

// Thrown inside a text block by an operator that raises 20 or lacks or mistypes an operand: the operator
// is skipped with its operands.
struct OperatorSkipped {};

// Between BT and ET the three listed codes unwind to the loop in pdf_run_content_stream, which
// goes on with the next item. Other codes, and all codes outside a text block, go to pdf_fail.
[[noreturn]] void operator_error(int code)
{
    if (pdf_errors_suppressed() && (code == PDF_ERR_UNSUPPORTED || code == PDF_ERR_TYPE ||
                                    code == PDF_ERR_UNDERFLOW))
        throw OperatorSkipped{};
    pdf_fail(code);
}

PdfObject* pop_any()
{
    // Checked before popping so that a missing operand goes through operator_error and can be
    // skipped in a text block.
    if (pdf_stack_depth() <= 0)
        operator_error(PDF_ERR_UNDERFLOW);
    return pdf_pop();
}

// The object is already off the stack when its kind is refused; the operands below it are dropped
// by the interpreter's clean-up after the operator.
PdfObject* pop_kind(int kind)
{
    PdfObject* o = pop_any();
    if (o->kind != kind)
        operator_error(PDF_ERR_TYPE);
    return o;
}

float pop_number()
{
    PdfObject* o = pop_any();
    if (o->kind == PDF_INTEGER)
        return static_cast<float>(o->v.i);
    if (o->kind == PDF_REAL)
        return o->v.f;
    operator_error(PDF_ERR_TYPE);
}

// Checks the operands of operators that have no effect here: the values are dropped, but a missing
// or non-numeric one still raises its error.
void pop_numbers(int n)
{
    for (int i = 0; i < n; ++i)
        pop_number();
}

// ---- Object list ----

PdfImtNode* new_node(int record_bytes)
{
    // Node and record share one block, so free_list needs one free per node. The zero fill
    // matters: it ends the list at a new node and gives 0 to record words that are never set, such
    // as a thumbnail's placement.
    void* p = std::calloc(1, sizeof(PdfImtNode) + static_cast<std::size_t>(record_bytes));
    if (!p)
        pdf_fail(PDF_ERR_MEMORY);
    return static_cast<PdfImtNode*>(p);
}

// The tail is read only when there is a head, and the node must arrive with a null next, as
// new_node leaves it.
void append_node(PdfImtNode* n)
{
    PdfImtNode*& head = pdf_imt_head();
    PdfImtNode*& tail = pdf_imt_tail();
    if (!head)
        head = n;
    else
        tail->next = n;
    tail = n;
}

// A float that must fit a 32-bit int once truncated; anything else raises 3.
std::int32_t to_int(double v)
{
    // The bounds are those of truncation, not of the int itself: -2147483648.5 passes and becomes
    // -2147483648. Values outside them must not reach the cast, whose result would be undefined.
    if (!std::isfinite(v) || v <= -2147483649.0 || v >= 2147483648.0)
        pdf_fail(PDF_ERR_VALUE);
    return static_cast<std::int32_t>(v);
}

// Keeps the exact single-precision pattern in an integer word: 1.0 becomes 0x3F800000.
std::uint32_t float_bits(float v)
{
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

void free_list()
{
    PdfImtNode* n = pdf_imt_head();
    while (n) {
        // Read before the node is freed, since the link lives inside it.
        PdfImtNode* next = n->next;
        std::free(n);
        n = next;
    }
    pdf_imt_head() = pdf_imt_tail() = nullptr;
}

// Starts a new list with the page record. The previous page's list is freed first, so a page
// refused for its size leaves an empty list rather than the old one.
void pdf_imt_begin(double width, double height, int rotation)
{
    free_list();
    // Points become 600-dpi pixels: 612 gives 5100. Rounding to float before truncation lets
    // 5099.99999 count as 5100 instead of 5099.
    const std::int32_t w = to_int(static_cast<float>(width * 600.0 / 72.0));
    const std::int32_t h = to_int(static_cast<float>(height * 600.0 / 72.0));
    // A side under 0.12 points truncates to 0 pixels and is refused here.
    if (w <= 0 || h <= 0)
        pdf_fail(PDF_ERR_VALUE);
    PdfImtNode* n = new_node(PDF_IMT_HEADER_BYTES + 4);
    pdf_imt_set_word(n, 0, PDF_IMT_MAGIC);
    pdf_imt_set_word(n, 4, 0x00010000);
    pdf_imt_set_word(n, 8, static_cast<std::uint32_t>(w));
    pdf_imt_set_word(n, 12, static_cast<std::uint32_t>(h));
    pdf_imt_set_word(n, 16, 600);
    pdf_imt_set_word(n, 20, 600);
    pdf_imt_set_word(n, 24, 1);
    // Stored in the four extra bytes after the header, just as the caller passed it and not
    // reduced to 0..359: -90 is written as 0xFFFFFFA6.
    pdf_imt_set_word(n, PDF_IMT_HEADER_BYTES, static_cast<std::uint32_t>(rotation));
    append_node(n);
    g_object_count = 0;
}

void pdf_imt_end()
{
    PdfImtNode* n = new_node(PDF_IMT_END_BYTES);
    pdf_imt_set_word(n, 0, PDF_IMT_END);
    // One more than the number of image records: a page with two images writes 3.
    pdf_imt_set_word(n, 4, static_cast<std::uint32_t>(g_object_count + 1));
    append_node(n);
}

int compression_code(int mode)
{
    switch (mode) {
    case PDF_DECODER_JPEG: return 32;
    case PDF_DECODER_G3: return 16;
    case PDF_DECODER_G4: return 17;
    case PDF_DECODER_G4_ALIGNED: return 999;
    // PDF_DECODER_NONE ends up here, along with any mode that has no case of its own.
    default: return 1;
    }
}

int color_code(int space)
{
    switch (space) {
    case PDF_CS_GRAY: return 16;
    case PDF_CS_RGB: return 32;
    case PDF_CS_CALGRAY: return 18;
    case PDF_CS_CALRGB: return 33;
    case PDF_CS_LAB: return 36;
    // 0 marks a space without a record code. pdf_emit_image refuses it, while a stencil's record
    // takes it as it is.
    default: return 0;
    }
}

// One image's parameters, each taken from that image's own dictionary and filter.
struct ImageParams {
    int width = 0;
    int height = 0;
    int bits = 0;
    // True when Decode is [1 0]; set only for stencils and one-bit images.
    bool inverted = false;
    // 0 without a mask, 1 for a Mask array, 2 for any other Mask entry, 3 for an SMask, which wins
    // over Mask.
    int mask_mode = 0;
    int decoder_mode = PDF_DECODER_NONE;
    // Compared only with 1, so -1 and 0 act alike.
    int black_is1 = -1;
    std::int64_t offset = 0;
    std::int64_t length = 0;
};

// `clear_paints` marks a stencil mask that paints where its bits are clear (word 40 of its record).
void pdf_imt_add_object(int kind, const ImageParams& im, int color, bool thumbnail, bool clear_paints = false)
{
    // A canvas holds no more: the page ends here, whatever the rest of its content, and in a text block too.
    if (g_object_count >= PDF_IMT_MAX_OBJECTS)
        pdf_fail(PDF_ERR_OBJECTS);
    // Offset and length are written as 32-bit words, so larger values are refused rather than cut.
    // This and the matrix checks come before new_node, so a refusal leaves no unlinked node
    // behind.
    if (im.offset > 0xFFFFFFFFLL || im.length > 0xFFFFFFFFLL)
        pdf_fail(PDF_ERR_VALUE);
    const Ctm& m = g_gstate.current();
    std::int32_t e = 0, f = 0;
    if (!thumbnail) {
        if (!std::isfinite(m.a) || !std::isfinite(m.b) || !std::isfinite(m.c) || !std::isfinite(m.d))
            pdf_fail(PDF_ERR_VALUE);
        e = to_int(m.e);
        f = to_int(m.f);
    }
    PdfImtNode* n = new_node(PDF_IMT_OBJECT_BYTES);
    pdf_imt_set_word(n, 0, static_cast<std::uint32_t>(kind));
    pdf_imt_set_word(n, 20, static_cast<std::uint32_t>(im.width));
    pdf_imt_set_word(n, 24, static_cast<std::uint32_t>(im.height));
    // Width rounded up to whole bytes at one bit per pixel: 10 gives 2. Adding in 64 bits keeps a
    // width near the int limit from overflowing.
    pdf_imt_set_word(n, 28, static_cast<std::uint32_t>((static_cast<std::int64_t>(im.width) + 7) / 8));
    pdf_imt_set_word(n, 32, static_cast<std::uint32_t>(compression_code(im.decoder_mode)));
    pdf_imt_set_word(n, 36, static_cast<std::uint32_t>(color));
    pdf_imt_set_word(n, 40, clear_paints ? 1u : 0u);
    const unsigned char* fill = pdf_gstate_color()->fill;
    pdf_imt_set_word(n, 52, fill[0]);
    pdf_imt_set_word(n, 56, fill[1]);
    pdf_imt_set_word(n, 60, fill[2]);
    pdf_imt_set_word(n, 64, static_cast<std::uint32_t>(im.length));
    pdf_imt_set_word(n, 68, static_cast<std::uint32_t>(im.offset));
    if (!thumbnail) {
        pdf_imt_set_word(n, 72, float_bits(m.a));
        pdf_imt_set_word(n, 76, float_bits(m.b));
        pdf_imt_set_word(n, 80, float_bits(m.c));
        pdf_imt_set_word(n, 84, float_bits(m.d));
        pdf_imt_set_word(n, 88, static_cast<std::uint32_t>(e));
        pdf_imt_set_word(n, 92, static_cast<std::uint32_t>(f));
    }
    append_node(n);
    ++g_object_count;
    // The decoder mode is shared with the code that opens streams, so it is cleared for the next
    // image.
    pdf_image_set_decoder(PDF_DECODER_NONE, -1);
}

// ---- Graphics state ----

void pdf_gstate_push()
{
    // The copy goes to level + 1, so the last level must refuse another push before anything is
    // written.
    if (g_gstate.level >= PDF_GSTATE_LEVELS - 1)
        pdf_fail(PDF_ERR_OVERFLOW);
    g_gstate.ctm[g_gstate.level + 1] = g_gstate.current();
    ++g_gstate.level;
    pdf_color_select_level(g_gstate.level, true);
}

// A Q without a matching q is ignored at level 0. Otherwise the matrix and colour levels step down
// together, as they must to stay in line.
void pdf_gstate_pop()
{
    if (g_gstate.level == 0)
        return;
    --g_gstate.level;
    pdf_color_select_level(g_gstate.level, false);
}

// ---- Images ----

// The stream's raw data range, clipped to the end of the file; read before anything takes its bytes.
void pdf_image_set_data(PdfObject* stream, ImageParams& im)
{
    PdfFileWindow* w = stream->source ? stream->source->window : nullptr;
    if (!w)
        pdf_fail(PDF_ERR_MISSING);
    im.offset = w->pos;
    // A window whose end is not past its position gives 0, which pdf_emit_image then refuses for
    // uncompressed samples.
    im.length = w->end > w->pos ? w->end - w->pos : 0;
}

// A Filter entry other than the image codings the library decodes leaves the data unusable as they are.
void check_image_filter(PdfObject* stream, const ImageParams& im)
{
    PdfObject* filter = pdf_dict_get(stream, "Filter");
    // An empty Filter array counts as no filter, as does a null entry in the test below.
    if (filter && filter->kind == PDF_ARRAY && pdf_array_count(filter) == 0)
        filter = nullptr;
    if (filter && filter->kind != PDF_NULL && im.decoder_mode == PDF_DECODER_NONE)
        pdf_fail(PDF_ERR_UNSUPPORTED);
}

// Any space other than the two gray ones counts as three components.
int space_components(int space) { return space == PDF_CS_GRAY || space == PDF_CS_CALGRAY ? 1 : 3; }

// Decode of an 8-bit image: only the default mapping is taken (anything else would need the pixels
// remapped).
void check_default_decode(PdfObject* decode)
{
    // Reads the space that pdf_read_image has just resolved into the colour state, so it must run
    // after that step.
    const int space = pdf_gstate_color()->space;
    const int n = space_components(space);
    float v[6] = {};
    if (!pdf_array_get_floats(decode, 2 * n, v))
        pdf_fail(PDF_ERR_UNSUPPORTED);
    for (int i = 0; i < n; ++i) {
        float lo = 0, hi = 1;
        if (space == PDF_CS_LAB) {
            const float* r = pdf_gstate_color()->range;
            // The range array holds only the a and b limits of Lab: component 1 uses r[0] and
            // r[1], component 2 uses r[2] and r[3]. Component 0 is lightness, 0 to 100.
            lo = i == 0 ? 0.0f : r[2 * i - 2];
            hi = i == 0 ? 100.0f : r[2 * i - 1];
        }
        if (v[2 * i] != lo || v[2 * i + 1] != hi)
            pdf_fail(PDF_ERR_UNSUPPORTED);
    }
}

void pdf_image_set_decode_and_mask(ImageParams& im, bool mask, PdfObject* decode, PdfObject* mask_entry,
                                   PdfObject* smask)
{
    im.inverted = false;
    if (decode) {
        if (mask || im.bits == 1) {
            float v[2];
            // Two numbers exactly, in either order of 0 and 1; a partial mapping such as [0 0.5]
            // is refused.
            if (!pdf_array_get_floats(decode, 2, v) || !((v[0] == 0 && v[1] == 1) || (v[0] == 1 && v[1] == 0)))
                pdf_fail(PDF_ERR_TYPE);
            im.inverted = v[0] == 1;
        } else {
            check_default_decode(decode);
        }
    }
    im.mask_mode = !mask_entry ? 0 : mask_entry->kind == PDF_ARRAY ? 1 : 2;
    if (smask)
        im.mask_mode = 3;
}

// A stencil paints where its sample is 0, or 1 with Decode [1 0]. Raw data are the samples; CCITT data
// decode to set bits for black, which is sample 0 unless BlackIs1 is true.
void pdf_emit_stencil(const ImageParams& im, int color)
{
    // Raw data with Decode [0 1] give true. CCITT data give false with neither Decode [1 0] nor
    // BlackIs1, true with one of them, and false again with both, since the two inversions cancel.
    const bool clear_paints = im.decoder_mode == PDF_DECODER_NONE ? !im.inverted : im.inverted != (im.black_is1 == 1);
    pdf_imt_add_object(3, im, color, false, clear_paints);
}

// Bilevel data are read as gray only.
void pdf_emit_bilevel_image(const ImageParams& im, int space_code)
{
    if (space_code != PDF_CS_GRAY)
        pdf_fail(PDF_ERR_UNSUPPORTED);
    const bool black_is1 = im.black_is1 == 1;
    // Kind 7 is the plain case. Decode [1 0] or BlackIs1 alone gives 9; together they cancel and
    // give 7.
    pdf_imt_add_object(im.inverted != black_is1 ? 9 : 7, im, 16, false);
}

void pdf_emit_image(const ImageParams& im, int space_code, int color)
{
    if (color == 0)
        pdf_fail(PDF_ERR_UNSUPPORTED);
    if (im.decoder_mode == PDF_DECODER_NONE) {
        // Uncompressed samples must all be there.
        const std::int64_t row = (static_cast<std::int64_t>(im.width) * space_components(space_code) * 8 + 7) / 8;
        // An RGB image 100 wide and 50 high needs 300 * 50 = 15000 bytes. Extra data are accepted,
        // missing data are not.
        if (row * im.height > im.length)
            pdf_fail(PDF_ERR_VALUE);
    } else if (im.decoder_mode != PDF_DECODER_JPEG) {
        pdf_fail(PDF_ERR_UNSUPPORTED); // 8-bit CCITT data
    }
    pdf_imt_add_object(1, im, color, false);
}

// Checks an image dictionary step by step and hands it to one of three emitters: stencil, bilevel
// or 8-bit. The caller must already have put the decoder mode and black_is1 in `im`, because they
// are known only while the stream is being resolved.
void pdf_read_image(PdfObject* stream, ImageParams& im)
{
    im.width = pdf_dict_get_required_int(stream, "Width");
    im.height = pdf_dict_get_required_int(stream, "Height");
    im.bits = pdf_dict_get_required_int(stream, "BitsPerComponent");
    if (im.width <= 0 || im.height <= 0)
        pdf_fail(PDF_ERR_VALUE);
    if (im.bits != 1 && im.bits != 8)
        pdf_fail(PDF_ERR_UNSUPPORTED);
    PdfObject* image_mask = pdf_dict_get(stream, "ImageMask");
    // Only a boolean true makes a stencil; an ImageMask of another kind is treated as absent.
    const bool mask = image_mask && image_mask->kind == PDF_BOOLEAN && image_mask->v.i;
    PdfObject* space = pdf_dict_get(stream, "ColorSpace");
    PdfObject* mask_entry = pdf_dict_get(stream, "Mask");
    PdfObject* smask = pdf_dict_get(stream, "SMask");
    PdfObject* decode = pdf_dict_get(stream, "Decode");
    if (!mask) {
        if (!space)
            pdf_fail(PDF_ERR_MISSING);
        if (pdf_resolve_color_space(1, space, PDF_CS_ACCEPT) != 0)
            pdf_fail(PDF_ERR_SYNTAX);
    } else if (im.bits != 1 || space || mask_entry) {
        // A stencil has one bit per sample and takes its colour from the graphics state, so a
        // ColorSpace or Mask entry contradicts it.
        pdf_fail(PDF_ERR_TYPE);
    }
    pdf_image_set_decode_and_mask(im, mask, decode, mask_entry, smask);
    check_image_filter(stream, im);
    pdf_image_set_data(stream, im);

    // For an image this is the space resolved above; a stencil resolves none and gets the one
    // already current.
    const int space_code = pdf_gstate_color()->space;
    const int color = color_code(space_code);
    if (mask) {
        pdf_emit_stencil(im, color);
        return;
    }
    // Masked and soft-masked images cannot be shown as they are.
    if (im.mask_mode != 0)
        pdf_fail(PDF_ERR_UNSUPPORTED);
    if (im.bits == 1)
        pdf_emit_bilevel_image(im, space_code);
    else
        pdf_emit_image(im, space_code, color);
}

// Resolves an XObject stream with the decoder mode taken from its own filter only.
PdfObject* resolve_image_stream(PdfObject* dict, const char* name, ImageParams& im)
{
    // Resolving the stream reports its filter through the shared decoder mode. Clearing it first
    // keeps an earlier stream's mode out, and it is read at once, before another lookup can change
    // it.
    pdf_image_set_decoder(PDF_DECODER_NONE, -1);
    PdfObject* o = pdf_dict_get(dict, name);
    im.decoder_mode = pdf_image_decoder_mode();
    im.black_is1 = pdf_image_black_is1();
    pdf_image_set_decoder(PDF_DECODER_NONE, -1);
    return o;
}

// Type may be absent but must be XObject when given; Subtype is required. An Image is recorded, a
// Form is refused, and any other subtype is passed over without a record.
void pdf_do_xobject(const char* name)
{
    PdfObject* xobjects = pdf_dict_get(pdf_resource_top(), "XObject");
    if (!xobjects)
        pdf_fail(PDF_ERR_MISSING);
    if (xobjects->kind != PDF_DICT)
        pdf_fail(PDF_ERR_TYPE);
    ImageParams im;
    PdfObject* x = resolve_image_stream(xobjects, name, im);
    if (!x)
        pdf_fail(PDF_ERR_MISSING);
    if (x->kind != PDF_STREAM)
        pdf_fail(PDF_ERR_TYPE);
    PdfObject* type = pdf_dict_get(x, "Type");
    if (type && (type->kind != PDF_NAME || std::strcmp(type->v.s, "XObject") != 0))
        pdf_fail(PDF_ERR_TYPE);
    PdfObject* subtype = pdf_dict_get(x, "Subtype");
    if (!subtype)
        pdf_fail(PDF_ERR_MISSING);
    if (subtype->kind != PDF_NAME)
        pdf_fail(PDF_ERR_TYPE);
    if (std::strcmp(subtype->v.s, "Image") == 0)
        pdf_read_image(x, im);
    else if (std::strcmp(subtype->v.s, "Form") == 0)
        pdf_fail(PDF_ERR_UNSUPPORTED);
    if (x->source)
        pdf_source_close(x->source);
    x->source = nullptr;
}

// Writes the page's thumbnail as a record without placement. No thumbnail is fine, and one with an
// unsuitable depth, size or colour space is left out without an error, but missing required
// entries or a wrong kind of object end the page.
void pdf_emit_thumbnail(PdfObject* thumb_ref)
{
    if (!thumb_ref)
        return;
    if (thumb_ref->kind != PDF_REF)
        pdf_fail(PDF_ERR_TYPE);
    ImageParams im;
    pdf_image_set_decoder(PDF_DECODER_NONE, -1);
    PdfObject* t = pdf_resolve(thumb_ref);
    im.decoder_mode = pdf_image_decoder_mode();
    im.black_is1 = pdf_image_black_is1();
    pdf_image_set_decoder(PDF_DECODER_NONE, -1);
    if (!t || t->kind != PDF_STREAM)
        pdf_fail(PDF_ERR_TYPE);
    im.width = pdf_dict_get_required_int(t, "Width");
    im.height = pdf_dict_get_required_int(t, "Height");
    im.bits = pdf_dict_get_required_int(t, "BitsPerComponent");
    bool write = (im.bits == 1 || im.bits == 8) && im.width > 0 && im.height > 0;
    if (write) {
        PdfObject* space = pdf_dict_get(t, "ColorSpace");
        if (!space)
            pdf_fail(PDF_ERR_MISSING);
        if (pdf_resolve_color_space(1, space, PDF_CS_ACCEPT) != 0)
            pdf_fail(PDF_ERR_SYNTAX);
        const int code = pdf_gstate_color()->space;
        write = code == PDF_CS_GRAY || code == PDF_CS_RGB;
        if (write) {
            pdf_image_set_data(t, im);
            // Kind 6 is the 8-bit form and 8 the one-bit form; the last argument leaves the matrix
            // words zero.
            pdf_imt_add_object(im.bits == 8 ? 6 : 8, im, code == PDF_CS_GRAY ? 16 : 32, true);
        }
    }
    if (t->source)
        pdf_source_close(t->source);
    t->source = nullptr;
}

// ---- Operators ----

void op_q() { pdf_gstate_push(); }
void op_Q() { pdf_gstate_pop(); }

void op_cm()
{
    Ctm m;
    // Operands come off the stack last first. All six are popped before the matrix is touched, so
    // a skipped cm in a text block leaves it unchanged.
    m.f = pop_number();
    m.e = pop_number();
    m.d = pop_number();
    m.c = pop_number();
    m.b = pop_number();
    m.a = pop_number();
    // A copy, because r is the same matrix and is overwritten while the products still need the
    // old values. With a start of scale 8.333333, y flipped and f = 6600, `1 0 0 1 72 72 cm` gives
    // e = 600 and f = -600 + 6600 = 6000.
    const Ctm t = g_gstate.current();
    Ctm& r = g_gstate.current();
    r.a = m.a * t.a + m.b * t.c;
    r.b = m.a * t.b + m.b * t.d;
    r.c = m.c * t.a + m.d * t.c;
    r.d = m.c * t.b + m.d * t.d;
    r.e = m.e * t.a + m.f * t.c + t.e;
    r.f = m.e * t.b + m.f * t.d + t.f;
}

// The first argument chooses the colour: 1 is fill, 0 is stroke, here and in the helpers below.
void op_g() { pdf_set_gray(1, pop_number()); }
void op_G() { pdf_set_gray(0, pop_number()); }

void rgb(int fill)
{
    // Separate statements fix the pop order; C++ does not fix the order in which call arguments
    // are evaluated.
    const float b = pop_number();
    const float g = pop_number();
    const float r = pop_number();
    pdf_set_rgb(fill, r, g, b);
}
void op_rg() { rgb(1); }
void op_RG() { rgb(0); }

void color_space(int fill)
{
    PdfObject* o = pop_any();
    if (o->kind != PDF_NAME && o->kind != PDF_ARRAY)
        operator_error(PDF_ERR_TYPE);
    pdf_set_color_space(fill, o);
}
void op_cs() { color_space(1); }
void op_CS() { color_space(0); }

// sc, scn, SC, SCN: every operand on the stack. A name (a pattern) raises 20 for the n forms; the stroke
// forms convert as the fill forms and then raise 20.
void set_color(bool names_allowed, bool stroke)
{
    float values[4] = {};
    bool name = false, other = false;
    int count = 0;
    while (pdf_stack_depth() > 0) {
        PdfObject* o = pdf_pop();
        if (o->kind == PDF_INTEGER || o->kind == PDF_REAL) {
            // Only four values are stored, but counting goes on so that a fifth operand is noticed
            // below.
            if (count < 4)
                values[count] = o->kind == PDF_INTEGER ? static_cast<float>(o->v.i) : o->v.f;
            ++count;
        } else if (o->kind == PDF_NAME) {
            name = true;
        } else {
            other = true;
        }
    }
    if (name && names_allowed)
        operator_error(PDF_ERR_UNSUPPORTED);
    if (name || other)
        operator_error(PDF_ERR_TYPE);
    // Popped last first: back to operand order.
    const int n = count < 4 ? count : 4;
    // `0.1 0.2 0.3 sc` arrives as 0.3, 0.2, 0.1; with n = 3 one swap of the ends restores it.
    for (int i = 0; i < n / 2; ++i) {
        const float t = values[i];
        values[i] = values[n - 1 - i];
        values[n - 1 - i] = t;
    }
    if (count > 4) {
        // Too many operands leave the colour unchanged.
        pdf_raise(PDF_ERR_SYNTAX);
        return;
    }
    unsigned char bytes[3];
    pdf_set_color_components(count, values, bytes);
    if (stroke)
        operator_error(PDF_ERR_UNSUPPORTED);
    // Reached by the fill forms only, so a stroke colour never gets into the records.
    std::memcpy(pdf_gstate_color()->fill, bytes, 3);
}
void op_sc() { set_color(false, false); }
void op_scn() { set_color(true, false); }
void op_SC() { set_color(false, true); }
void op_SCN() { set_color(true, true); }

// A wrong operand can be skipped in a text block, but failures inside pdf_do_xobject go straight
// to pdf_fail instead of through operator_error.
void op_Do() { pdf_do_xobject(pop_kind(PDF_NAME)->v.s); }
// Opens the stretch in which operator_error skips an operator instead of failing; ET closes it.
void op_BT() { pdf_suppress_errors(); }
void op_ET() { pdf_resume_errors(); }
void op_BX() { pdf_set_compat(true); }
void op_EX() { pdf_set_compat(false); }
void op_BDC()
{
    // The property list is on top, either an inline dictionary or a resource name, with the tag
    // below it.
    PdfObject* p = pop_any();
    if (p->kind != PDF_DICT && p->kind != PDF_NAME)
        operator_error(PDF_ERR_TYPE);
    pop_kind(PDF_NAME);
}
void op_name() { pop_kind(PDF_NAME); }
void op_DP()
{
    pop_kind(PDF_DICT);
    pop_kind(PDF_NAME);
}
void op_nothing() {}
// The six numbers are checked and dropped, as no text position is kept.
void op_Tm() { pop_numbers(6); }

[[noreturn]] void unsupported() { operator_error(PDF_ERR_UNSUPPORTED); }
void op_raise() { unsupported(); }
// Operands are checked before the operator is refused, so a bad one reports its own error rather
// than the unsupported one. The handlers below keep that order.
void op_6() { pop_numbers(6); unsupported(); }
void op_4() { pop_numbers(4); unsupported(); }
void op_2() { pop_numbers(2); unsupported(); }
void op_1() { pop_numbers(1); unsupported(); }
void op_int()
{
    pop_kind(PDF_INTEGER);
    unsupported();
}
void op_d()
{
    // The dash phase is on top of the stack and the dash array below it.
    pop_number();
    pop_kind(PDF_ARRAY);
    unsupported();
}
void op_name_raise()
{
    pop_kind(PDF_NAME);
    unsupported();
}
void op_Tf()
{
    pop_number();
    pop_kind(PDF_NAME);
    unsupported();
}
void op_string()
{
    pop_kind(PDF_STRING);
    unsupported();
}
void op_TJ()
{
    pop_kind(PDF_ARRAY);
    unsupported();
}
void op_dquote()
{
    // The string is on top, with the two spacing numbers below it.
    pop_kind(PDF_STRING);
    pop_numbers(2);
    unsupported();
}

struct Handler {
    const char* name;
    void (*fn)();
};

// In the operator table's order.
constexpr Handler kHandlers[] = {
    {"b", op_raise},  {"B", op_raise},   {"b*", op_raise},   {"B*", op_raise},   {"BDC", op_BDC},
    {"BI", op_raise}, {"BMC", op_name},  {"BT", op_BT},      {"BX", op_BX},      {"c", op_6},
    {"cm", op_cm},    {"cs", op_cs},     {"CS", op_CS},      {"d", op_d},        {"d0", op_2},
    {"d1", op_6},     {"Do", op_Do},     {"DP", op_DP},      {"EI", op_nothing}, {"EMC", op_nothing},
    {"ET", op_ET},    {"EX", op_EX},     {"f", op_raise},    {"F", op_raise},    {"f*", op_raise},
    {"g", op_g},      {"G", op_G},       {"gs", op_name_raise}, {"h", op_raise}, {"i", op_1},
    {"ID", op_nothing}, {"j", op_int},   {"J", op_int},      {"k", op_4},        {"K", op_4},
    {"l", op_2},      {"m", op_2},       {"M", op_1},        {"MP", op_name},    {"n", op_raise},
    {"q", op_q},      {"Q", op_Q},       {"re", op_4},       {"rg", op_rg},      {"RG", op_RG},
    {"ri", op_name_raise}, {"s", op_raise}, {"S", op_raise}, {"sc", op_sc},      {"SC", op_SC},
    {"scn", op_scn},  {"SCN", op_SCN},   {"sh", op_name_raise}, {"Tc", op_1},    {"Td", op_2},
    {"TD", op_2},     {"Tf", op_Tf},     {"Tj", op_string},  {"TJ", op_TJ},      {"TL", op_1},
    {"Tm", op_Tm},    {"Tr", op_int},    {"Ts", op_int},     {"Tw", op_1},       {"Tz", op_1},
    {"T*", op_raise}, {"v", op_4},       {"w", op_1},        {"W", op_raise},    {"W*", op_raise},
    {"y", op_4},      {"'", op_string},  {"\"", op_dquote},
};
// Catches a missing entry but not a swapped one; run_operator compares names for that.
static_assert(sizeof kHandlers / sizeof kHandlers[0] == 73);

void run_operator(const PdfOperator* op)
{
    // The handler table follows the operator table's order.
    const int i = pdf_operator_index(op);
    // If the two tables fall out of step, the operator does nothing instead of running another
    // operator's handler.
    if (i >= 0 && std::strcmp(kHandlers[i].name, op->name) == 0)
        kHandlers[i].fn();
}

void clear_operands()
{
    while (pdf_stack_depth() > 0)
        pdf_pop();
}

// Runs one content stream; true when its last item was an operator (its scope then released), false when
// operands are left for the next stream of the page's Contents.
bool pdf_run_content_stream(PdfObject* stream, bool open_scope)
{
    // False when the previous stream ended in operands: they live in the scope that is still open,
    // and a new one would separate them from their operator.
    if (open_scope)
        pdf_scope_push();
    bool last_was_operator = false;
    for (;;) {
        PdfObject* o = pdf_parse_content_object(stream->source);
        if (o->kind == PDF_EOD)
            break;
        if (o->kind == PDF_OPERATOR) {
            ++g_operators;
            try {
                // A skipped operator is cleaned up below just like one that ran.
                run_operator(o->v.op);
            } catch (const OperatorSkipped&) {
            }
            // Inside an open `[` or `<<` the operands stay, because the closing token still has to
            // build its object from them.
            if (g_bracket_depth == 0) {
                // The operator's operands, and whatever it left, go with its scope.
                clear_operands();
                pdf_scope_renew();
            }
            last_was_operator = true;
            continue;
        }
        if (o->kind == PDF_MARK) {
            ++g_bracket_depth;
        } else if ((o->kind == PDF_ARRAY || o->kind == PDF_DICT) && g_bracket_depth > 0) {
            // The closing token arrives as the finished array or dictionary, so that object ends
            // one level.
            --g_bracket_depth;
        }
        pdf_push(o);
        last_was_operator = false;
    }
    // With operands left over, or an empty stream, the scope stays open and the caller must pass
    // that on or close it.
    if (last_was_operator)
        pdf_scope_pop();
    return last_was_operator;
}

void close_source(PdfObject* stream)
{
    if (stream->source)
        pdf_source_close(stream->source);
    stream->source = nullptr;
}

void pdf_run_contents(PdfObject* contents)
{
    if (!contents)
        return;
    // Contents may be absent, null or a reference that resolves to nothing; each of these is an
    // empty page, not an error.
    if (contents->kind == PDF_REF)
        contents = pdf_resolve(contents);
    if (!contents)
        return;
    pdf_set_compat(false);
    g_bracket_depth = 0;
    bool scope_open = false;
    if (contents->kind == PDF_STREAM) {
        scope_open = !pdf_run_content_stream(contents, true);
        close_source(contents);
    } else if (contents->kind == PDF_ARRAY) {
        // Every stream is opened in the page scope first: operator scopes come and go while they run.
        std::vector<PdfObject*> streams;
        const int count = pdf_array_count(contents);
        for (int i = 0; i < count; ++i) {
            PdfObject* s = pdf_array_get(contents, i);
            // Elements that are not streams are ignored.
            if (s && s->kind == PDF_STREAM)
                streams.push_back(s);
        }
        bool open_next = true;
        for (PdfObject* s : streams) {
            // A first stream may end in `1 0 0 1` and the next begin with `72 72 cm`: the first
            // returns false, so the second runs in the same scope and finds all six operands.
            const bool done = pdf_run_content_stream(s, open_next);
            scope_open = !done;
            open_next = done;
            close_source(s);
        }
    } else if (contents->kind != PDF_NULL) {
        pdf_fail(PDF_ERR_TYPE);
    }
    if (scope_open) {
        // Operands that no operator took are dropped before the scope that holds them.
        clear_operands();
        pdf_scope_pop();
    }
}

void pdf_page_begin(double width, double height, int rotation)
{
    g_gstate.level = 0;
    g_gstate.ctm[0] = Ctm{kScale, 0, 0, kScale, 0, 0};
    pdf_color_reset();
    pdf_imt_begin(width, height, rotation);
    pdf_image_set_decoder(PDF_DECODER_NONE, -1);
}

void pdf_page_setup(PdfPage* page)
{
    if (!page->has_media)
        pdf_fail(PDF_ERR_MISSING);
    double x0 = page->media_box[0], y0 = page->media_box[1], x1 = page->media_box[2], y1 = page->media_box[3];
    // The crop box can only shrink the media box: the larger lower-left and smaller upper-right
    // corners win.
    if (page->has_crop) {
        x0 = std::fmax(x0, page->crop_box[0]);
        y0 = std::fmax(y0, page->crop_box[1]);
        x1 = std::fmin(x1, page->crop_box[2]);
        y1 = std::fmin(y1, page->crop_box[3]);
    }
    // Written as negations so that a NaN edge, for which comparisons are false, is refused along
    // with an empty box.
    if (!(x1 > x0) || !(y1 > y0) || !std::isfinite(x1 - x0) || !std::isfinite(y1 - y0))
        pdf_fail(PDF_ERR_VALUE);
    if (page->rotate != -1) {
        // The remainder keeps the sign: -90 stays -90 and becomes 270. The angle is only checked
        // for quarter turns; the matrix is not turned, and -1 skips the check.
        int r = page->rotate % 360;
        if (r < 0)
            r += 360;
        if (r % 90 != 0)
            pdf_fail(PDF_ERR_ROTATION);
    }
    // Resets level 0, so the matrix changes below have to follow it.
    pdf_page_begin(x1 - x0, y1 - y0, page->rotate);
    Ctm& m = g_gstate.ctm[0];
    m.c = 0;
    m.d = -kScale;
    m.e = 0;
    // The page height in pixels together with the negative d puts the origin at the top: in a box
    // 792 high, y = 792 maps to -6600 + 6600 = 0.
    m.f = static_cast<float>((y1 - y0) * 600.0 / 72.0);
    const float tx = static_cast<float>(-x0), ty = static_cast<float>(-y0);
    // Moves the box's lower-left corner to the page's origin: a corner at (10, 20) adds about
    // -83.3 to e and 166.7 to f.
    m.e += m.a * tx + m.c * ty;
    m.f += m.b * tx + m.d * ty;
    // The content then runs at level 1, where one unmatched Q drops to level 0, which holds the
    // same initial matrix.
    if (page->annots)
        pdf_gstate_push();
}

// The thumbnail is written before the content runs, so its record comes ahead of the placed images
// and counts towards the object limit. The resources stay on their stack while the content runs,
// since Do looks names up there.
void pdf_render_page_body(PdfPage* page)
{
    if (!page->resources)
        pdf_fail(PDF_ERR_MISSING);
    pdf_emit_thumbnail(page->thumb);
    pdf_resource_push(page->resources);
    pdf_run_contents(page->contents);
    pdf_resource_pop();
}

// Errors are never left suppressed past the page, however it ends.
struct TextBlockGuard {
    ~TextBlockGuard() { pdf_resume_errors(); }
};

} // namespace

// Counts operators that were skipped as well as those that ran; the value lasts until the next
// page starts.
std::int64_t pdf_page_operators() { return g_operators; }

void pdf_render_page_n(int n)
{
    TextBlockGuard guard;
    g_operators = 0;
    pdf_resume_errors();
    // The page's own scope, opened before the page is read and closed after its last use.
    pdf_scope_push();
    PdfPage* page = pdf_page_get(n);
    if (!page)
        pdf_fail(PDF_ERR_MISSING);
    pdf_page_setup(page);
    pdf_render_page_body(page);
    // Reached only when the body finished, so a page that failed gets no end record here.
    pdf_imt_end();
    clear_operands();
    pdf_scope_pop();
}
