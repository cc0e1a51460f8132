// The jpc_ JPEG codec (ITU-T T.81): one context record per encoder or decoder, a caller-supplied
// allocator, caller-supplied byte callbacks and integer results.
//
// A context goes from 0 (made) to 1 (encoder set up, or decoder header read) to 2 (running) and is
// released by its finish routine from any state; contexts are independent and each is used by one thread
// at a time. Results are the codec results below; jpc_result_to_status maps them to status codes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tarvel/JpcPrimitives.h"

// Codec results.
enum JpcResult : int {
    JPC_OK = 1,
    JPC_DATA_ENDED = 3,       // entropy-coded data ended early; the rest decodes flat
    JPC_SEGMENT_SKIPPED = 14, // an unknown marker segment passed over, or damage mended at a restart marker
                              // (bytes or markers passed over, an EOI read in the marker's place)
    JPC_NO_RESOLUTION = 100,  // a JFIF or G3FAX segment without a usable resolution
    JPC_PRIMITIVE_FAILED = 0,
    JPC_NO_MEMORY = -1,
    JPC_BAD_ARGUMENT = -2,
    JPC_MALFORMED = -3,
    JPC_IO = -11,
    JPC_NO_SOI = -12,
    JPC_BAD_LENGTH = -13,     // a marker segment length below 2
    JPC_UNSUPPORTED = -14,
    JPC_UNSUPPORTED_SAMPLING = -50,
    JPC_WRONG_STATE = -9997,
    JPC_TOO_MANY_LINES = -9998,
    JPC_END_OF_DATA = -9999,
};

// Codec colour codes (the decoder settles them from the stream).
enum JpcColor : int {
    JPC_COLOR_RGB = 1,
    JPC_COLOR_YCBCR = 2,
    JPC_COLOR_CIELAB = 3,
    JPC_COLOR_GRAY = 4,
    JPC_COLOR_GRAY_REVERSE = 5,
    JPC_COLOR_LSTAR = 6,
    JPC_COLOR_CMYK = 7,
    JPC_COLOR_AUTO = 99999,
};

// Memory routines; a null allocator selects malloc and free.
struct JpcAllocator {
    void* (*alloc)(void* user, std::size_t bytes);
    void (*free)(void* user, void* p);
};

// Byte callbacks. Write side: putc (nonzero on success), write (bytes written), tell, seek (from the
// start, 0 on success). Read side: getc (byte or -1), read (bytes read), tell, seek. `file` is the
// standard-file handle used when all four routines are the standard-file ones (the context then closes
// it when finished); otherwise the routines get the context's user data.
struct JpcIoOps {
    union {
        int (*putc)(void* handle, int byte);
        int (*getc)(void* handle);
    };
    union {
        std::size_t (*write)(void* handle, const void* buffer, std::size_t count);
        std::size_t (*read)(void* handle, void* buffer, std::size_t count);
    };
    long (*tell)(void* handle);
    int (*seek)(void* handle, long position);
    std::FILE* file;
};

// The codec's standard-file routines.
int jpc_file_putc(void* handle, int byte);
std::size_t jpc_file_write(void* handle, const void* buffer, std::size_t count);
int jpc_file_getc(void* handle);
std::size_t jpc_file_read(void* handle, void* buffer, std::size_t count);
long jpc_file_tell(void* handle);
int jpc_file_seek(void* handle, long position);

// One application segment: marker 0xE0..0xEF, data length, data.
struct JpcAppSegment {
    int marker;
    std::uint16_t length;
    std::uint8_t* data;
};

// One DC or AC Huffman table of a context (T.81 Annex C and F.2.2.3).
struct JpcHuffmanTable {
    JpcHuffmanCodes* codes;   // per symbol code and length
    std::uint8_t* bits;       // copy of the 16 counts
    std::uint8_t* huffval;    // copy of the symbol values
    std::int32_t valptr[16];
    std::int32_t mincode[16];
    std::int32_t maxcode[16]; // -1 for a length without codes
    int symbol_space;         // 16 (DC) or 256 (AC)
    void* lookahead;          // the decoder's fast table
};

// Stream positions of the tables the encoder wrote: [0] luminance quantisation, [1], [2] chrominance
// quantisation, [3] luminance DC, [4], [5] chrominance DC, [6] luminance AC, [7], [8] chrominance AC.
// Quantisation entries point at the table's precision/identifier byte, Huffman entries at its 16 counts.
struct JpcTablePositions {
    std::int32_t position[9];
};

inline constexpr int kJpcMaxAppSegments = 10;
inline constexpr int kJpcMaxComponents = 4;

struct JpcEncoderState;
struct JpcDecoderState;

// The context. Fields used by both sides come first; each side keeps its working state in a record of
// its own that the context points to.
struct JpcContext {
    int quality;
    int bits_per_sample;
    int components;
    std::uint16_t width;
    std::uint16_t height;
    std::uint8_t divisors[6]; // horizontal for components 0, 1, 2, then vertical
    int state;                // 0 created, 1 set up or header read, 2 running

    void* user;
    void* handle; // what the byte routines are given
    JpcAllocator allocator;
    JpcIoOps io;
    bool owns_file; // the standard-file routines: the file is closed at finish

    int app_count;
    JpcAppSegment app[kJpcMaxAppSegments];

    // The quantisation tables an encoder scales at its start (natural order; Annex K until set).
    std::int32_t quant_tables[2][64];

    JpcEncoderState* encoder;
    JpcDecoderState* decoder;
};

// A zeroed context keeping the allocator (null: malloc and free); null when out of memory.
JpcContext* jpc_context_new(const JpcAllocator* allocator, void* user);
// A context in state 0 writing through io; null with *status -2 without io, -1 without memory.
JpcContext* jpc_encoder_new(const JpcIoOps* io, const JpcAllocator* allocator, void* user, int* status);

// Memory through the context's allocator (jpc_free ignores null).
void* jpc_alloc(JpcContext* ctx, std::size_t bytes);
void jpc_free(JpcContext* ctx, void* p);

// Builds a table from BITS and HUFFVAL for a symbol space of 16 or 256: 1, -2 when more symbols are
// counted than the space holds (or a code length overflows), -1 without memory.
int jpc_huffman_table_build(JpcContext* ctx, JpcHuffmanTable* table, const std::uint8_t bits[16],
                            const std::uint8_t* huffval, int symbol_space);
void jpc_huffman_table_free(JpcContext* ctx, JpcHuffmanTable* table);

// Status code of a codec result.
int jpc_result_to_status(int result);
// Components of a codec colour code (0 outside 1..7) and its CmodColorCode (0xFFFF outside 1..7).
int jpc_color_components(int color);
std::uint16_t jpc_color_to_cmod(int color);

// Queries.
int jpc_get_width(const JpcContext* ctx);
int jpc_get_height(const JpcContext* ctx);
int jpc_get_components(const JpcContext* ctx);
int jpc_get_app_segment_count(const JpcContext* ctx);
const JpcAppSegment* jpc_get_app_segment(const JpcContext* ctx, int index);

// Releases what every context owns (segments, file) and the context itself.
void jpc_context_release(JpcContext* ctx);

// ---- encoder ----

// Checks (each -2): quality above 100, components other than 1 or 3, bits other than 8, a sampling code
// other than 0x111111, 0x211111, 0x221111, 0x411111, width 0. A height of 0 is held as 65535 until the
// finish writes the lines received. State 1 afterwards.
int jpc_encoder_setup(JpcContext* ctx, std::uint16_t width, std::uint16_t height, int components, int bits,
                      int sampling, std::uint16_t quality);
// 1: lines are R, G, B and are converted; 0 (default): three-component lines are already Y, Cb, Cr.
void jpc_set_color_convert(JpcContext* ctx, int flag);
// 1 added (the data copied), 0 when 10 are held, -2 null segment, -1 no memory, -9997 not set up.
int jpc_add_app_segment(JpcContext* ctx, const JpcAppSegment* segment);
// A JFIF 1.01 APP0 segment (density in dots per inch) or a G3FAX APP1 segment (resolution in dots per
// inch), in one block from the context's allocator (free with jpc_free); null without memory.
JpcAppSegment* jpc_make_jfif_app0(JpcContext* ctx, std::uint16_t x_density, std::uint16_t y_density);
JpcAppSegment* jpc_make_g3fax_app1(JpcContext* ctx, std::uint16_t resolution);
// Writes the headers (SOI, APPn, DHT, DQT, DRI, SOF0, SOS) with the context's own copy of the working
// quantisation tables taken now; 1, -1, -11, -9997 or 0 when a primitive fails.
int jpc_encoder_start(JpcContext* ctx, JpcTablePositions* positions, int* restart_interval);
// Takes one line: width bytes (gray) or width x 3 interleaved bytes; 1, -9998 beyond the height,
// -9997 before start, -11 when a write fails, 0 when a primitive fails. The last line completes the stream.
int jpc_encoder_write_line(JpcContext* ctx, const std::uint8_t* line);
// Completes the stream (cut to the lines received when fewer than the height) and releases the context;
// 1, an error of the final steps, or -9997 when no line was written to a started stream (the stream then
// stays without EOI); 1 for null.
int jpc_encoder_finish(JpcContext* ctx);
// The context's quantisation tables (64 ints, natural order; null leaves a table as it is), and their
// reset to Annex K. Every context starts with Annex K; the encoder scales them at its start, so tables set
// afterwards do not change a running encoder, and contexts never see each other's tables.
void jpc_set_quant_tables(JpcContext* ctx, const int* luminance, const int* chrominance);
void jpc_reset_quant_tables(JpcContext* ctx);

// ---- decoder ----

// A context in state 0 reading through io (getc, read, tell, seek); null with *status -2 without io,
// -1 without memory.
JpcContext* jpc_decoder_new(const JpcIoOps* io, const JpcAllocator* allocator, void* user, int* status);
// A context without a stream that only holds tables for decoders to borrow (abbreviated streams); null
// without memory. Released with jpc_decoder_finish.
JpcContext* jpc_table_context_new(const JpcAllocator* allocator);
// Tables of a table context: quantisation table `id` (0..15, 64 values 1..65535 in natural order), and
// Huffman table `id` (0..3) of class 0 (DC, 16 symbols) or 1 (AC, 256 symbols) from BITS and HUFFVAL.
// 1, -2 for a bad identifier or table, -3 for a code set that does not fit its lengths.
int jpc_table_context_set_quant(JpcContext* tables, int id, const std::int32_t values[64]);
int jpc_table_context_set_huffman(JpcContext* tables, int table_class, int id, const std::uint8_t bits[16],
                                  const std::uint8_t* huffval);

// Parses the stream up to its first scan: 1, a warning (14 an unknown segment skipped, 100 no usable
// resolution) or an error. The decoder reads at most `data_length` bytes of the stream. Tables of the
// table context (when given) are copied in before the stream's own tables are read. State 1 afterwards.
int jpc_decoder_read_header(JpcContext* ctx, int requested_color, std::int64_t data_length,
                            const JpcContext* tables);
// The marker loop of jpc_decoder_read_header: SOI, then segments up to and including the first SOS.
int jpc_parse_markers(JpcContext* ctx);
// The luminance-only switch: a YCbCr stream gives gray, a CIELAB stream L* (one output component).
void jpc_decoder_set_color_convert(JpcContext* ctx, int flag);
// Output scale 1, 2, 4 or 8 (1/1 .. 1/8 of the size); -2 for anything else.
int jpc_decoder_set_scale(JpcContext* ctx, int denominator);
// Lines per independently coded strip; 0 = the whole image.
void jpc_decoder_set_line_limit(JpcContext* ctx, int lines);
// Prepares decoding (geometry, tables, planes); 1 or an error. State 2 afterwards.
int jpc_decoder_start(JpcContext* ctx);
// One output line of width x output components bytes: 1, the warning 3 (the data ended early: the rest
// of the image comes out flat), or an error.
int jpc_decoder_read_line(JpcContext* ctx, std::uint8_t* line);
// The next output line left in the decoder's planes instead of copied out: the rows of width samples
// (sample[1] and sample[2] null for one output component; with chroma_double they hold one sample per
// two pixels, sample x / 2 for pixel x), valid until the next read or the end of the context. Results as
// jpc_decoder_read_line; rows are set only when the result is positive.
struct JpcPlaneRows {
    const std::uint8_t* sample[3] = {nullptr, nullptr, nullptr};
    int chroma_double = 0;
};
int jpc_decoder_read_planes(JpcContext* ctx, JpcPlaneRows* rows);
// Releases the context and everything it owns; 1 (also for null).
int jpc_decoder_finish(JpcContext* ctx);

// Decoder queries (the size is the scaled one after jpc_decoder_start).
int jpc_get_bits_per_pixel(const JpcContext* ctx);
int jpc_is_progressive(const JpcContext* ctx);
int jpc_get_sampling(const JpcContext* ctx);
int jpc_get_output_color(const JpcContext* ctx);
int jpc_get_stream_color(const JpcContext* ctx);
int jpc_get_x_resolution(const JpcContext* ctx);
int jpc_get_y_resolution(const JpcContext* ctx);

// The process-wide sample range-limit table (2048 entries; decoders index it from entry 640): the first
// use makes it (1, or -1 without memory), the last release frees it.
int jpc_range_table_acquire();
void jpc_range_table_release();
