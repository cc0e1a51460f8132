// Movable global memory: each handle is a record of its own holding the block's address, size and lock
// count; the live records are kept in one set, so a handle that is not a live block is recognised and
// refused instead of being followed.
#include "globalmem.h"

#include "platform/handles.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

namespace {

constexpr DWORD ERROR_NOT_LOCKED = 158;

struct GlobalBlock {
    void* data;
    std::size_t size;
    std::uint32_t locks;
};

std::mutex& blocks_mutex()
{
    static std::mutex m;
    return m;
}

std::unordered_set<GlobalBlock*>& live_blocks()
{
    static auto* blocks = new std::unordered_set<GlobalBlock*>();
    return *blocks;
}

std::atomic<std::size_t> g_cap{0};

// The live block behind a handle, or null with ERROR_INVALID_HANDLE; the caller holds the mutex.
GlobalBlock* live(HGLOBAL handle)
{
    auto* block = static_cast<GlobalBlock*>(handle);
    if (block && live_blocks().count(block))
        return block;
    platform::SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

} // namespace

GLOBALMEM_API HGLOBAL GlobalAlloc(uint32_t flags, size_t bytes)
{
    if (flags & ~(GMEM_MOVEABLE | GMEM_ZEROINIT)) {
        platform::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::size_t cap = g_cap.load();
    if (bytes > GLOBALMEM_MAX_BLOCK || (cap != 0 && bytes > cap)) {
        platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* data = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    auto* block = data ? new (std::nothrow) GlobalBlock{data, bytes, 0} : nullptr;
    if (block) {
        try {
            std::lock_guard<std::mutex> lock(blocks_mutex());
            live_blocks().insert(block);
            return block;
        } catch (const std::bad_alloc&) {
        }
    }
    delete block;
    std::free(data);
    platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

GLOBALMEM_API void* GlobalLock(HGLOBAL handle)
{
    std::lock_guard<std::mutex> lock(blocks_mutex());
    GlobalBlock* block = live(handle);
    if (!block)
        return nullptr;
    if (block->locks < 0xFFFFFFFFu)
        ++block->locks;
    return block->data;
}

GLOBALMEM_API int32_t GlobalUnlock(HGLOBAL handle)
{
    std::lock_guard<std::mutex> lock(blocks_mutex());
    GlobalBlock* block = live(handle);
    if (!block)
        return 0;
    if (block->locks == 0) {
        platform::SetLastError(ERROR_NOT_LOCKED);
        return 0;
    }
    if (--block->locks == 0) {
        platform::SetLastError(ERROR_SUCCESS);
        return 0;
    }
    return 1;
}

GLOBALMEM_API size_t GlobalSize(HGLOBAL handle)
{
    std::lock_guard<std::mutex> lock(blocks_mutex());
    GlobalBlock* block = live(handle);
    return block ? block->size : 0;
}

GLOBALMEM_API HGLOBAL GlobalFree(HGLOBAL handle)
{
    if (!handle)
        return nullptr;
    GlobalBlock* block;
    {
        std::lock_guard<std::mutex> lock(blocks_mutex());
        block = live(handle);
        if (!block)
            return handle;
        live_blocks().erase(block);
    }
    std::free(block->data);
    delete block;
    return nullptr;
}

GLOBALMEM_API size_t GlobalMemorySetCap(size_t bytes) { return g_cap.exchange(bytes); }
