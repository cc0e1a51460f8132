// The PDF engine's runtime: state, trap, pool, scopes, stacks, file, sources and entry points.
#include "formats/pdf/PdfEngine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "formats/pdf/PdfColor.h"
#include "formats/pdf/PdfDocument.h"
#include "formats/pdf/PdfFilters.h"
#include "formats/pdf/PdfLexer.h"

namespace {

// One instance serves the whole process, so one document is open at a time; pdf_open closes a
// document still open before it starts another.
struct EngineState {
    // error trap
    int error = 0;
    bool suppressed = false;
    // file
    std::FILE* file = nullptr;
    // Measured once in pdf_file_open; later reads are clamped to it, so bytes appended while the
    // file is open are not seen.
    std::int64_t file_size = 0;
    // pool
    unsigned char* pool = nullptr;
    // The descriptor table lies at the start of the pool itself, in front of the data of block 0.
    PdfBlock* blocks = nullptr;
    // scopes
    PdfStack* scopes = nullptr;
    // Held here rather than in the pool, because the scope stack's own header is allocated from it
    // before any stack exists.
    PdfScope root{};
    PdfScope* current = nullptr;
    PdfStack* operands = nullptr;
    // byte counter
    bool counting = false;
    // Counts pdf_source_get calls that were not served from the pushed-back byte. Bulk reads do
    // not touch it; their callers use pdf_counter_add.
    std::int64_t counter = 0;
    // resource stack
    PdfObject* resources[PDF_RESOURCE_DEPTH] = {};
    int resource_depth = -1; // -1 until pdf_begin makes the stack
    // object list
    PdfImtNode* imt_head = nullptr;
    PdfImtNode* imt_tail = nullptr;
};

EngineState g;

// Blocks start past the descriptor table, 64 KiB aligned within the pool.
constexpr std::int64_t kDataOffset = 16384;
constexpr unsigned char kPoolPoison = 0xDB;
bool g_pool_debug = false;
// With the debug mode on, the run whose used bytes are known (the last run of a scope being released)
// is poisoned only that far; every other run released is poisoned whole.
int g_poison_run = -1;
std::int64_t g_poison_bytes = 0;

// The descriptors must end before the first block's data, or writing to block 0 would overwrite
// the table.
static_assert(kDataOffset >= PDF_POOL_BLOCKS * static_cast<std::int64_t>(sizeof(PdfBlock)));
static_assert(kDataOffset + PDF_POOL_BLOCKS * static_cast<std::int64_t>(PDF_BLOCK_BYTES) <= PDF_POOL_BYTES);

// Codes that pdf_raise throws even while errors are suppressed.
bool fatal_code(int code)
{
    return code == PDF_ERR_UNDERFLOW || code == PDF_ERR_FILE || code == PDF_ERR_MEMORY ||
           code == PDF_ERR_INFLATE;
}

// The pool's memory is mapped once per process. A closed document keeps the pages of the first blocks for
// the next one (allocation always starts from the lowest free blocks, so small documents live there) and
// hands the pages of any further blocks it used back to the system.
unsigned char* g_pool_map = nullptr;
int g_pool_high = 0; // one past the highest block used since the pool was set up
constexpr int kKeptBlocks = 32;

// Maps the memory on the first call and reuses the mapping afterwards. Rewriting every descriptor
// as free is what discards the runs of a kept document that no longer applies.
int pdf_pool_init()
{
    if (!g_pool_map) {
        void* p = mmap(nullptr, PDF_POOL_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return -1;
        g_pool_map = static_cast<unsigned char*>(p);
    }
    g.pool = g_pool_map;
    g.blocks = reinterpret_cast<PdfBlock*>(g.pool);
    for (int i = 0; i < PDF_POOL_BLOCKS; ++i)
        g.blocks[i] = PdfBlock{g.pool + kDataOffset + static_cast<std::int64_t>(i) * PDF_BLOCK_BYTES,
                               PDF_BLOCK_BYTES, 1, -1, -1, 0};
    return 0;
}

// Detaches the pool but leaves it mapped. If 40 blocks were in use at the peak, the 8 from index
// 32 on are handed back, and their pages read as zero when next touched.
void pdf_pool_free()
{
    if (g.pool && g_pool_high > kKeptBlocks)
        madvise(g.pool + kDataOffset + static_cast<std::int64_t>(kKeptBlocks) * PDF_BLOCK_BYTES,
                static_cast<std::size_t>(g_pool_high - kKeptBlocks) * PDF_BLOCK_BYTES, MADV_DONTNEED);
    g_pool_high = 0;
    g.pool = nullptr;
    g.blocks = nullptr;
}

// The structure of the last document closed, kept for its next opening: a reader opens, reads and closes
// the same file once per page, and the cross-reference chain and page tree it would read again are the
// same as long as the bytes they came from are. The root scope stays allocated in the pool; every range of
// the file that went into it (read while the structure was parsed or an object stream was cached) is
// recorded with its bytes, and a new opening takes the kept structure only when the file has the same
// size and those ranges hold the same bytes. Anything else (another file, a changed one, a trapped error,
// a full log) parses afresh.
struct KeptDocument {
    // True only from a pdf_close that kept the structure until the next pdf_open, which either
    // takes it over or drops it.
    bool valid = false;
    std::int64_t file_size = 0;
    PdfScope root{};
    PdfDocInfo info{};
    // Carried from one opening to the next. The 1024th keep stores 1024, so the following close
    // fails the limit test, frees everything and the count restarts at 0.
    int uses = 0;
};
KeptDocument g_kept;
// The ranges read from the file that the root scope depends on, their bytes in order.
struct ReadLog {
    int on = 0;
    // Once set it stays set until the log is cleared: an incomplete log cannot prove the file
    // unchanged, so pdf_close then does not keep the structure.
    bool failed = false;
    std::vector<std::int64_t> ranges; // offset, length pairs
    std::vector<unsigned char> bytes;
    void clear()
    {
        on = 0;
        failed = false;
        ranges.clear();
        bytes.clear();
    }
};
ReadLog g_log;        // of the open document
ReadLog g_kept_log;   // of the kept one
bool g_restorable = false; // this opening found the kept structure valid; pdf_get_info restores it
bool g_keepable = false;   // the open document's structure may be kept at pdf_close
PdfDocInfo g_info{};       // what pdf_get_info gave for the open document
constexpr int kMaxKeptUses = 1024; // each opening adds a few bytes to the root scope
constexpr std::size_t kMaxLogBytes = 16 << 20;

// Forgets the record without releasing its pool blocks. That is left to pdf_pool_init, which the
// next opening must run because valid is now false.
void drop_kept()
{
    g_kept.valid = false;
    g_kept.uses = 0;
    // Its memory too: the log of the next document kept grows afresh.
    g_kept_log = ReadLog();
}

// Called by pdf_file_read_at for each positioned read. A range read twice is recorded twice; reads
// made through pdf_file_read do not enter the log.
void log_read(std::int64_t offset, const void* data, std::int64_t n)
{
    if (!g_log.on || g_log.failed || n <= 0)
        return;
    if (g_log.bytes.size() + static_cast<std::size_t>(n) > kMaxLogBytes) {
        g_log.failed = true;
        return;
    }
    try {
        g_log.ranges.push_back(offset);
        g_log.ranges.push_back(n);
        const unsigned char* p = static_cast<const unsigned char*>(data);
        g_log.bytes.insert(g_log.bytes.end(), p, p + n);
    } catch (const std::bad_alloc&) {
        g_log.failed = true;
    }
}

// The kept structure's ranges hold the same bytes in the file now open.
bool kept_matches()
{
    // The cheap size test comes first. The comparison below reads through pdf_file_read_at, so
    // logging must be off here; pdf_open clears the log beforehand.
    if (!g_kept.valid || g_kept.file_size != g.file_size)
        return false;
    std::vector<unsigned char> now;
    // Start of the current range's bytes in the joined log. With ranges (0, 1024) and (5000, 200)
    // the second comparison starts at 1024.
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < g_kept_log.ranges.size(); i += 2) {
        const std::int64_t n = g_kept_log.ranges[i + 1];
        try {
            now.resize(static_cast<std::size_t>(n));
        } catch (const std::bad_alloc&) {
            return false;
        }
        // A short read counts as a difference, as does a failed one.
        if (pdf_file_read_at(g_kept_log.ranges[i], now.data(), n) != n ||
            std::memcmp(now.data(), g_kept_log.bytes.data() + at, static_cast<std::size_t>(n)) != 0)
            return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// Everything of a document, back to the state before pdf_open's pool.
void reset_state()
{
    // The pool, the file and the object list are not touched here; the entry points release those
    // themselves.
    g.error = 0;
    g.suppressed = false;
    g.scopes = nullptr;
    // Forgets the root scope without releasing its blocks. A keeping pdf_close relies on this,
    // having already copied the scope to g_kept.
    g.root = PdfScope{-1, -1, nullptr, nullptr, nullptr};
    g.current = nullptr;
    g.operands = nullptr;
    g.counting = false;
    g.counter = 0;
    g.resource_depth = -1;
    pdf_document_reset();
    pdf_filters_reset();
    pdf_color_reset();
    pdf_set_compat(false);
}

// Nodes are on the heap, not in the pool, so they outlive the scopes. The list handed out by
// pdf_get_page is this same list and dies here.
void free_object_list()
{
    PdfImtNode* n = g.imt_head;
    while (n) {
        PdfImtNode* next = n->next;
        std::free(n);
        n = next;
    }
    g.imt_head = g.imt_tail = nullptr;
}

void release_scope(PdfScope* s)
{
    if (s->first >= 0) {
        // Set before the release because free_run compares against it. Only the last run has a
        // known fill level, next minus data.
        g_poison_run = s->last;
        g_poison_bytes = s->next - s->data;
        pdf_pool_release(s->first, 1);
        g_poison_run = -1;
    }
    // Back to the empty state, so the next allocation from this scope takes a fresh run.
    s->first = s->last = -1;
    s->data = s->end = s->next = nullptr;
}

// After an error or at the end: every scope released (the root scope too unless kept), the operand stack
// gone.
void pdf_recover(bool keep_root = false)
{
    // Nested scopes go from the top down, since each PdfScope record lives in the memory of the
    // scope that was current when it was pushed.
    if (g.scopes) {
        while (pdf_stack_count(g.scopes) > 1)
            release_scope(static_cast<PdfScope*>(pdf_stack_pop(g.scopes)));
        // The root scope holds the scope stack's header: its chunks go first.
        pdf_stack_free(g.scopes);
        g.scopes = nullptr;
    }
    // The operand stack's header also lies in the root scope, so its chunks must be freed before
    // that scope is released.
    if (g.operands)
        pdf_stack_free(g.operands);
    g.operands = nullptr;
    if (!keep_root)
        release_scope(&g.root);
    // With no scopes and no current scope, pdf_get_info and pdf_get_page return PDF_ERR_MISSING
    // until a document is opened again.
    g.current = nullptr;
    g.resource_depth = -1;
}

// Turns a PdfTrap thrown anywhere below into a return code. The recovery releases every scope, so
// pointers into the pool are dead after a nonzero result. Other exception types pass through.
template <class F>
int run_trapped(F&& body)
{
    try {
        body();
        return 0;
    } catch (const PdfTrap& t) {
        pdf_recover();
        g_keepable = false;
        return t.code;
    }
}

// ---- File window stage ----

void window_fill(PdfFileWindow* w)
{
    // Loads the window starting at pos. With pos 5000 and end 5200 it asks for 200 bytes and ends
    // up covering 5000 to 5200.
    std::int64_t want = w->end - w->pos;
    if (want > PDF_WINDOW_BYTES)
        want = PDF_WINDOW_BYTES;
    if (want <= 0) {
        w->start = w->stop = w->pos;
        return;
    }
    const std::int64_t got = pdf_file_read_at(w->pos, w->buffer, want);
    if (got < 0)
        pdf_fail(PDF_ERR_FILE);
    w->start = w->pos;
    // A short read just leaves a smaller window; an empty one tells the callers that the input has
    // ended.
    w->stop = w->pos + got;
}

int window_get(void* state)
{
    PdfFileWindow* w = static_cast<PdfFileWindow*>(state);
    if (w->pos >= w->end)
        return -1;
    // The position can lie outside the buffered range after a seek as well as after running off
    // its end.
    if (w->pos < w->start || w->pos >= w->stop) {
        window_fill(w);
        if (w->pos >= w->stop)
            return -1;
    }
    return w->buffer[w->pos++ - w->start];
}

// Copies across as many windows as needed. Returns the bytes copied, which may be fewer than count
// near the end, -1 if there were none, and 0 for a count of 0.
int window_read(void* state, unsigned char* buffer, int count)
{
    PdfFileWindow* w = static_cast<PdfFileWindow*>(state);
    int done = 0;
    while (done < count && w->pos < w->end) {
        if (w->pos < w->start || w->pos >= w->stop) {
            window_fill(w);
            if (w->pos >= w->stop)
                break;
        }
        std::int64_t n = w->stop - w->pos;
        if (n > count - done)
            n = count - done;
        std::memcpy(buffer + done, w->buffer + (w->pos - w->start), static_cast<std::size_t>(n));
        w->pos += n;
        done += static_cast<int>(n);
    }
    return done > 0 ? done : (count > 0 ? -1 : 0);
}

// Nothing to free: the window's memory belongs to the scope it was allocated in.
void window_close(void*, int) {}

} // namespace

// ---- Pool ----

int pdf_pool_alloc(int after, std::int64_t bytes, unsigned char** data, std::int64_t* obtained)
{
    // First fit over the descriptor table, so low blocks are reused before high ones. Returns the
    // index of the run's first block, or -1 without trapping.
    if (!g.blocks || bytes < 0 || bytes > static_cast<std::int64_t>(PDF_POOL_BLOCKS) * PDF_BLOCK_BYTES)
        return -1;
    // Rounds up to whole blocks: one byte more than a block takes two, and a request for 0 bytes
    // still takes one.
    const int need = bytes == 0 ? 1 : static_cast<int>((bytes + PDF_BLOCK_BYTES - 1) / PDF_BLOCK_BYTES);
    int i = 0;
    while (i < PDF_POOL_BLOCKS) {
        while (i < PDF_POOL_BLOCKS && g.blocks[i].used)
            ++i;
        if (i >= PDF_POOL_BLOCKS)
            return -1;
        int j = 0;
        while (j < need && i + j < PDF_POOL_BLOCKS && !g.blocks[i + j].used)
            ++j;
        if (j == need) {
            for (int k = 0; k < j; ++k) {
                g.blocks[i + k].used = 1;
                // Only the first block carries the run length. The others hold 0, which lets
                // pdf_pool_release refuse an index that points into the middle of a run.
                g.blocks[i + k].run = static_cast<std::int16_t>(k == 0 ? j : 0);
                g.blocks[i + k].next = g.blocks[i + k].prev = -1;
            }
            if (i + j > g_pool_high)
                g_pool_high = i + j;
            // Here after must be the last run of its chain, because its next link is overwritten.
            if (after >= 0) {
                g.blocks[after].next = static_cast<std::int16_t>(i);
                g.blocks[i].prev = static_cast<std::int16_t>(after);
            }
            *data = g.blocks[i].data;
            *obtained = static_cast<std::int64_t>(j) * PDF_BLOCK_BYTES;
            return i;
        }
        // The block at i + j is in use or past the end, so no run can start in between. Needing 3
        // with only 2 and 3 free before a used 4, the search goes on from 4.
        i += j;
    }
    return -1;
}

namespace {

// The run length is read first because the loop below resets it in the descriptor. Links are reset
// too, so callers must fetch next beforehand.
void free_run(int index)
{
    const int n = g.blocks[index].run;
    if (g_pool_debug) {
        std::int64_t bytes = static_cast<std::int64_t>(n) * PDF_BLOCK_BYTES;
        if (index == g_poison_run && g_poison_bytes < bytes)
            bytes = g_poison_bytes;
        std::memset(g.blocks[index].data, kPoolPoison, static_cast<std::size_t>(bytes));
    }
    for (int k = 0; k < n && index + k < PDF_POOL_BLOCKS; ++k)
        g.blocks[index + k] = PdfBlock{g.blocks[index + k].data, PDF_BLOCK_BYTES, 1, -1, -1, 0};
}

} // namespace

void pdf_pool_debug(bool on) { g_pool_debug = on; }
bool pdf_pool_debug_on() { return g_pool_debug; }

// An index that is out of range, already free or inside a run is ignored. Otherwise whole_chain
// frees this run and every later one, and 0 unlinks just this run and joins its neighbours.
void pdf_pool_release(int index, int whole_chain)
{
    if (!g.blocks || index < 0 || index >= PDF_POOL_BLOCKS || !g.blocks[index].used || g.blocks[index].run < 1)
        return;
    const int prev = g.blocks[index].prev;
    if (whole_chain) {
        // Runs before index stay allocated, so the chain has to end at the one in front.
        if (prev >= 0)
            g.blocks[prev].next = -1;
        int r = index;
        while (r >= 0) {
            const int next = g.blocks[r].next;
            free_run(r);
            r = next;
        }
    } else {
        const int next = g.blocks[index].next;
        if (prev >= 0)
            g.blocks[prev].next = static_cast<std::int16_t>(next);
        if (next >= 0)
            g.blocks[next].prev = static_cast<std::int16_t>(prev);
        free_run(index);
    }
}

int pdf_pool_free_blocks()
{
    int n = 0;
    for (int i = 0; g.blocks && i < PDF_POOL_BLOCKS; ++i)
        n += g.blocks[i].used ? 0 : 1;
    return n;
}

// ---- Scopes ----

void* pdf_arena_alloc(PdfScope* scope, std::int64_t n)
{
    // Bump allocation within the scope's last run. Returns null when the pool has no fitting run;
    // pdf_alloc turns that into a trap. Single allocations cannot be freed, only the whole scope.
    if (!scope || n < 0)
        return nullptr;
    unsigned char* data = nullptr;
    std::int64_t got = 0;
    if (scope->first < 0) {
        const int r = pdf_pool_alloc(-1, n, &data, &got);
        if (r < 0)
            return nullptr;
        scope->first = scope->last = r;
        scope->data = scope->next = data;
        scope->end = data + got;
    }
    // The address is not reserved: the next allocation may return the same one.
    if (n == 0)
        return scope->next;
    // Sizes go up to a multiple of 8 to keep the next address aligned: 13 becomes 20, masked to
    // 16.
    n = (n + 7) & ~static_cast<std::int64_t>(7);
    if (scope->end - scope->next >= n) {
        void* p = scope->next;
        scope->next += n;
        return p;
    }
    // The request does not fit, so a new run is chained on. What was left of the old run stays
    // unused until the scope is released.
    const int r = pdf_pool_alloc(scope->last, n, &data, &got);
    if (r < 0)
        return nullptr;
    scope->last = r;
    scope->data = data;
    scope->end = data + got;
    scope->next = data + n;
    return data;
}

// Allocates from the current scope or traps, so callers need no null check. The memory may hold
// bytes of earlier users.
void* pdf_alloc(std::int64_t n)
{
    if (n < 0)
        pdf_fail(PDF_ERR_VALUE);
    void* p = pdf_arena_alloc(g.current, n);
    if (!p)
        pdf_fail(PDF_ERR_MEMORY);
    return p;
}

void* pdf_alloc_zero(std::int64_t n)
{
    void* p = pdf_alloc(n);
    // Needed because blocks are reused without being cleared.
    std::memset(p, 0, static_cast<std::size_t>(n));
    return p;
}

void pdf_scope_push()
{
    // The record comes from the enclosing scope, so it remains valid while its own runs are
    // released.
    PdfScope* s = static_cast<PdfScope*>(pdf_alloc(sizeof(PdfScope)));
    *s = PdfScope{-1, -1, nullptr, nullptr, nullptr};
    pdf_stack_push(g.scopes, s);
    g.current = s;
}

void pdf_scope_pop()
{
    // The root scope stays until pdf_end; an unbalanced pop is ignored.
    if (!g.scopes || pdf_stack_count(g.scopes) <= 1)
        return;
    release_scope(static_cast<PdfScope*>(pdf_stack_pop(g.scopes)));
    g.current = static_cast<PdfScope*>(pdf_stack_top(g.scopes));
}

// Empties the current scope but leaves it on the stack for reuse, for instance once per loop pass.
// The root scope is left alone.
void pdf_scope_renew()
{
    if (!g.scopes || pdf_stack_count(g.scopes) <= 1)
        return;
    release_scope(g.current);
}

PdfScope* pdf_scope_current() { return g.current; }
PdfScope* pdf_scope_root() { return g.scopes ? &g.root : nullptr; }

// ---- Chunked stacks ----

struct PdfStackChunk {
    PdfStackChunk* prev;
    int index; // pool run
    int capacity;
    PdfStackChunk* next;
    void** items;
};

namespace {
// A chunk is a pool run of its own, not linked into any scope's chain. Releasing a scope does not
// free it; pdf_stack_pop or pdf_stack_free must.
PdfStackChunk* new_chunk(PdfStackChunk* prev)
{
    unsigned char* data = nullptr;
    std::int64_t got = 0;
    const int r = pdf_pool_alloc(-1, PDF_BLOCK_BYTES, &data, &got);
    if (r < 0)
        pdf_fail(PDF_ERR_MEMORY);
    PdfStackChunk* c = reinterpret_cast<PdfStackChunk*>(data);
    c->prev = prev;
    c->index = r;
    c->capacity = static_cast<int>((PDF_BLOCK_BYTES - sizeof(PdfStackChunk)) / sizeof(void*));
    c->next = nullptr;
    c->items = reinterpret_cast<void**>(data + sizeof(PdfStackChunk));
    if (prev)
        prev->next = c;
    return c;
}
} // namespace

// The header comes from the current scope and the chunks straight from the pool, so pdf_stack_free
// has to run before that scope is released.
PdfStack* pdf_stack_new()
{
    PdfStack* s = static_cast<PdfStack*>(pdf_alloc(sizeof(PdfStack)));
    s->first = s->current = new_chunk(nullptr);
    s->items = s->first->items;
    s->capacity = s->first->capacity;
    s->count = 0;
    return s;
}

void pdf_stack_push(PdfStack* s, void* item)
{
    // The count covers the current chunk alone. A new chunk is added only when this one is full,
    // so all earlier chunks are full, which the other stack functions rely on.
    if (s->count == s->capacity) {
        PdfStackChunk* c = new_chunk(s->current);
        s->current = c;
        s->items = c->items;
        s->capacity = c->capacity;
        s->count = 0;
    }
    s->items[s->count++] = item;
}

void* pdf_stack_pop(PdfStack* s)
{
    // The current chunk is empty: it is released and the one before it, full by construction,
    // becomes current. An empty stack gives null, just as a stored null pointer would.
    if (s->count == 0) {
        if (s->current == s->first)
            return nullptr;
        PdfStackChunk* c = s->current;
        s->current = c->prev;
        s->current->next = nullptr;
        pdf_pool_release(c->index, 0);
        s->items = s->current->items;
        s->capacity = s->current->capacity;
        s->count = s->capacity;
    }
    return s->items[--s->count];
}

void* pdf_stack_top(PdfStack* s)
{
    if (s->count > 0)
        return s->items[s->count - 1];
    if (s->current == s->first)
        return nullptr;
    // The current chunk has been emptied but not yet dropped, so the top item is the last slot of
    // the chunk before it.
    return s->current->prev->items[s->current->prev->capacity - 1];
}

// With 100 items per chunk and 5 in the third, the result is 5 + 100 + 100 = 205.
std::int64_t pdf_stack_count(PdfStack* s)
{
    std::int64_t n = s->count;
    for (PdfStackChunk* c = s->current->prev; c; c = c->prev)
        n += c->capacity;
    return n;
}

void pdf_stack_free(PdfStack* s)
{
    PdfStackChunk* c = s->first;
    while (c) {
        // The chunk's header lies in the block being released, so the link is read first.
        PdfStackChunk* next = c->next;
        pdf_pool_release(c->index, 0);
        c = next;
    }
    s->first = s->current = nullptr;
    s->items = nullptr;
    s->count = s->capacity = 0;
}

void pdf_push(PdfObject* o)
{
    if (!g.operands)
        pdf_fail(PDF_ERR_MEMORY);
    pdf_stack_push(g.operands, o);
}

// Does not return null: an empty stack, a missing one and a stored null all trap with
// PDF_ERR_UNDERFLOW.
PdfObject* pdf_pop()
{
    PdfObject* o = g.operands ? static_cast<PdfObject*>(pdf_stack_pop(g.operands)) : nullptr;
    if (!o)
        pdf_fail(PDF_ERR_UNDERFLOW);
    return o;
}

std::int64_t pdf_stack_depth() { return g.operands ? pdf_stack_count(g.operands) : 0; }

// ---- Trap ----

void pdf_raise(int code)
{
    // The code is recorded even when suppressed. The call then returns for non-fatal codes, so
    // code after pdf_raise must be able to carry on.
    g.error = code;
    if (g.suppressed && !fatal_code(code))
        return;
    throw PdfTrap{code};
}

// Throws regardless of suppression, for places that cannot continue.
void pdf_fail(int code)
{
    g.error = code;
    throw PdfTrap{code};
}

void pdf_raise_unsupported() { pdf_raise(PDF_ERR_UNSUPPORTED); }
// A plain flag, not a count: one pdf_resume_errors ends the suppression however often it was
// started.
void pdf_suppress_errors() { g.suppressed = true; }
void pdf_resume_errors() { g.suppressed = false; }
bool pdf_errors_suppressed() { return g.suppressed; }
int pdf_last_error() { return g.error; }

// ---- File ----

int pdf_file_open(const char* path)
{
    // "e": close-on-exec.
    std::FILE* f = path ? std::fopen(path, "rbe") : nullptr;
    if (!f)
        return -1;
    if (fseeko(f, 0, SEEK_END) != 0) {
        std::fclose(f);
        return -1;
    }
    const off_t size = ftello(f);
    if (size < 0 || fseeko(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return -1;
    }
    // Stored only after every step has succeeded, so a failed open leaves the state unchanged.
    g.file = f;
    g.file_size = size;
    return 0;
}

// Reads at the stream's own position and advances it. Gives 0 at the end of the file and -1 on an
// error.
std::int64_t pdf_file_read(void* buffer, std::int64_t count)
{
    if (!g.file || count < 0)
        return -1;
    const off_t at = ftello(g.file);
    if (at < 0)
        return -1;
    if (count > g.file_size - at)
        count = g.file_size - at;
    if (count <= 0)
        return 0;
    const std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(count), g.file);
    if (got != static_cast<std::size_t>(count) && std::ferror(g.file))
        return -1;
    return static_cast<std::int64_t>(got);
}

// Uses pread, so the stream position that pdf_file_read depends on does not move. Returns the
// bytes read, which may be fewer than asked, or -1.
std::int64_t pdf_file_read_at(std::int64_t offset, void* buffer, std::int64_t count)
{
    if (!g.file || count < 0 || offset < 0)
        return -1;
    // Negative for an offset past the end; the loop is then skipped, 0 is returned and nothing is
    // logged.
    if (count > g.file_size - offset)
        count = g.file_size - offset;
    std::int64_t done = 0;
    const int fd = fileno(g.file);
    while (done < count) {
        const ssize_t got = pread(fd, static_cast<unsigned char*>(buffer) + done, static_cast<std::size_t>(count - done),
                                  static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        // The file has become shorter than when it was opened; what was read so far is returned.
        if (got == 0)
            break;
        done += got;
    }
    log_read(offset, buffer, done);
    return done;
}

// Returns the previous setting so that a caller can put it back afterwards.
int pdf_file_log(int on)
{
    const int was = g_log.on;
    g_log.on = on;
    return was;
}

int pdf_file_seek(std::int64_t offset, int whence)
{
    if (!g.file)
        return -1;
    return fseeko(g.file, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

std::int64_t pdf_file_tell() { return g.file ? static_cast<std::int64_t>(ftello(g.file)) : -1; }

void pdf_file_close()
{
    if (g.file)
        std::fclose(g.file);
    g.file = nullptr;
    g.file_size = 0;
}

std::int64_t pdf_file_size() { return g.file_size; }

// ---- Sources ----

PdfFileWindow* pdf_file_source_new(std::int64_t offset, std::int64_t length)
{
    // A length of -1 means up to the end of the file.
    if (offset < 0 || length < -1)
        pdf_fail(PDF_ERR_VALUE);
    PdfFileWindow* w = static_cast<PdfFileWindow*>(pdf_alloc(sizeof(PdfFileWindow)));
    std::int64_t end = g.file_size;
    // Comparing with the remaining size avoids overflow in offset + length. In a file of 1000
    // bytes, offset 900 with length 50 ends at 950, and with length 200 at 1000.
    if (length >= 0 && length < g.file_size - offset)
        end = offset + length;
    w->end = end < offset ? offset : end;
    // An empty window, so the first read fills it.
    w->start = w->stop = offset;
    w->pos = offset;
    return w;
}

PdfSource* pdf_source_open(std::int64_t offset, std::int64_t length)
{
    PdfFileWindow* w = pdf_file_source_new(offset, length);
    // Source and window both come from the current scope and must not be used after it is popped
    // or renewed.
    PdfSource* s = static_cast<PdfSource*>(pdf_alloc(sizeof(PdfSource)));
    s->window = w;
    s->pushed = 0;
    s->push_byte = 0;
    s->filtered = 0;
    s->top = PdfStage{w, window_get, window_read, window_close};
    return s;
}

int pdf_source_get(PdfSource* s)
{
    // The pushed-back byte was counted when first read, so it is not counted again.
    if (s->pushed) {
        s->pushed = 0;
        return s->push_byte;
    }
    if (g.counting)
        ++g.counter;
    if (s->top.get == window_get) {
        // The common case without a call through the stage.
        PdfFileWindow* w = s->window;
        if (w->pos >= w->start && w->pos < w->stop && w->pos < w->end)
            return w->buffer[w->pos++ - w->start];
    }
    return s->top.get(s->top.state);
}

// There is one slot, so a second unget before a read replaces the first. The -1 of end of input is
// ignored, which lets callers unget whatever they got.
void pdf_source_unget(PdfSource* s, int byte)
{
    if (byte < 0)
        return;
    s->pushed = 1;
    s->push_byte = byte;
}

int pdf_source_read(PdfSource* s, unsigned char* buffer, int count)
{
    int done = 0;
    if (count > 0 && s->pushed) {
        buffer[0] = static_cast<unsigned char>(s->push_byte);
        s->pushed = 0;
        done = 1;
    }
    if (done < count) {
        // The stage is asked once, so a result below count does not by itself mean the end.
        const int n = s->top.read(s->top.state, buffer + done, count - done);
        if (n > 0)
            done += n;
    }
    return done > 0 ? done : (count > 0 ? -1 : 0);
}

// Here whence is 0 for absolute, 1 for relative to the window position and 2 for relative to the
// window's end. A target past the end is accepted and later reads give -1.
void pdf_source_seek(PdfSource* s, std::int64_t offset, int whence)
{
    PdfFileWindow* w = s->window;
    std::int64_t to = offset;
    if (whence == 1)
        to = w->pos + offset;
    else if (whence == 2)
        to = w->end + offset;
    if (to < 0)
        pdf_fail(PDF_ERR_FILE);
    s->pushed = 0;
    w->pos = to;
}

// A byte pushed back has already moved the window position, hence the one less. With filter stages
// on top this is still the position in the raw file data.
std::int64_t pdf_source_tell(PdfSource* s) { return s->window->pos - (s->pushed ? 1 : 0); }

int pdf_source_get_backward(PdfSource* s)
{
    PdfFileWindow* w = s->window;
    s->pushed = 0;
    if (w->pos <= 0)
        return -1;
    // The wanted byte is at pos - 1, so the window serves it when pos is above start and at most
    // stop.
    if (w->pos > w->stop || w->pos <= w->start) {
        // Loads up to 1024 bytes ending at pos, so that steps further back need no new read. From
        // 5000 it loads 3976 to 5000 and returns the byte at 4999.
        const std::int64_t from = w->pos > 1024 ? w->pos - 1024 : 0;
        const std::int64_t got = pdf_file_read_at(from, w->buffer, w->pos - from);
        if (got != w->pos - from)
            pdf_fail(PDF_ERR_FILE);
        w->start = from;
        w->stop = w->pos;
    }
    --w->pos;
    return w->buffer[w->pos - w->start];
}

void pdf_source_close(PdfSource* s)
{
    if (s && s->top.close)
        s->top.close(s->top.state, 1);
}

void pdf_source_push_stage(PdfSource* s, const PdfStage& stage)
{
    // The old top is overwritten, so a stage that reads from it must have taken a copy before this
    // call.
    s->top = stage;
    s->filtered = 1;
}

void pdf_counter_start()
{
    g.counting = true;
    g.counter = 0;
}
void pdf_counter_stop() { g.counting = false; }
std::int64_t pdf_counter_value() { return g.counter; }
void pdf_counter_add(std::int64_t n) { g.counter += n; }

// ---- Resource stack ----

void pdf_resource_push(PdfObject* resources)
{
    if (g.resource_depth < 0)
        pdf_fail(PDF_ERR_MEMORY);
    // At full depth this raises PDF_ERR_OVERFLOW; if errors are suppressed, it returns without
    // pushing.
    if (g.resource_depth >= PDF_RESOURCE_DEPTH) {
        pdf_raise(PDF_ERR_OVERFLOW);
        return;
    }
    g.resources[g.resource_depth++] = resources;
}

PdfObject* pdf_resource_pop()
{
    if (g.resource_depth <= 0)
        pdf_fail(PDF_ERR_UNDERFLOW);
    return g.resources[--g.resource_depth];
}

PdfObject* pdf_resource_top() { return g.resource_depth > 0 ? g.resources[g.resource_depth - 1] : nullptr; }

// ---- Entry points ----

PdfImtNode*& pdf_imt_head() { return g.imt_head; }
// Returned by reference so that other code can link nodes into the list directly.
PdfImtNode*& pdf_imt_tail() { return g.imt_tail; }

int pdf_begin()
{
    return run_trapped([] {
        // Must come first, since pdf_stack_new allocates its header from the current scope. After
        // a restore the root already holds the kept structure and the new headers are added behind
        // it.
        g.current = &g.root;
        g.scopes = pdf_stack_new();
        // The root is the bottom entry, which is why a count of 1 means that no nested scope is
        // open.
        pdf_stack_push(g.scopes, &g.root);
        g.operands = pdf_stack_new();
        g.resource_depth = 0;
    });
}

int pdf_end()
{
    const int rc = run_trapped([] { pdf_recover(); });
    free_object_list();
    return rc;
}

extern "C" int pdf_open(const char* path)
{
    // A document still open is closed first.
    if (g.pool)
        pdf_close();
    free_object_list();
    reset_state();
    // Also turns logging off, which the comparison in kept_matches needs.
    g_log.clear();
    g_restorable = g_keepable = false;
    if (pdf_file_open(path) != 0) {
        drop_kept();
        return -1;
    }
    if (kept_matches()) {
        // The pool as the kept document left it: its root scope allocated, every other block free.
        g.pool = g_pool_map;
        g.blocks = reinterpret_cast<PdfBlock*>(g.pool);
        g.root = g_kept.root;
        // The kept log becomes the open document's log, so that the structure can be kept again at
        // the next close and further logged reads are added to it.
        std::swap(g_log, g_kept_log);
        g_restorable = true;
    } else {
        drop_kept();
        if (pdf_pool_init() != 0) {
            pdf_file_close();
            return PDF_ERR_MEMORY;
        }
    }
    // The open document now owns the root scope; g_kept.info and g_kept.uses stay in place for
    // pdf_get_info and pdf_close.
    g_kept.valid = false;
    const int rc = pdf_begin();
    if (rc != 0) {
        g_restorable = false;
        g_log.clear();
        pdf_file_close();
        pdf_pool_free();
    }
    return rc;
}

extern "C" int pdf_get_info(PdfDocInfo* info)
{
    if (!g.pool || !g.scopes || !info)
        return PDF_ERR_MISSING;
    // Holds for the first call only; a further call on the same opening parses the file.
    if (g_restorable) {
        g_restorable = false;
        pdf_document_restore();
        *info = g_info = g_kept.info;
        g_keepable = true;
        return 0;
    }
    g_log.clear();
    g_log.on = 1;
    const int rc = pdf_read_document(info);
    // Reached after a trapped error too, because run_trapped returns the code instead of throwing.
    g_log.on = 0;
    // Without a successful pdf_get_info the structure is not kept at pdf_close.
    g_keepable = rc == 0;
    if (rc == 0)
        g_info = *info;
    return rc;
}

// The list stays the engine's property and lasts until its nodes are freed by pdf_close, pdf_end
// or the next pdf_open.
extern "C" int pdf_get_page(int page, PdfImtNode** list)
{
    if (!g.pool || !g.scopes || !list)
        return PDF_ERR_MISSING;
    const int rc = pdf_render_page(page);
    *list = rc == 0 ? g.imt_head : nullptr;
    return rc;
}

extern "C" int pdf_close()
{
    if (!g.pool) {
        // Nothing open: a kept structure stays kept.
        free_object_list();
        pdf_file_close();
        g_log.clear();
        g_restorable = g_keepable = false;
        reset_state();
        return 0;
    }
    const int uses = g_kept.uses;
    // The recovery comes last in the test, so it runs only when the structure can be kept. It
    // empties the stacks and nested scopes but leaves the root scope's blocks allocated.
    if (g_keepable && !g_log.failed && uses < kMaxKeptUses &&
        run_trapped([] { pdf_recover(true); }) == 0) {
        // The record and root scope must be copied before reset_state below clears them.
        pdf_document_save();
        g_kept.root = g.root;
        g_kept.file_size = g.file_size;
        g_kept.info = g_info;
        g_kept.uses = uses + 1;
        g_kept.valid = true;
        std::swap(g_kept_log, g_log);
        g_log.clear();
        free_object_list();
        pdf_file_close();
        // The pages of the kept root scope stay; pdf_open takes the pool over as it is.
        g.pool = nullptr;
        g.blocks = nullptr;
        g_keepable = false;
        reset_state();
        return 0;
    }
    pdf_end();
    // Follows pdf_end and also resets the use count, so the next document starts with a full
    // allowance.
    drop_kept();
    g_log.clear();
    g_restorable = g_keepable = false;
    free_object_list();
    pdf_file_close();
    pdf_pool_free();
    reset_state();
    return 0;
}

int pdf_read_document(PdfDocInfo* info)
{
    return run_trapped([&] { pdf_parse_document(info); });
}

int pdf_render_page(int page)
{
    return run_trapped([&] { pdf_render_page_n(page); });
}
