// Header, cross-reference chain, trailer, page tree, document information and reference resolution.
#include "formats/pdf/PdfDocument.h"

#include <cstring>

#include "formats/pdf/PdfLexer.h"

namespace {

constexpr int kMaxResolveDepth = 32;
constexpr int kMaxTreeDepth = 256;

struct OffsetNode {
    std::int64_t offset;
    OffsetNode* next;
};

// The decoded bytes of an object stream, kept for the document after its first use so that the stream is
// inflated once, not once per object. `error` is the code that ended the decoding early (0: none); a
// reader that needs bytes past them meets that code, as it would have met it decoding the stream.
struct ObjStmCache {
    std::int64_t number;
    std::int32_t n;
    std::int32_t first;
    unsigned char* data;
    std::int64_t size;
    int error;
    ObjStmCache* next;
};

// Object streams decoding to more than this are read from the file each time instead.
constexpr std::int64_t kMaxCachedObjStm = 4 << 20;

struct Document {
    PdfObject* root;
    PdfObject* catalog;
    PdfObject* info;
    PdfObject* id;
    PdfObject* encrypt;
    PdfXrefSection* sections;
    PdfXrefSection* last_section;
    PdfXrefEntry** map; // the entry of each object number: that of the first subsection holding it
    std::int64_t map_size;
    PdfPage* pages;
    PdfPage* last_page;
    int page_count;
    int version;
    PdfSource* main;
    int resolve_depth;
    OffsetNode* sections_read;
    unsigned char* tree_seen; // one bit per object number
    ObjStmCache* objstm;
};

Document d;

// Keyword codes of the structure: xref 0, trailer 1, startxref 2, obj 3, anything else 1.
int pdf_keyword_code(const char* k)
{
    if (std::strcmp(k, "xref") == 0)
        return 0;
    if (std::strcmp(k, "startxref") == 0)
        return 2;
    if (std::strcmp(k, "obj") == 0)
        return 3;
    return 1;
}

char* tok() { return pdf_token_buffer(); }

int next_token() { return pdf_next_token(d.main, tok()); }

std::int32_t expect_int()
{
    if (next_token() != PDF_TOK_INTEGER)
        pdf_fail(PDF_ERR_SYNTAX);
    return pdf_parse_int(tok());
}

void expect_keyword(int code)
{
    if (next_token() != PDF_TOK_KEYWORD || pdf_keyword_code(tok()) != code)
        pdf_fail(PDF_ERR_SYNTAX);
}

// Each cross-reference section is read once.
void mark_section(std::int64_t offset)
{
    if (offset < 0)
        pdf_fail(PDF_ERR_VALUE);
    for (OffsetNode* n = d.sections_read; n; n = n->next)
        if (n->offset == offset)
            pdf_fail(PDF_ERR_SYNTAX);
    OffsetNode* n = static_cast<OffsetNode*>(pdf_alloc(sizeof(OffsetNode)));
    n->offset = offset;
    n->next = d.sections_read;
    d.sections_read = n;
}

PdfXrefSection* add_subsection(std::int64_t first, std::int64_t count)
{
    if (first < 0 || count < 0 || first + count > PDF_MAX_OBJECTS)
        pdf_fail(PDF_ERR_VALUE);
    PdfXrefSection* s = static_cast<PdfXrefSection*>(pdf_alloc(sizeof(PdfXrefSection)));
    s->first = static_cast<std::int32_t>(first);
    s->count = static_cast<std::int32_t>(count);
    s->entries = static_cast<PdfXrefEntry*>(pdf_alloc_zero(count * static_cast<std::int64_t>(sizeof(PdfXrefEntry))));
    s->next = nullptr;
    if (d.last_section)
        d.last_section->next = s;
    else
        d.sections = s;
    d.last_section = s;
    if (first + count > d.map_size) {
        std::int64_t size = d.map_size * 2;
        if (size < first + count)
            size = first + count;
        if (size > PDF_MAX_OBJECTS)
            size = PDF_MAX_OBJECTS;
        PdfXrefEntry** map = static_cast<PdfXrefEntry**>(pdf_alloc_zero(size * static_cast<std::int64_t>(sizeof(void*))));
        if (d.map_size > 0)
            std::memcpy(map, d.map, static_cast<std::size_t>(d.map_size) * sizeof(void*));
        d.map = map;
        d.map_size = size;
    }
    for (std::int64_t i = 0; i < count; ++i)
        if (!d.map[first + i])
            d.map[first + i] = &s->entries[i];
    return s;
}

// The first definition of an object wins; an entry whose field 1 is 0 may still be filled by an older one.
void pdf_xref_set(std::int64_t number, std::int64_t field1, std::int64_t field2, int type)
{
    PdfXrefEntry* e = d.map[number];
    if (e->field1 != 0)
        return;
    e->field1 = field1;
    e->field2 = static_cast<std::int32_t>(field2);
    e->type = type;
}

void require_type(PdfObject* dict, const char* type)
{
    PdfObject* o = pdf_dict_get(dict, "Type");
    if (!o)
        pdf_fail(PDF_ERR_MISSING);
    if (o->kind != PDF_NAME || std::strcmp(o->v.s, type) != 0)
        pdf_fail(PDF_ERR_TYPE);
}

// Root, ID, Encrypt and Info from the newest trailer or xref-stream dictionary.
void take_trailer_entries(PdfObject* dict)
{
    PdfObject* root = pdf_dict_get_raw(dict, "Root");
    if (!root)
        pdf_fail(PDF_ERR_MISSING);
    if (root->kind != PDF_REF)
        pdf_fail(PDF_ERR_TYPE);
    d.root = root;
    if (PdfObject* id = pdf_dict_get(dict, "ID")) {
        PdfObject* first = id->kind == PDF_ARRAY ? pdf_array_get(id, 0) : nullptr;
        if (!first || first->kind != PDF_STRING)
            pdf_fail(PDF_ERR_TYPE);
        d.id = id;
    }
    if (!d.encrypt)
        d.encrypt = pdf_dict_get_raw(dict, "Encrypt");
    d.info = pdf_dict_get_raw(dict, "Info");
}

std::int64_t prev_of(PdfObject* dict)
{
    const std::int64_t prev = pdf_dict_get_int(dict, "Prev", -1);
    if (prev < -1 || (prev == -1 && pdf_dict_get(dict, "Prev")))
        pdf_fail(PDF_ERR_VALUE);
    return prev;
}

std::int64_t pdf_read_xref_stream(bool entries_only)
{
    PdfObject* s = pdf_parse_object(d.main);
    if (s->kind != PDF_STREAM)
        pdf_fail(PDF_ERR_SYNTAX);
    require_type(s, "XRef");
    const std::int32_t size = pdf_dict_get_required_int(s, "Size");
    if (size < 0 || size > PDF_MAX_OBJECTS)
        pdf_fail(PDF_ERR_VALUE);
    PdfObject* index = pdf_dict_get(s, "Index");
    std::int64_t first = 0, count = size;
    const PdfListNode* pairs = nullptr; // the Index pairs after the current one
    if (index) {
        if (index->kind != PDF_ARRAY || pdf_array_count(index) % 2 != 0)
            pdf_fail(PDF_ERR_TYPE);
        PdfObject* a = pdf_array_get(index, 0);
        PdfObject* b = pdf_array_get(index, 1);
        if (!a || !b || a->kind != PDF_INTEGER || b->kind != PDF_INTEGER)
            pdf_fail(PDF_ERR_TYPE);
        first = a->v.i;
        count = b->v.i;
        pairs = index->v.list->head->next->next;
    }
    PdfObject* w = pdf_dict_get(s, "W");
    if (!w)
        pdf_fail(PDF_ERR_MISSING);
    if (w->kind != PDF_ARRAY || pdf_array_count(w) != 3)
        pdf_fail(PDF_ERR_TYPE);
    int widths[3];
    for (int i = 0; i < 3; ++i) {
        PdfObject* o = pdf_array_get(w, i);
        if (o->kind != PDF_INTEGER)
            pdf_fail(PDF_ERR_TYPE);
        if (o->v.i < 0 || o->v.i > 8)
            pdf_fail(PDF_ERR_VALUE);
        widths[i] = o->v.i;
    }
    for (;;) {
        if (first == -1)
            break;
        add_subsection(first, count);
        for (std::int64_t i = 0; i < count; ++i) {
            int type = 'n';
            if (widths[0] > 0) {
                const std::uint64_t t = pdf_read_be_int(s->source, widths[0]);
                type = t == 0 ? 'f' : t == 1 ? 'n' : 'i';
            }
            const std::uint64_t f1 = pdf_read_be_int(s->source, widths[1]);
            const std::uint64_t f2 = pdf_read_be_int(s->source, widths[2]);
            if (f1 > static_cast<std::uint64_t>(INT64_MAX) || f2 > static_cast<std::uint64_t>(INT32_MAX))
                pdf_fail(PDF_ERR_VALUE);
            pdf_xref_set(first + i, static_cast<std::int64_t>(f1), static_cast<std::int64_t>(f2), type);
        }
        if (!pairs)
            break;
        auto element = [](const PdfListNode* node) {
            return node->object->kind == PDF_REF ? pdf_resolve(node->object) : node->object;
        };
        PdfObject* a = element(pairs);
        if (a->kind != PDF_INTEGER)
            pdf_fail(PDF_ERR_TYPE);
        pairs = pairs->next;
        if (!pairs)
            pdf_fail(PDF_ERR_MISSING);
        PdfObject* b = element(pairs);
        pairs = pairs->next;
        if (b->kind != PDF_INTEGER)
            pdf_fail(PDF_ERR_TYPE);
        first = a->v.i;
        count = b->v.i;
    }
    pdf_source_close(s->source);
    if (entries_only)
        return 0;
    if (!d.root)
        take_trailer_entries(s);
    return prev_of(s);
}

std::int64_t pdf_read_trailer()
{
    PdfObject* t = pdf_parse_object(d.main);
    if (t->kind != PDF_DICT)
        pdf_fail(PDF_ERR_SYNTAX);
    const std::int64_t prev = prev_of(t);
    if (d.root)
        return prev;
    take_trailer_entries(t);
    if (PdfObject* x = pdf_dict_get(t, "XRefStm")) {
        if (x->kind != PDF_INTEGER)
            pdf_fail(PDF_ERR_TYPE);
        mark_section(x->v.i);
        pdf_source_seek(d.main, x->v.i, 0);
        expect_int();
        expect_int();
        expect_keyword(3);
        pdf_read_xref_stream(true);
    }
    return prev;
}

bool line_space(int c) { return c == ' ' || c == '\r' || c == '\n'; }

// A classic entry in its exact 20-byte form (10-digit offset, space, 5-digit generation, space, n or f,
// two end-of-line bytes) taken straight from the main source's window, after the spaces and line ends
// before it. Anything else, or an entry that crosses the window, is left to the tokens: false, nothing
// consumed. Both ways record the same entry and leave the next token the same.
bool exact_xref_entry(std::int64_t number)
{
    PdfSource* s = d.main;
    if (s->filtered || (s->pushed && !line_space(s->push_byte)))
        return false;
    const PdfFileWindow* w = s->window;
    std::int64_t pos = w->pos;
    const std::int64_t stop = w->stop < w->end ? w->stop : w->end;
    if (pos < w->start)
        return false;
    while (pos < stop && line_space(w->buffer[pos - w->start]))
        ++pos;
    if (pos + 20 > stop)
        return false;
    const unsigned char* p = w->buffer + (pos - w->start);
    std::int64_t offset = 0, gen = 0;
    for (int i = 0; i < 10; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        offset = offset * 10 + (p[i] - '0');
    }
    for (int i = 11; i < 16; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        gen = gen * 10 + (p[i] - '0');
    }
    if (p[10] != ' ' || p[16] != ' ' || (p[17] != 'n' && p[17] != 'f') || !line_space(p[18]) ||
        !line_space(p[19]) || offset > INT32_MAX)
        return false;
    s->pushed = 0;
    s->window->pos = pos + 20;
    pdf_xref_set(number, offset, gen, p[17]);
    return true;
}

// Reads the section at the main source's position; its Prev offset, or -1.
std::int64_t pdf_read_xref_section()
{
    const int t = next_token();
    if (t == PDF_TOK_INTEGER) {
        expect_int();
        expect_keyword(3);
        return pdf_read_xref_stream(false);
    }
    if (t != PDF_TOK_KEYWORD || pdf_keyword_code(tok()) != 0)
        pdf_fail(PDF_ERR_SYNTAX);
    int k;
    while ((k = next_token()) == PDF_TOK_INTEGER) {
        const std::int64_t first = pdf_parse_int(tok());
        const std::int64_t count = expect_int();
        add_subsection(first, count);
        for (std::int64_t i = 0; i < count; ++i) {
            if (exact_xref_entry(first + i))
                continue;
            const std::int64_t offset = expect_int();
            const std::int64_t gen = expect_int();
            if (next_token() != PDF_TOK_KEYWORD || (std::strcmp(tok(), "f") != 0 && std::strcmp(tok(), "n") != 0))
                pdf_fail(PDF_ERR_SYNTAX);
            if (offset < 0 || gen < 0)
                pdf_fail(PDF_ERR_VALUE);
            pdf_xref_set(first + i, offset, gen, tok()[0]);
        }
    }
    if (k != PDF_TOK_KEYWORD || pdf_keyword_code(tok()) != 1)
        pdf_fail(PDF_ERR_SYNTAX);
    return pdf_read_trailer();
}

// Steps backward to the first byte of the last occurrence of word before the position.
void search_backward(const char* word)
{
    const int len = static_cast<int>(std::strlen(word));
    int m = 0;
    while (m < len) {
        const int c = pdf_source_get_backward(d.main);
        if (c < 0)
            pdf_fail(PDF_ERR_SYNTAX);
        if (c == word[len - m - 1])
            ++m;
        else if (c == word[len - 1])
            m = 1;
        else
            m = 0;
    }
}

struct Inherited {
    PdfObject* resources = nullptr;
    PdfObject* annots = nullptr;
    bool has_media = false;
    bool has_crop = false;
    float media[4] = {};
    float crop[4] = {};
    int rotate = -1;
};

void pdf_page_attrs(PdfObject* node, Inherited& in)
{
    if (PdfObject* r = pdf_dict_get(node, "Resources")) {
        if (r->kind != PDF_DICT)
            pdf_fail(PDF_ERR_TYPE);
        in.resources = r;
    }
    for (int k = 0; k < 2; ++k) {
        PdfObject* box = pdf_dict_get(node, k == 0 ? "MediaBox" : "CropBox");
        if (!box)
            continue;
        if (box->kind != PDF_ARRAY || pdf_array_count(box) != 4)
            pdf_fail(PDF_ERR_TYPE);
        pdf_read_box(box, k == 0 ? in.media : in.crop);
        (k == 0 ? in.has_media : in.has_crop) = true;
    }
    if (PdfObject* r = pdf_dict_get(node, "Rotate")) {
        if (r->kind != PDF_INTEGER)
            pdf_fail(PDF_ERR_TYPE);
        if (r->v.i != -1)
            in.rotate = r->v.i;
    }
    if (PdfObject* a = pdf_dict_get(node, "Annots")) {
        if (a->kind != PDF_ARRAY)
            pdf_fail(PDF_ERR_TYPE);
        in.annots = a;
    }
}

// A kid of the page tree, resolved; a node reached twice (a cycle or a shared node) raises 1.
PdfObject* tree_kid(const PdfListNode* node)
{
    PdfObject* raw = node->object;
    if (raw && raw->kind == PDF_REF && raw->v.ref) {
        const std::int64_t n = raw->v.ref->number;
        if (n >= 0 && n < d.map_size) {
            unsigned char& byte = d.tree_seen[n >> 3];
            if (byte & (1u << (n & 7)))
                pdf_fail(PDF_ERR_SYNTAX);
            byte = static_cast<unsigned char>(byte | 1u << (n & 7));
        }
    }
    PdfObject* kid = raw && raw->kind == PDF_REF ? pdf_resolve(raw) : raw;
    if (!kid || kid->kind != PDF_DICT)
        pdf_fail(PDF_ERR_TYPE);
    return kid;
}

void pdf_collect_pages(PdfObject* node, Inherited in, int depth)
{
    if (depth > kMaxTreeDepth)
        pdf_fail(PDF_ERR_SYNTAX);
    pdf_page_attrs(node, in);
    PdfObject* kids = pdf_dict_get(node, "Kids");
    if (!kids) {
        PdfPage* p = static_cast<PdfPage*>(pdf_alloc_zero(sizeof(PdfPage)));
        p->number = ++d.page_count;
        p->contents = pdf_dict_get_raw(node, "Contents");
        p->thumb = pdf_dict_get_raw(node, "Thumb");
        p->resources = in.resources;
        p->annots = in.annots;
        p->has_media = in.has_media;
        p->has_crop = in.has_crop;
        std::memcpy(p->media_box, in.media, sizeof in.media);
        std::memcpy(p->crop_box, in.crop, sizeof in.crop);
        p->rotate = in.rotate;
        if (d.last_page)
            d.last_page->next = p;
        else
            d.pages = p;
        d.last_page = p;
        return;
    }
    if (kids->kind != PDF_ARRAY)
        return;
    for (const PdfListNode* k = kids->v.list->head; k; k = k->next)
        pdf_collect_pages(tree_kid(k), in, depth + 1);
}

int pdf_read_page_tree()
{
    d.tree_seen = static_cast<unsigned char*>(pdf_alloc_zero((d.map_size + 7) / 8));
    d.catalog = pdf_resolve(d.root);
    if (d.catalog->kind != PDF_DICT)
        pdf_fail(PDF_ERR_TYPE);
    PdfObject* pages = pdf_dict_get(d.catalog, "Pages");
    if (!pages)
        pdf_fail(PDF_ERR_MISSING);
    if (pages->kind != PDF_DICT)
        pdf_fail(PDF_ERR_TYPE);
    if (PdfObject* raw = pdf_dict_get_raw(d.catalog, "Pages"); raw->kind == PDF_REF) {
        const std::int64_t n = raw->v.ref->number;
        if (n >= 0 && n < d.map_size)
            d.tree_seen[n >> 3] = static_cast<unsigned char>(d.tree_seen[n >> 3] | 1u << (n & 7));
    }
    Inherited in;
    pdf_page_attrs(pages, in);
    PdfObject* kids = pdf_dict_get(pages, "Kids");
    if (!kids)
        pdf_fail(PDF_ERR_MISSING);
    if (kids->kind == PDF_ARRAY)
        for (const PdfListNode* k = kids->v.list->head; k; k = k->next)
            pdf_collect_pages(tree_kid(k), in, 1);
    return d.page_count;
}

// N and First of an object stream (checked), in n and first.
void objstm_header(PdfObject* s, std::int32_t* n, std::int32_t* first)
{
    if (s->kind != PDF_STREAM)
        pdf_fail(PDF_ERR_TYPE);
    require_type(s, "ObjStm");
    *n = pdf_dict_get_required_int(s, "N");
    *first = pdf_dict_get_required_int(s, "First");
    if (*n < 0 || *first < 0)
        pdf_fail(PDF_ERR_VALUE);
}

void skip_to(PdfSource* src, std::int64_t target);

// Reads object `index` of an object stream whose decoded bytes src delivers, then closes src.
PdfObject* read_from_object_stream(PdfSource* src, std::int32_t n, std::int32_t first, std::int32_t index)
{
    if (index < 0)
        pdf_fail(PDF_ERR_VALUE);
    if (index >= n)
        pdf_fail(PDF_ERR_SYNTAX);
    pdf_counter_start();
    for (std::int64_t i = 0; i < 2 * static_cast<std::int64_t>(index); ++i)
        if (pdf_next_token(src, tok()) != PDF_TOK_INTEGER)
            pdf_fail(PDF_ERR_SYNTAX);
    if (pdf_next_token(src, tok()) != PDF_TOK_INTEGER)
        pdf_fail(PDF_ERR_TYPE);
    pdf_parse_int(tok());
    if (pdf_next_token(src, tok()) != PDF_TOK_INTEGER)
        pdf_fail(PDF_ERR_TYPE);
    const std::int64_t target = static_cast<std::int64_t>(first) + pdf_parse_int(tok());
    // A pushed-back byte was counted but not consumed.
    if (src->pushed) {
        src->pushed = 0;
        if (pdf_counter_value() > target)
            pdf_fail(PDF_ERR_SYNTAX);
        if (pdf_counter_value() == target)
            src->pushed = 1;
    }
    if (pdf_counter_value() > target)
        pdf_fail(PDF_ERR_SYNTAX);
    skip_to(src, target);
    PdfObject* o = pdf_parse_object(src);
    pdf_source_close(src);
    pdf_counter_stop();
    return o;
}

struct MemoryStage {
    const ObjStmCache* cache;
    std::int64_t pos;
};

int memory_get(void* state)
{
    MemoryStage* m = static_cast<MemoryStage*>(state);
    if (m->pos < m->cache->size)
        return m->cache->data[m->pos++];
    if (m->cache->error)
        pdf_raise(m->cache->error);
    return -1;
}

int memory_read(void* state, unsigned char* buffer, int count)
{
    MemoryStage* m = static_cast<MemoryStage*>(state);
    std::int64_t k = m->cache->size - m->pos;
    if (k <= 0) {
        const int c = memory_get(state);
        if (c < 0)
            return count > 0 ? -1 : 0;
        buffer[0] = static_cast<unsigned char>(c);
        return 1;
    }
    if (k > count)
        k = count;
    std::memcpy(buffer, m->cache->data + m->pos, static_cast<std::size_t>(k));
    m->pos += k;
    return static_cast<int>(k);
}

void memory_close(void*, int) {}

// Takes bytes from src until the byte counter reaches target; the end of the data first raises 1.
void skip_to(PdfSource* src, std::int64_t target)
{
    if (src->top.get == memory_get && !src->pushed) {
        MemoryStage* m = static_cast<MemoryStage*>(src->top.state);
        std::int64_t k = target - pdf_counter_value();
        if (k > m->cache->size - m->pos)
            k = m->cache->size - m->pos;
        if (k > 0) {
            m->pos += k;
            pdf_counter_add(k);
        }
    }
    while (pdf_counter_value() < target)
        if (pdf_source_get(src) < 0)
            pdf_fail(PDF_ERR_SYNTAX);
}

// A source over the cached bytes of an object stream.
PdfSource* cache_source(const ObjStmCache* c)
{
    PdfSource* src = pdf_source_open(pdf_file_size(), 0);
    MemoryStage* m = static_cast<MemoryStage*>(pdf_alloc(sizeof(MemoryStage)));
    m->cache = c;
    m->pos = 0;
    pdf_source_push_stage(src, PdfStage{m, memory_get, memory_read, memory_close});
    return src;
}

void* root_alloc(std::int64_t n)
{
    void* p = pdf_arena_alloc(pdf_scope_root(), n);
    if (!p)
        pdf_fail(PDF_ERR_MEMORY);
    return p;
}

// Decodes the object stream into a cache entry; null when it decodes to more than the cache takes.
ObjStmCache* cache_object_stream(std::int64_t number, PdfObject* s, std::int32_t n, std::int32_t first)
{
    std::int64_t cap = 65536, size = 0;
    unsigned char* data = static_cast<unsigned char*>(root_alloc(cap));
    int error = 0;
    try {
        for (;;) {
            if (size == cap) {
                if (cap >= kMaxCachedObjStm)
                    return nullptr;
                unsigned char* bigger = static_cast<unsigned char*>(root_alloc(2 * cap));
                std::memcpy(bigger, data, static_cast<std::size_t>(size));
                data = bigger;
                cap *= 2;
            }
            // Byte by byte, so that every byte delivered before an error is kept.
            const int c = pdf_source_get(s->source);
            if (c < 0)
                break;
            data[size++] = static_cast<unsigned char>(c);
        }
    } catch (const PdfTrap& t) {
        error = t.code;
    }
    pdf_source_close(s->source);
    ObjStmCache* c = static_cast<ObjStmCache*>(root_alloc(sizeof(ObjStmCache)));
    *c = ObjStmCache{number, n, first, data, size, error, d.objstm};
    d.objstm = c;
    return c;
}

struct DepthGuard {
    DepthGuard()
    {
        if (++d.resolve_depth > kMaxResolveDepth)
            pdf_fail(PDF_ERR_SYNTAX);
    }
    ~DepthGuard() { --d.resolve_depth; }
};

} // namespace

void pdf_document_reset() { d = Document{}; }

namespace {
Document kept;
} // namespace

void pdf_document_save() { kept = d; }

void pdf_document_restore()
{
    d = kept;
    // What the main source's window holds may come from reads nobody checked: read again.
    if (d.main) {
        d.main->pushed = 0;
        d.main->window->start = d.main->window->stop = d.main->window->pos;
    }
}

const PdfXrefEntry* pdf_xref_lookup(std::int64_t number)
{
    return number >= 0 && number < d.map_size ? d.map[number] : nullptr;
}

const PdfXrefSection* pdf_xref_sections() { return d.sections; }
PdfObject* pdf_catalog() { return d.catalog; }

PdfPage* pdf_page_get(int n)
{
    for (PdfPage* p = d.pages; p; p = p->next)
        if (p->number == n)
            return p;
    return nullptr;
}

PdfObject* pdf_resolve(PdfObject* ref)
{
    if (!ref || ref->kind != PDF_REF || !ref->v.ref || !d.main)
        pdf_fail(PDF_ERR_SYNTAX);
    DepthGuard guard;
    const PdfXrefEntry* e = pdf_xref_lookup(ref->v.ref->number);
    if (!e || (e->type != 'n' && e->type != 'i'))
        pdf_fail(PDF_ERR_MISSING);
    const PdfXrefEntry* at = e;
    if (e->type == 'i') {
        at = pdf_xref_lookup(e->field1);
        if (!at || at->type != 'n')
            pdf_fail(PDF_ERR_MISSING);
    }
    if (e->type == 'i') {
        for (const ObjStmCache* c = d.objstm; c; c = c->next)
            if (c->number == e->field1)
                return read_from_object_stream(cache_source(c), c->n, c->first, e->field2);
    }
    // An object stream about to be cached: what it is read from goes into the document's kept structure.
    struct LogGuard {
        int was;
        explicit LogGuard(bool on) : was(on ? pdf_file_log(1) : -1) {}
        ~LogGuard()
        {
            if (was >= 0)
                pdf_file_log(was);
        }
    } log(e->type == 'i');
    pdf_source_seek(d.main, at->field1, 0);
    expect_int();
    expect_int();
    expect_keyword(3);
    PdfObject* o = pdf_parse_object(d.main);
    if (e->type != 'i')
        return o;
    std::int32_t n = 0, first = 0;
    objstm_header(o, &n, &first);
    if (e->field2 >= 0 && e->field2 < n)
        if (const ObjStmCache* c = cache_object_stream(e->field1, o, n, first))
            return read_from_object_stream(cache_source(c), n, first, e->field2);
    // Too large to keep, or an index that fails anyway: read from the file.
    pdf_source_seek(d.main, at->field1, 0);
    expect_int();
    expect_int();
    expect_keyword(3);
    o = pdf_parse_object(d.main);
    return read_from_object_stream(o->source, n, first, e->field2);
}

int pdf_parse_document(PdfDocInfo* info)
{
    d = Document{};
    d.main = pdf_source_open(0, -1);
    char line[80];
    pdf_read_line(d.main, line, sizeof line);
    if (std::strncmp(line, "%PDF-", 5) != 0 || line[5] < '0' || line[5] > '9' || line[6] != '.' || line[7] < '0' ||
        line[7] > '9')
        pdf_fail(PDF_ERR_SYNTAX);
    d.version = (line[5] - '0') * 10 + (line[7] - '0');

    pdf_source_seek(d.main, 0, 2);
    search_backward("%%EOF");
    search_backward("startxref");
    expect_keyword(2);
    std::int64_t offset = expect_int();
    if (offset < 0)
        pdf_fail(PDF_ERR_VALUE);
    while (offset != -1) {
        mark_section(offset);
        pdf_source_seek(d.main, offset, 0);
        offset = pdf_read_xref_section();
    }
    if (d.encrypt)
        pdf_fail(PDF_ERR_UNSUPPORTED);
    const int pages = pdf_read_page_tree();

    *info = PdfDocInfo{};
    info->page_count = pages;
    info->version = d.version;
    PdfObject* doc_info = d.info;
    if (doc_info && doc_info->kind == PDF_REF) {
        doc_info = pdf_resolve(doc_info);
        d.info = doc_info;
    }
    if (doc_info && doc_info->kind == PDF_DICT) {
        info->title = pdf_dict_get_string("Title", doc_info);
        info->author = pdf_dict_get_string("Author", doc_info);
        info->subject = pdf_dict_get_string("Subject", doc_info);
        info->keywords = pdf_dict_get_string("Keywords", doc_info);
        info->producer = pdf_dict_get_string("Producer", doc_info);
        info->creator = pdf_dict_get_string("Creator", doc_info);
        info->creation_date = pdf_dict_get_string("CreationDate", doc_info);
        info->mod_date = pdf_dict_get_string("ModDate", doc_info);
    }
    return pages;
}
