// The PDF engine's runtime: one global engine state, the error trap with its numbered codes, the 32 MiB
// block pool with nested allocation scopes, chunked pointer stacks, the file and the byte sources over it,
// and the flat interface the raster library's PDF readers call (always under the engine mutex).
//
// The engine is not re-entrant. Every allocation comes from the pool and is released with its scope as a
// whole; nothing is freed one by one. An error ends the entry point that is running (pdf_open,
// pdf_get_info, pdf_get_page, pdf_close), which returns the error's code; after that only pdf_close is
// valid.
//
// The trap is a C++ exception of the engine's own type (PdfTrap), thrown by pdf_raise and pdf_fail and
// caught by every entry point, so that unwinding runs the destructors of whatever C++ objects are alive.
// It never leaves the engine and never passes through zlib: zlib's allocation callback returns Z_NULL
// instead of raising.
#pragma once

#include <cstdint>
#include <cstdio>

// Error codes returned by the entry points.
enum PdfError : int {
    PDF_OPEN_FAILED = -1,    // pdf_open only: the file cannot be opened
    PDF_OK = 0,
    PDF_ERR_SYNTAX = 1,      // bad token, header, keyword or filter data; loops and over-deep nesting
    PDF_ERR_TYPE = 2,        // an object has the wrong type
    PDF_ERR_VALUE = 3,       // negative or oversized number, empty page box
    PDF_ERR_OVERFLOW = 4,    // graphics-state or resource stack full
    PDF_ERR_UNDERFLOW = 5,   // an operand or resource stack was empty
    PDF_ERR_LINE = 6,        // a line longer than its buffer
    PDF_ERR_MISSING = 7,     // a required key, object or resource is missing
    PDF_ERR_FILE = 11,       // the file could not be positioned or read
    PDF_ERR_MEMORY = 13,     // the pool could not supply an allocation
    PDF_ERR_INFLATE = 14,    // corrupt Flate data
    PDF_ERR_ROTATION = 16,   // page rotation not a multiple of 90
    PDF_ERR_UNSUPPORTED = 20, // encryption, a non-image page element, unsupported filter or colour space
    PDF_ERR_OBJECTS = 21      // a page that places more objects than PDF_IMT_MAX_OBJECTS
};

// Thrown by pdf_raise / pdf_fail; caught only by the entry points.
struct PdfTrap {
    int code;
};

// ---- Pool ----------------------------------------------------------------------------------------------

constexpr std::int64_t PDF_POOL_BYTES = 33554432;
constexpr int PDF_POOL_BLOCKS = 511;
constexpr int PDF_BLOCK_BYTES = 65536;

struct PdfBlock {
    unsigned char* data;
    std::uint32_t size;
    std::int16_t run;  // blocks in the run that starts here; 1 for a free block, 0 inside a run
    std::int16_t next; // next run of the owner's chain, -1 for none
    std::int16_t prev; // previous run of the chain, -1 for none
    std::uint16_t used;
};

// An arena over a chain of pool runs.
struct PdfScope {
    int first; // first run of the chain, -1 while the scope has none
    int last;
    unsigned char* data; // start of the last run
    unsigned char* end;  // end of the last run
    unsigned char* next; // next free byte in the last run
};

// Finds `bytes` in consecutive free blocks and links the run after run `after` (-1: none). Returns the run's
// first block index and sets *data and *obtained, or returns -1 when nothing fits.
int pdf_pool_alloc(int after, std::int64_t bytes, unsigned char** data, std::int64_t* obtained);
// Frees run `index`; with whole_chain, also every run after it (and cuts the chain before it).
void pdf_pool_release(int index, int whole_chain);
// Free blocks, for tests.
int pdf_pool_free_blocks();
// The pool's debug mode (off at start): every run released is overwritten with a poison byte, so that
// memory still used after its scope was released reads as garbage at once instead of by chance. The tests
// and the fuzz targets turn it on.
void pdf_pool_debug(bool on);
bool pdf_pool_debug_on();

// Unchecked scope allocation: null when the pool cannot supply it. Allocations are 8-byte aligned and not
// zeroed; n = 0 returns the next free byte without reserving it.
void* pdf_arena_alloc(PdfScope* scope, std::int64_t n);
// Allocation in the current scope; a negative size raises 3, what the pool cannot hold 13.
void* pdf_alloc(std::int64_t n);
// pdf_alloc, zero-filled.
void* pdf_alloc_zero(std::int64_t n);

void pdf_scope_push();
void pdf_scope_pop();
// Gives back everything the current scope holds and leaves it open and empty, its record where it was: a
// scope renewed for each of many steps (one per content operator) costs the scope below it nothing. The
// root scope is not renewed.
void pdf_scope_renew();
PdfScope* pdf_scope_current();
// The root scope (null before pdf_begin): what lives until pdf_close.
PdfScope* pdf_scope_root();

// ---- Chunked pointer stacks ------------------------------------------------------------------------------

struct PdfStackChunk;
struct PdfStack {
    void** items;   // items of the current chunk
    int capacity;   // of the current chunk
    int count;      // items in the current chunk
    PdfStackChunk* first;
    PdfStackChunk* current;
};

// The header in the current scope; chunks from the pool (a failure raises 13).
PdfStack* pdf_stack_new();
void pdf_stack_push(PdfStack* s, void* item);
// The last item, or null when the stack is empty.
void* pdf_stack_pop(PdfStack* s);
void* pdf_stack_top(PdfStack* s);
std::int64_t pdf_stack_count(PdfStack* s);
// Returns every chunk to the pool.
void pdf_stack_free(PdfStack* s);

struct PdfObject;
void pdf_push(PdfObject* o);
// Raises 5 when the operand stack is empty.
PdfObject* pdf_pop();
std::int64_t pdf_stack_depth();

// ---- Error trap ----------------------------------------------------------------------------------------

// Ends the running entry point with `code`, except that while errors are suppressed (text blocks) codes
// that leave nothing broken behind return to the caller, which then goes on. 5, 11, 13 and 14 always end
// the entry point.
void pdf_raise(int code);
// Ends the running entry point with `code`, suppressed or not.
[[noreturn]] void pdf_fail(int code);
void pdf_raise_unsupported();
void pdf_suppress_errors();
void pdf_resume_errors();
bool pdf_errors_suppressed();
// The code of the last raised error.
int pdf_last_error();

// ---- File and sources ----------------------------------------------------------------------------------

int pdf_file_open(const char* path);
// Reads up to count bytes clipped to the file size; the bytes read, or -1.
std::int64_t pdf_file_read(void* buffer, std::int64_t count);
// Reads up to count bytes at offset, clipped to the file size, whatever the position; the bytes read, or -1.
std::int64_t pdf_file_read_at(std::int64_t offset, void* buffer, std::int64_t count);
// Records (non-zero) or stops recording the ranges read from now on as ones the document's kept structure
// depends on; returns the previous setting.
int pdf_file_log(int on);
int pdf_file_seek(std::int64_t offset, int whence);
std::int64_t pdf_file_tell();
void pdf_file_close();
std::int64_t pdf_file_size();

using PdfGetByteFn = int (*)(void* state);
using PdfReadFn = int (*)(void* state, unsigned char* buffer, int count);
using PdfCloseFn = void (*)(void* state, int flag);

// A stream of bytes: get byte gives 0..255 or -1 at the end; read gives the bytes copied, 0 or -1 at the
// end; close releases the stage and, with a non-zero flag, its input.
struct PdfStage {
    void* state;
    PdfGetByteFn get;
    PdfReadFn read;
    PdfCloseFn close;
};

constexpr int PDF_WINDOW_BYTES = 4096;

// The bottom stage of every source: a 4 KiB window over the file range [.., end).
struct PdfFileWindow {
    unsigned char buffer[PDF_WINDOW_BYTES];
    std::int64_t end;   // absolute, exclusive; never past the end of the file
    std::int64_t start; // absolute offsets of the bytes held in the buffer: [start, stop)
    std::int64_t stop;
    std::int64_t pos;   // absolute offset of the next byte
};

struct PdfSource {
    PdfFileWindow* window;
    int pushed;    // a byte is pushed back
    int push_byte;
    int filtered;  // a decoding stage lies on the window
    PdfStage top;
};

// A window over [offset, offset + length); length -1 means to the end of the file. Negative offsets and
// lengths raise 3.
PdfFileWindow* pdf_file_source_new(std::int64_t offset, std::int64_t length);
PdfSource* pdf_source_open(std::int64_t offset, std::int64_t length);
int pdf_source_get(PdfSource* s);
void pdf_source_unget(PdfSource* s, int byte);
int pdf_source_read(PdfSource* s, unsigned char* buffer, int count);
// whence 0 from the start of the file, 1 from the position, 2 from the window's end; unfiltered sources.
// A position below 0 raises 11.
void pdf_source_seek(PdfSource* s, std::int64_t offset, int whence);
// The file window's absolute position, whatever filters are stacked.
std::int64_t pdf_source_tell(PdfSource* s);
// The byte before the position, stepping back; -1 at the start of the file.
int pdf_source_get_backward(PdfSource* s);
void pdf_source_close(PdfSource* s);
// Stacks a stage on the source; it becomes the top and keeps the previous top as its input.
void pdf_source_push_stage(PdfSource* s, const PdfStage& stage);

// The byte counter of the object-stream reader: counts bytes taken from a source's top stage.
void pdf_counter_start();
void pdf_counter_stop();
std::int64_t pdf_counter_value();
// Counts n bytes that a reader skipped without taking them one by one.
void pdf_counter_add(std::int64_t n);

// ---- Resource stack (16 Resources dictionaries of the page being interpreted) -----------------------------

constexpr int PDF_RESOURCE_DEPTH = 16;
// Raises 4 when full.
void pdf_resource_push(PdfObject* resources);
// Raises 5 when empty.
PdfObject* pdf_resource_pop();
// Null when empty.
PdfObject* pdf_resource_top();

// ---- Interface -----------------------------------------------------------------------------------------

// Filled by pdf_get_info. Each text is the entry's bytes followed by two zero bytes, or null when absent
// (a UTF-16 text without an odd last byte); the texts live until pdf_close.
struct PdfDocInfo {
    int page_count;
    int version; // major x 10 + minor
    const char* title;
    const char* author;
    const char* subject;
    const char* keywords;
    const char* creator;
    const char* producer;
    const char* creation_date;
    const char* mod_date;
};

// A node of the object list handed out by pdf_get_page: a next pointer followed by one record of the
// object-list layout. Allocated with malloc; the engine frees the list at pdf_close.
struct PdfImtNode {
    PdfImtNode* next;
};

// Record sizes of the object list: the header record (followed in the engine's header node by the page's
// Rotate entry, -1 when absent), one object record, the end record.
constexpr int PDF_IMT_HEADER_BYTES = 28;
constexpr int PDF_IMT_OBJECT_BYTES = 96;
constexpr int PDF_IMT_END_BYTES = 8;
constexpr std::uint32_t PDF_IMT_MAGIC = 0x746D692E; // ".imt"
constexpr std::uint32_t PDF_IMT_END = 0xDEADFEED;
// Most object records (thumbnails included) one page's list holds: what a canvas takes. The object that
// would pass it ends the page with PDF_ERR_OBJECTS at once, before its record is made and before the rest
// of the content is read.
constexpr int PDF_IMT_MAX_OBJECTS = 1000;

// The record that follows a node's next pointer.
inline unsigned char* pdf_imt_record(PdfImtNode* n) { return reinterpret_cast<unsigned char*>(n + 1); }
// A little-endian 32-bit word of a node's record at a byte offset.
inline std::uint32_t pdf_imt_word(PdfImtNode* n, int offset)
{
    const unsigned char* p = pdf_imt_record(n) + offset;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void pdf_imt_set_word(PdfImtNode* n, int offset, std::uint32_t v)
{
    unsigned char* p = pdf_imt_record(n) + offset;
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

extern "C" {
// 0, -1 when the file cannot be opened, or an error code.
int pdf_open(const char* path);
int pdf_get_info(PdfDocInfo* info);
int pdf_get_page(int page, PdfImtNode** list);
int pdf_close();
}

// Trap-armed entry points (each returns 0 or the code of the error that ended it).
int pdf_begin();
int pdf_end();

// The content operators the last page ran (the one that ended it included), for tests.
std::int64_t pdf_page_operators();

// The head and tail of the page's object list (owned by the engine).
PdfImtNode*& pdf_imt_head();
PdfImtNode*& pdf_imt_tail();
