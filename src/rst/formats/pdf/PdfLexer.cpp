// Tokens, objects, the file and content parsers, stream opening and container access.
#include "formats/pdf/PdfLexer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "formats/pdf/PdfFilters.h"

namespace {

// Shared by the file and content parsers: each token read overwrites it, so the text must be
// turned into an object before the next token is read.
char g_token[PDF_TOKEN_BYTES];
// Set by lex_literal and lex_hex when a string token ends. Literal strings may hold zero bytes, so
// strlen cannot replace it; for a hexadecimal string it counts digits, not bytes.
int g_string_length = 0;
// While set, an unknown keyword in content becomes a null object without raising an error; the
// file parser ignores it.
bool g_compat = false;

// Limits the mutual recursion of parse_elements and parse_file, and so the call stack: the
// outermost container has depth 0, so 256 nested levels parse and the 257th fails.
constexpr int kMaxNesting = 256;

bool is_delimiter(int c)
{
    return c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' ||
           c == '{' || c == '}';
}

// The -1 of the end of data is not regular either, so loops that run while bytes are regular also
// stop there. Bytes from 128 up are regular.
bool is_regular(int c) { return c > 32 && c != 127 && !is_delimiter(c); }

} // namespace

// Gives -1 for any value that is no hexadecimal digit, including the -1 of the end of data, so a
// byte can be passed in straight from pdf_source_get.
int pdf_hex_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

namespace {

// The first byte that is neither white space nor part of a comment; -1 at the end of the data.
int skip_space(PdfSource* s)
{
    for (;;) {
        int c = pdf_source_get(s);
        if (c < 0)
            return -1;
        if (c <= 32)
            continue;
        if (c != '%')
            return c;
        for (;;) {
            c = pdf_source_get(s);
            if (c < 0)
                return -1;
            if (c == '\n')
                break;
            // A lone CR ends the comment as well as LF or CR LF, so the byte read to tell them
            // apart goes back unless it is the LF.
            if (c == '\r') {
                const int d = pdf_source_get(s);
                if (d != '\n')
                    pdf_source_unget(s, d);
                break;
            }
        }
    }
}

// Stores bytes of one class; past the buffer's last place the rest of the run is consumed and dropped.
struct TokenText {
    char* buf;
    int n = 0;
    bool over = false;
    void put(int c)
    {
        // The last place is kept free for the zero that finish writes, so a token holds at most
        // PDF_TOKEN_BYTES - 1 bytes.
        if (n < PDF_TOKEN_BYTES - 1)
            buf[n++] = static_cast<char>(c);
        else
            over = true;
    }
    // An overlong token is reported only here, after its whole run was consumed, so the next token
    // does not start in the middle of it.
    int finish(int kind)
    {
        buf[n] = 0;
        return over ? PDF_TOK_ERROR : kind;
    }
};

// `first` is a sign, a dot or a digit. The token stays an integer until a dot appears; a sign with
// no digits after it is an integer token that pdf_parse_int reads as 0.
int lex_number(PdfSource* s, char* buf, int first)
{
    TokenText t{buf};
    t.put(first);
    int c = -1;
    bool real = first == '.';
    if (!real) {
        for (c = pdf_source_get(s); c >= '0' && c <= '9'; c = pdf_source_get(s))
            t.put(c);
        if (c == '.') {
            t.put(c);
            real = true;
        } else {
            pdf_source_unget(s, c);
            return t.finish(PDF_TOK_INTEGER);
        }
    }
    // Minus signs after the dot are dropped, so `12.3-4` reads as 12.34. A second dot ends the
    // number: `1.2.3` gives 1.2 and then .3.
    for (c = pdf_source_get(s); (c >= '0' && c <= '9') || c == '-'; c = pdf_source_get(s))
        if (c != '-')
            t.put(c);
    pdf_source_unget(s, c);
    return t.finish(PDF_TOK_REAL);
}

int lex_name(PdfSource* s, char* buf)
{
    TokenText t{buf};
    for (;;) {
        int c = pdf_source_get(s);
        if (!is_regular(c)) {
            pdf_source_unget(s, c);
            break;
        }
        // `#` and two hexadecimal digits stand for one byte: `A#20B` gives `A B`. The decoded byte
        // is not tested again, so a delimiter written this way becomes part of the name.
        if (c == '#') {
            const int h = pdf_hex_value(pdf_source_get(s));
            // The second digit is read only when the first was valid, so a bad first digit does
            // not swallow the byte after it.
            const int l = h < 0 ? -1 : pdf_hex_value(pdf_source_get(s));
            if (l < 0) {
                buf[t.n] = 0;
                return PDF_TOK_ERROR;
            }
            c = h * 16 + l;
        }
        t.put(c);
    }
    return t.finish(PDF_TOK_NAME);
}

int lex_literal(PdfSource* s, char* buf)
{
    int n = 0;
    // Counts unescaped parentheses still open inside the string. They are stored as text, and only
    // a `)` at depth 0 ends the string; escaped ones go through the switch below and are not
    // counted.
    int depth = 0;
    for (;;) {
        int c = pdf_source_get(s);
        if (c < 0) {
            buf[n < PDF_TOKEN_BYTES ? n : PDF_TOKEN_BYTES - 1] = 0;
            return PDF_TOK_ERROR;
        }
        if (c == ')') {
            if (depth == 0)
                break;
            --depth;
        } else if (c == '(') {
            ++depth;
        } else if (c == '\\') {
            c = pdf_source_get(s);
            switch (c) {
            case 'n': c = 10; break;
            case 'r': c = 13; break;
            case 't': c = 9; break;
            case 'b': c = 8; break;
            case 'f': c = 12; break;
            case '\r': continue;
            // A backspace byte right after the backslash removes the last stored byte, if there is
            // one.
            case 8:
                if (n > 0)
                    --n;
                continue;
            // Nothing is stored; the next pass of the loop meets the end of the data and returns
            // the error.
            case -1:
                continue;
            default:
                // One to three octal digits, cut to a byte: `\53` is 5 * 8 + 3 = 43, and `\777` is
                // 511, stored as 255. The first byte that is no octal digit goes back to the
                // source.
                if (c >= '0' && c <= '7') {
                    int v = c - '0';
                    for (int k = 0; k < 2; ++k) {
                        const int d = pdf_source_get(s);
                        if (d < '0' || d > '7') {
                            pdf_source_unget(s, d);
                            break;
                        }
                        v = v * 8 + (d - '0');
                    }
                    c = v & 0xFF;
                }
                break;
            }
        }
        buf[n++] = static_cast<char>(c);
        // Unlike TokenText, this stops at once and leaves the rest of the string unread. The last
        // place must stay free for the closing zero.
        if (n >= PDF_TOKEN_BYTES) {
            buf[PDF_TOKEN_BYTES - 1] = 0;
            return PDF_TOK_ERROR;
        }
    }
    buf[n] = 0;
    g_string_length = n;
    return PDF_TOK_STRING;
}

// Hexadecimal digits, upper case, from the first one (already read) to `>`. With errors suppressed (a
// text block, whose strings are skipped) a byte that is no digit is dropped and the string still ends at
// its `>`, so that the content after it is read on; only the end of the data ends the token stream.
int lex_hex(PdfSource* s, char* buf, int c)
{
    // `c` is the byte after `<`, already read by the caller to rule out `<<`; it may be `>`
    // itself, which gives an empty string.
    TokenText t{buf};
    for (;;) {
        if (c == '>')
            break;
        const int v = pdf_hex_value(c);
        if (v < 0) {
            pdf_raise(PDF_ERR_SYNTAX);
            if (c < 0)
                return PDF_TOK_END;
        } else {
            t.put(c >= 'a' ? c - 32 : c);
        }
        // White space and comments between digits are skipped.
        c = skip_space(s);
    }
    g_string_length = t.n;
    return t.finish(PDF_TOK_HEXSTRING);
}

PdfObject* make_string(const char* bytes, int n)
{
    // The bytes are copied because buf is usually the token buffer, which the next token
    // overwrites. A zero follows the copy, but length is what counts for strings with zero bytes
    // inside.
    PdfObject* o = pdf_new_object(PDF_STRING);
    char* copy = static_cast<char*>(pdf_alloc(static_cast<std::int64_t>(n) + 1));
    std::memcpy(copy, bytes, static_cast<std::size_t>(n));
    copy[n] = 0;
    o->v.s = copy;
    o->length = n;
    return o;
}

// An object from a scalar token; null for tokens that are no object by themselves.
PdfObject* object_from_token(int tok, const char* buf, bool content)
{
    switch (tok) {
    case PDF_TOK_KEYWORD: {
        if (std::strcmp(buf, "null") == 0)
            return pdf_new_object(PDF_NULL);
        if (std::strcmp(buf, "true") == 0 || std::strcmp(buf, "false") == 0) {
            PdfObject* o = pdf_new_object(PDF_BOOLEAN);
            o->v.i = buf[0] == 't';
            return o;
        }
        if (std::strcmp(buf, "R") == 0)
            return pdf_new_object(PDF_REF); // the marker: number and generation come from the stack
        // The literals and `R` are tested first, so the operator table is asked only about the
        // remaining keywords.
        if (const PdfOperator* op = pdf_find_operator(buf)) {
            PdfObject* o = pdf_new_object(PDF_OPERATOR);
            o->v.op = op;
            return o;
        }
        // `stream` outside its place, and unknown keywords.
        if (!(content && g_compat))
            pdf_raise(PDF_ERR_SYNTAX);
        return pdf_new_object(PDF_NULL);
    }
    case PDF_TOK_INTEGER: {
        PdfObject* o = pdf_new_object(PDF_INTEGER);
        o->v.i = pdf_parse_int(buf);
        return o;
    }
    case PDF_TOK_REAL: {
        PdfObject* o = pdf_new_object(PDF_REAL);
        o->v.f = pdf_parse_real(buf);
        return o;
    }
    case PDF_TOK_STRING:
        return make_string(buf, g_string_length);
    case PDF_TOK_HEXSTRING: {
        const int digits = g_string_length;
        // A missing last digit counts as 0: `ABC` has 3 digits and gives the 2 bytes AB and C0.
        const int n = (digits + 1) / 2;
        PdfObject* o = make_string("", 0);
        char* bytes = static_cast<char*>(pdf_alloc(static_cast<std::int64_t>(n) + 1));
        for (int i = 0; i < n; ++i) {
            const int hi = pdf_hex_value(buf[2 * i]);
            const int lo = 2 * i + 1 < digits ? pdf_hex_value(buf[2 * i + 1]) : 0;
            bytes[i] = static_cast<char>(hi * 16 + lo);
        }
        bytes[n] = 0;
        o->v.s = bytes;
        o->length = n;
        return o;
    }
    case PDF_TOK_NAME: {
        // A name has the same layout as a string, text in v.s and size in length; only the kind
        // differs. Its length comes from strlen because lex_name does not set g_string_length.
        PdfObject* o = make_string(buf, static_cast<int>(std::strlen(buf)));
        o->kind = PDF_NAME;
        return o;
    }
    case PDF_TOK_END:
        return pdf_new_object(PDF_EOD);
    default:
        return nullptr;
    }
}

// An `R` that has not yet met its two integers has a null v.ref; pop_value fills it in, after
// which the object is an ordinary reference.
bool is_ref_marker(const PdfObject* o) { return o->kind == PDF_REF && !o->v.ref; }

// A popped value, a reference marker turned into a reference by the two integers below it.
PdfObject* pop_value()
{
    PdfObject* o = pdf_pop();
    if (!is_ref_marker(o))
        return o;
    // For `12 0 R` the stack holds 12, 0 and the marker, so the generation comes off before the
    // number. One reference thus uses up three stack entries.
    PdfObject* gen = pdf_pop();
    PdfObject* num = pdf_pop();
    if (gen->kind != PDF_INTEGER || num->kind != PDF_INTEGER) {
        pdf_raise(PDF_ERR_TYPE);
        return pdf_new_object(PDF_NULL);
    }
    o->v.ref = static_cast<PdfRefPair*>(pdf_alloc(sizeof(PdfRefPair)));
    o->v.ref->number = num->v.i;
    o->v.ref->generation = gen->v.i;
    return o;
}

// Pops down to the mark and builds the array (elements in document order).
PdfObject* build_array()
{
    PdfList* list = static_cast<PdfList*>(pdf_alloc(sizeof(PdfList)));
    list->head = nullptr;
    list->flags = 0;
    for (;;) {
        PdfObject* top = pdf_pop();
        if (top->kind == PDF_MARK)
            break;
        // The entry was popped only to test for the mark. It goes back so that pop_value can take
        // it together with the integers a reference marker needs.
        pdf_push(top);
        PdfListNode* node = static_cast<PdfListNode*>(pdf_alloc(sizeof(PdfListNode)));
        node->object = pop_value();
        // Values come off the stack last first, so putting each at the head restores document
        // order: `[1 2 0 R]` yields the reference first, then 1 in front of it.
        node->next = list->head;
        list->head = node;
    }
    PdfObject* o = pdf_new_object(PDF_ARRAY);
    o->v.list = list;
    return o;
}

// Pops value and key pairs down to the mark. Later entries come off first and each goes to the
// head, so the list is in document order and, for a duplicate key, pdf_dict_get_raw finds the
// first one written.
PdfObject* build_dict()
{
    PdfDict* dict = static_cast<PdfDict*>(pdf_alloc(sizeof(PdfDict)));
    dict->head = nullptr;
    for (;;) {
        PdfObject* top = pdf_pop();
        if (top->kind == PDF_MARK)
            break;
        pdf_push(top);
        PdfObject* value = pop_value();
        PdfObject* key = pdf_pop();
        if (key->kind != PDF_NAME) {
            pdf_raise(PDF_ERR_TYPE);
            // A value without a key has just taken the mark as its key. The container ends here;
            // going on would pop entries that belong to the enclosing one.
            if (key->kind == PDF_MARK)
                break;
            continue;
        }
        PdfEntry* e = static_cast<PdfEntry*>(pdf_alloc(sizeof(PdfEntry)));
        e->value = value;
        // The entry points at the name object's own text, so that text must live as long as the
        // dictionary.
        e->key = key->v.s;
        e->next = dict->head;
        dict->head = e;
    }
    PdfObject* o = pdf_new_object(PDF_DICT);
    o->v.dict = dict;
    return o;
}

// Declared ahead because it and parse_elements call each other for nested containers.
PdfObject* parse_file(PdfSource* src, int tok, int depth);

// Elements up to the closing token; end of data or the other container's closing token raises 1.
void parse_elements(PdfSource* src, int close, int depth)
{
    if (depth >= kMaxNesting)
        pdf_fail(PDF_ERR_SYNTAX);
    // build_array and build_dict pop back to this mark, which keeps the elements of an outer
    // container, still on the stack, out of the inner one.
    pdf_push(pdf_new_object(PDF_MARK));
    for (;;) {
        const int tok = pdf_next_token(src, g_token);
        if (tok == close)
            return;
        if (tok == PDF_TOK_END)
            pdf_fail(PDF_ERR_SYNTAX);
        // An `R` is pushed as a bare marker here; it joins its two integers only when the
        // container is built.
        pdf_push(parse_file(src, tok, depth + 1));
    }
}

PdfObject* parse_file(PdfSource* src, int tok, int depth)
{
    switch (tok) {
    case PDF_TOK_ARRAY_OPEN:
        parse_elements(src, PDF_TOK_ARRAY_CLOSE, depth);
        return build_array();
    case PDF_TOK_DICT_OPEN:
        parse_elements(src, PDF_TOK_DICT_CLOSE, depth);
        return build_dict();
    case PDF_TOK_KEYWORD:
        // At the top level no integers have been pushed for an `R` to use, so it is an error
        // there, while inside a container it is valid.
        if (depth == 0 && std::strcmp(g_token, "R") == 0)
            pdf_fail(PDF_ERR_SYNTAX);
        break;
    case PDF_TOK_ERROR:
    case PDF_TOK_ARRAY_CLOSE:
    case PDF_TOK_DICT_CLOSE:
    case PDF_TOK_BRACE_OPEN:
    case PDF_TOK_BRACE_CLOSE:
        pdf_fail(PDF_ERR_SYNTAX);
    default:
        break;
    }
    PdfObject* o = object_from_token(tok, g_token, false);
    return o ? o : pdf_new_object(PDF_NULL);
}

} // namespace

char* pdf_token_buffer() { return g_token; }
int pdf_token_string_length() { return g_string_length; }
void pdf_set_compat(bool on) { g_compat = on; }
bool pdf_compat() { return g_compat; }

namespace {

// Passed only between next_token_once and pdf_next_token, which raises the error and tries again;
// callers do not see it.
constexpr int kBadByte = -2;

// One token, or kBadByte after a byte that cannot start one (the byte is consumed).
int next_token_once(PdfSource* s, char* buf)
{
    const int c = skip_space(s);
    // Punctuation tokens and the end of the data store nothing more, so they leave an empty text
    // rather than that of the token before.
    buf[0] = 0;
    if (c < 0)
        return PDF_TOK_END;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        TokenText t{buf};
        int d = c;
        // A keyword starts with a letter but runs over all regular bytes, which keeps operators
        // such as `T*` and `d0` whole.
        for (; is_regular(d); d = pdf_source_get(s))
            t.put(d);
        pdf_source_unget(s, d);
        return t.finish(PDF_TOK_KEYWORD);
    }
    if (c == '\'' || c == '"') {
        buf[0] = static_cast<char>(c);
        buf[1] = 0;
        return PDF_TOK_KEYWORD;
    }
    if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'))
        return lex_number(s, buf, c);
    switch (c) {
    case '/':
        return lex_name(s, buf);
    case '(':
        return lex_literal(s, buf);
    case '<': {
        // White space is skipped before the second byte, so `< <` also opens a dictionary; any
        // other byte is the first of a hexadecimal string.
        const int d = skip_space(s);
        if (d == '<')
            return PDF_TOK_DICT_OPEN;
        return lex_hex(s, buf, d);
    }
    case '>': {
        const int d = pdf_source_get(s);
        if (d == '>')
            return PDF_TOK_DICT_CLOSE;
        pdf_source_unget(s, d);
        break;
    }
    case '[':
        return PDF_TOK_ARRAY_OPEN;
    case ']':
        return PDF_TOK_ARRAY_CLOSE;
    case '{':
        return PDF_TOK_BRACE_OPEN;
    case '}':
        return PDF_TOK_BRACE_CLOSE;
    default:
        break;
    }
    return kBadByte;
}

} // namespace

int pdf_next_token(PdfSource* s, char* buf)
{
    // With errors suppressed (text blocks) the byte is skipped and lexing goes on.
    for (;;) {
        const int tok = next_token_once(s, buf);
        if (tok != kBadByte)
            return tok;
        pdf_raise(PDF_ERR_SYNTAX);
    }
}

PdfObject* pdf_new_object(int kind)
{
    PdfObject* o = static_cast<PdfObject*>(pdf_alloc(sizeof(PdfObject)));
    o->kind = kind;
    o->length = 0;
    // The null payload matters: it is what makes a new PDF_REF object a marker for is_ref_marker.
    o->v.s = nullptr;
    o->source = nullptr;
    return o;
}

std::int32_t pdf_parse_int(const char* text)
{
    const char* p = text;
    bool neg = false;
    if (*p == '+' || *p == '-')
        neg = *p++ == '-';
    std::int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // The bound inside the loop keeps v far from overflowing 64 bits. It lets 2147483648
        // through because that is valid after a minus sign; without one, the test below rejects
        // it.
        if (v > 2147483648LL)
            pdf_fail(PDF_ERR_VALUE);
    }
    if (neg)
        v = -v;
    if (v > std::numeric_limits<std::int32_t>::max())
        pdf_fail(PDF_ERR_VALUE);
    return static_cast<std::int32_t>(v);
}

float pdf_parse_real(const char* text)
{
    const char* p = text;
    // from_chars does not accept a leading plus sign, so it is skipped by hand.
    if (*p == '+')
        ++p;
    double d = 0;
    bool neg = false;
    if (*p == '-') {
        neg = true;
        ++p;
    }
    const char* end = p + std::strlen(p);
    // from_chars wants at least one digit; "." and "-." read as 0.
    if (std::from_chars(p, end, d, std::chars_format::fixed).ec != std::errc())
        d = 0;
    if (neg)
        d = -d;
    // Written as a negation so that a NaN would fail too, as does any value beyond the range of
    // float.
    if (!(std::fabs(d) <= std::numeric_limits<float>::max()))
        pdf_fail(PDF_ERR_VALUE);
    return static_cast<float>(d);
}

PdfObject* pdf_parse_object(PdfSource* src)
{
    const int tok = pdf_next_token(src, g_token);
    PdfObject* o = parse_file(src, tok, 0);
    // Telling a stream from a plain dictionary takes one token of look-ahead and a seek back,
    // which is done on unfiltered sources only; in decoded data a dictionary stays a dictionary.
    if (o->kind == PDF_DICT && !src->filtered) {
        const std::int64_t at = pdf_source_tell(src);
        const int next = pdf_next_token(src, g_token);
        if (next == PDF_TOK_KEYWORD && std::strcmp(g_token, "stream") == 0) {
            // Only the kind changes: v.dict stays, so the dictionary lookups work on a stream
            // object as well.
            o->kind = PDF_STREAM;
            o->source = pdf_open_stream(src, o);
        } else {
            pdf_source_seek(src, at, 0);
        }
    }
    return o;
}

PdfObject* pdf_parse_content_object(PdfSource* src)
{
    // Nothing recurses here. An opening token returns a mark, and the caller must push it and each
    // operand that follows, because the closing token builds its container from the stack: `[1 2]`
    // returns a mark, 1, 2 and then the array.
    const int tok = pdf_next_token(src, g_token);
    switch (tok) {
    case PDF_TOK_ARRAY_OPEN:
    case PDF_TOK_DICT_OPEN:
        return pdf_new_object(PDF_MARK);
    case PDF_TOK_ARRAY_CLOSE:
        return build_array();
    case PDF_TOK_DICT_CLOSE:
        return build_dict();
    case PDF_TOK_ERROR:
    case PDF_TOK_BRACE_OPEN:
    case PDF_TOK_BRACE_CLOSE:
        pdf_raise(PDF_ERR_SYNTAX);
        return pdf_new_object(PDF_NULL);
    default:
        break;
    }
    PdfObject* o = object_from_token(tok, g_token, true);
    return o ? o : pdf_new_object(PDF_NULL);
}

PdfSource* pdf_open_stream(PdfSource* src, PdfObject* dict)
{
    // Drops the rest of the line after the `stream` keyword, ended by LF, CR or CR LF. The data
    // starts at the next byte, so a byte too many or too few here would shift the whole stream.
    for (;;) {
        const int c = pdf_source_get(src);
        if (c < 0 || c == '\n')
            break;
        if (c == '\r') {
            const int d = pdf_source_get(src);
            if (d != '\n')
                pdf_source_unget(src, d);
            break;
        }
    }
    const std::int64_t offset = pdf_source_tell(src);
    PdfObject* length = pdf_dict_get(dict, "Length");
    if (!length)
        pdf_fail(PDF_ERR_MISSING);
    if (length->kind != PDF_INTEGER)
        pdf_fail(PDF_ERR_TYPE);
    if (length->v.i < 0)
        pdf_fail(PDF_ERR_VALUE);
    PdfSource* s = pdf_source_open(offset, length->v.i);
    PdfObject* filter = pdf_dict_get(dict, "Filter");
    if (!filter)
        return s;
    if (filter->kind == PDF_ARRAY) {
        // Exactly one filter is accepted in an array; an empty array fails just like a chain of
        // two. This is why the index given to pdf_add_filter is always 0.
        if (pdf_array_count(filter) != 1)
            pdf_fail(PDF_ERR_UNSUPPORTED);
        filter = pdf_array_get(filter, 0);
        if (!filter || filter->kind != PDF_NAME)
            return s;
    } else if (filter->kind != PDF_NAME) {
        pdf_fail(PDF_ERR_UNSUPPORTED);
    }
    pdf_add_filter(s, filter->v.s, dict, 0);
    return s;
}

PdfObject* pdf_dict_get_raw(PdfObject* dict, const char* key)
{
    // A null or an object of another kind counts as having no entries, so lookups can be chained
    // without testing each step. References are returned unresolved.
    if (!dict || (dict->kind != PDF_DICT && dict->kind != PDF_STREAM) || !dict->v.dict)
        return nullptr;
    for (PdfEntry* e = dict->v.dict->head; e; e = e->next)
        if (std::strcmp(e->key, key) == 0)
            return e->value;
    return nullptr;
}

PdfObject* pdf_dict_get(PdfObject* dict, const char* key)
{
    PdfObject* o = pdf_dict_get_raw(dict, key);
    return o && o->kind == PDF_REF ? pdf_resolve(o) : o;
}

PdfObject* pdf_array_get_raw(PdfObject* array, int index)
{
    if (!array || array->kind != PDF_ARRAY || index < 0)
        return nullptr;
    // Elements are reached by walking the list, so a loop over the indexes of a long array takes
    // quadratic time. An index past the end gives null.
    PdfListNode* n = array->v.list->head;
    for (; n && index > 0; --index)
        n = n->next;
    return n ? n->object : nullptr;
}

PdfObject* pdf_array_get(PdfObject* array, int index)
{
    PdfObject* o = pdf_array_get_raw(array, index);
    return o && o->kind == PDF_REF ? pdf_resolve(o) : o;
}

int pdf_array_count(PdfObject* array)
{
    if (!array || array->kind != PDF_ARRAY)
        return 0;
    int n = 0;
    for (PdfListNode* p = array->v.list->head; p; p = p->next)
        ++n;
    return n;
}

std::int32_t pdf_dict_get_int(PdfObject* dict, const char* key, std::int32_t def)
{
    // The default stands in for a missing entry only; an entry of another kind, even a real
    // number, fails.
    PdfObject* o = pdf_dict_get(dict, key);
    if (!o)
        return def;
    if (o->kind != PDF_INTEGER)
        pdf_fail(PDF_ERR_TYPE);
    return o->v.i;
}

std::int32_t pdf_dict_get_required_int(PdfObject* dict, const char* key)
{
    PdfObject* o = pdf_dict_get(dict, key);
    if (!o)
        pdf_fail(PDF_ERR_MISSING);
    if (o->kind != PDF_INTEGER)
        pdf_fail(PDF_ERR_TYPE);
    return o->v.i;
}

// Takes the key before the dictionary, unlike the other getters. The result is a new copy, or null
// when the entry is missing; a value that is not a string fails.
const char* pdf_dict_get_string(const char* key, PdfObject* dict)
{
    PdfObject* o = pdf_dict_get(dict, key);
    if (!o)
        return nullptr;
    if (o->kind != PDF_STRING)
        pdf_fail(PDF_ERR_TYPE);
    // A UTF-16 text (after FE FF or FF FE) keeps whole 16-bit units only, so that its two zero bytes are
    // one unit.
    int length = o->length;
    const unsigned char* t = reinterpret_cast<const unsigned char*>(o->v.s);
    // An odd last byte is cut off: FE FF 00 41 00 has length 5 and keeps 4 bytes.
    if (length >= 2 && ((t[0] == 0xFE && t[1] == 0xFF) || (t[0] == 0xFF && t[1] == 0xFE)))
        length &= ~1;
    char* copy = static_cast<char*>(pdf_alloc(static_cast<std::int64_t>(length) + 2));
    std::memcpy(copy, o->v.s, static_cast<std::size_t>(length));
    copy[length] = copy[length + 1] = 0;
    return copy;
}

bool pdf_array_get_float(PdfObject* array, int index, float* out)
{
    // On false, *out is left as it was.
    PdfObject* o = pdf_array_get(array, index);
    if (!o)
        return false;
    if (o->kind == PDF_INTEGER)
        *out = static_cast<float>(o->v.i);
    else if (o->kind == PDF_REAL)
        *out = o->v.f;
    else
        return false;
    return true;
}

bool pdf_array_get_floats(PdfObject* array, int n, float* out)
{
    if (!array || array->kind != PDF_ARRAY || pdf_array_count(array) != n)
        return false;
    // The count matched n, so out needs n places. When an element is no number, the ones before it
    // have already been written.
    for (int i = 0; i < n; ++i)
        if (!pdf_array_get_float(array, i, &out[i]))
            return false;
    return true;
}

void pdf_read_box(PdfObject* array, float box[4])
{
    // Four numbers are required, so a missing array or a short one fails; elements after the
    // fourth are ignored. The values keep the array's order, with no sorting of corners.
    for (int i = 0; i < 4; ++i) {
        PdfObject* o = pdf_array_get(array, i);
        if (o && o->kind == PDF_REAL)
            box[i] = o->v.f;
        else if (o && o->kind == PDF_INTEGER)
            box[i] = static_cast<float>(o->v.i);
        else
            pdf_fail(PDF_ERR_TYPE);
    }
}

// Returns the stored length with the line end, which is always written as one `\n`. An empty line
// therefore gives 1 and only the end of the data gives 0; a last line without a line end has no
// `\n`.
int pdf_read_line(PdfSource* src, char* buffer, int size)
{
    int n = 0;
    for (;;) {
        int c = pdf_source_get(src);
        if (c < 0)
            break;
        if (c == '\r') {
            const int d = pdf_source_get(src);
            if (d != '\n')
                pdf_source_unget(src, d);
            c = '\n';
        }
        // Room is needed for this byte and the closing zero, so a buffer of size 3 takes two
        // bytes, line end included, and fails on a third.
        if (size - n < 2)
            pdf_fail(PDF_ERR_LINE);
        buffer[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (size > 0)
        buffer[n] = 0;
    return n;
}

std::uint64_t pdf_read_be_int(PdfSource* src, int n)
{
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        const int c = pdf_source_get(src);
        if (c < 0)
            pdf_fail(PDF_ERR_SYNTAX);
        // The first byte ends up highest: 01 02 03 gives 66051. With n = 0 the result is 0, and
        // beyond 8 bytes the first ones are shifted out.
        v = v << 8 | static_cast<unsigned>(c);
    }
    return v;
}
