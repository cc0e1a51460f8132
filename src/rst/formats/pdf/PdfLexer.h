// The PDF engine's lexer and object model: tokens from a PdfSource, PdfObject values built from them by the
// file parser (objects of the file syntax) and the content parser (operands and operators of content
// streams), stream opening, and access to arrays and dictionaries.
//
// Objects live in the scope that was current when they were made. Tokens are built in one 4 KiB buffer;
// a token that does not fit it is the error token, which both parsers refuse with 1.
#pragma once

#include <cstdint>

#include "formats/pdf/PdfEngine.h"

enum PdfToken : int {
    PDF_TOK_ERROR = 0, // over-long token, unterminated literal string, bad # escape in a name
    PDF_TOK_KEYWORD = 1,
    PDF_TOK_INTEGER = 2,
    PDF_TOK_REAL = 3,
    PDF_TOK_STRING = 4,
    PDF_TOK_HEXSTRING = 5,
    PDF_TOK_NAME = 6,
    PDF_TOK_ARRAY_OPEN = 7,
    PDF_TOK_ARRAY_CLOSE = 8,
    PDF_TOK_DICT_OPEN = 9,
    PDF_TOK_DICT_CLOSE = 10,
    PDF_TOK_BRACE_OPEN = 11,
    PDF_TOK_BRACE_CLOSE = 12,
    PDF_TOK_END = -1
};

enum PdfKind : int {
    PDF_OPERATOR = 0,
    PDF_BOOLEAN = 1,
    PDF_INTEGER = 2,
    PDF_REAL = 3,
    PDF_STRING = 4,
    PDF_NAME = 5,
    PDF_ARRAY = 6,
    PDF_DICT = 7,
    PDF_STREAM = 8,
    PDF_NULL = 9,
    PDF_REF = 10,
    PDF_MARK = 11,
    PDF_EOD = 12
};

constexpr int PDF_TOKEN_BYTES = 4096;

struct PdfObject;

struct PdfListNode {
    PdfObject* object;
    PdfListNode* next;
};
// Array elements in document order.
struct PdfList {
    PdfListNode* head;
    int flags;
};
struct PdfEntry {
    PdfObject* value;
    const char* key;
    PdfEntry* next;
};
// Dictionary entries in document order; duplicate keys are kept and lookups find the first.
struct PdfDict {
    PdfEntry* head;
};
struct PdfRefPair {
    std::int32_t number;
    std::int32_t generation;
};

using PdfOperatorFn = void (*)();
struct PdfOperator {
    const char* name;
    PdfOperatorFn handler;
};

struct PdfObject {
    int kind;
    int length; // byte count of a string, length of a name
    union {
        std::int32_t i; // integer, boolean
        float f;        // real
        const char* s;  // string (followed by a zero byte), name (zero-terminated)
        PdfList* list;  // array
        PdfDict* dict;  // dictionary, stream
        PdfRefPair* ref;
        const PdfOperator* op;
    } v;
    PdfSource* source; // streams only
};

// The token's kind; its text is left zero-terminated in `buffer` (PDF_TOKEN_BYTES bytes).
int pdf_next_token(PdfSource* src, char* buffer);
// The length of the last literal or hexadecimal string token.
int pdf_token_string_length();
// The shared token buffer.
char* pdf_token_buffer();
// 0..15 for a hexadecimal digit (either case), else -1.
int pdf_hex_value(int c);

// One object of the file syntax; a dictionary followed by `stream` (on an unfiltered source) becomes a
// stream whose source is open over its data. Arrays and dictionaries may nest 256 deep (else 1).
PdfObject* pdf_parse_object(PdfSource* src);
// One object or operator of the content syntax; `[` and `<<` give marks that the interpreter pushes,
// `]` and `>>` build the array or dictionary from the operand stack.
PdfObject* pdf_parse_content_object(PdfSource* src);
// The compatibility-section flag (BX ... EX): unknown operators become null operands.
void pdf_set_compat(bool on);
bool pdf_compat();

PdfSource* pdf_open_stream(PdfSource* src, PdfObject* dict);

PdfObject* pdf_new_object(int kind);
// An integer from a token's text: beyond 32 bits raises 3.
std::int32_t pdf_parse_int(const char* text);
// A real from a token's text, locale-free; beyond single precision raises 3.
float pdf_parse_real(const char* text);

// Dictionary lookup: the first entry with the key, references resolved; null when absent.
PdfObject* pdf_dict_get(PdfObject* dict, const char* key);
// The same without resolution.
PdfObject* pdf_dict_get_raw(PdfObject* dict, const char* key);
// The element at index, references resolved; null past the end.
PdfObject* pdf_array_get(PdfObject* array, int index);
PdfObject* pdf_array_get_raw(PdfObject* array, int index);
int pdf_array_count(PdfObject* array);
// An integer entry, or def when absent; another kind raises 2.
std::int32_t pdf_dict_get_int(PdfObject* dict, const char* key, std::int32_t def);
// A required integer entry: absent raises 7, another kind 2.
std::int32_t pdf_dict_get_required_int(PdfObject* dict, const char* key);
// A copy of a string entry followed by two zero bytes, null when absent; another kind raises 2.
const char* pdf_dict_get_string(const char* key, PdfObject* dict);
// An integer or real element as a float; false for anything else.
bool pdf_array_get_float(PdfObject* array, int index, float* out);
// An array of exactly n numbers into floats; false otherwise.
bool pdf_array_get_floats(PdfObject* array, int n, float* out);
// A box: four elements, reals as floats and integers as integers.
void pdf_read_box(PdfObject* array, float box[4]);

// One line into buffer (size bytes): CR LF and a lone CR become LF; a line that does not fit raises 6.
int pdf_read_line(PdfSource* src, char* buffer, int size);
// An n-byte big-endian unsigned integer (n = 0 gives 0; the end of the data raises 1).
std::uint64_t pdf_read_be_int(PdfSource* src, int n);

const PdfOperator* pdf_find_operator(const char* name);
int pdf_operator_count();
// The position of an operator of the table (0 to count - 1, in table order); -1 for any other pointer.
int pdf_operator_index(const PdfOperator* op);

// Indirect references: the object a reference names, parsed again from the file (Part of the document
// reader, PdfDocument.cpp).
PdfObject* pdf_resolve(PdfObject* ref);
