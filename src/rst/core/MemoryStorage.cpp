/*
 * Keeps written bytes in memory as a list of equally sized chunks, so growing adds a chunk and
 * never moves bytes already stored. put, write and skip all store through one loop that splits the
 * data at chunk borders, and reading walks the chunks with the same division of the position by
 * the chunk size. Running out of memory while storing shows up as a short count.
 */
#include "core/MemoryStorage.h"

#include <climits>
#include <cstring>
#include <new>

#include "core/StoragePosition.h"

namespace {

// Moves position by delta within 0..length; the distance moved.
int clamped_move(int& position, int delta, int length)
{
    // The sum is formed in 64 bits, since position plus delta can exceed an int.
    long long target = rst_clamp(static_cast<long long>(position) + delta, 0, length);
    int moved = static_cast<int>(target - position);
    position = static_cast<int>(target);
    return moved;
}

} // namespace

MemoryStorageChunks::MemoryStorageChunks(int chunk_size) : chunk_size_(chunk_size > 0 ? chunk_size : 8192) {}

MemoryStorageChunks::MemoryStorageChunks(int chunk_size, const void* initial) : MemoryStorageChunks(chunk_size)
{
    // A full chunk is copied, so initial must hold at least chunk_size bytes. Without a positive
    // size from the caller nothing is copied, as the fallback size says nothing about the length
    // of initial.
    if (!initial || chunk_size <= 0)
        return;
    unsigned char* c = add_chunk();
    if (!c)
        return;
    std::memcpy(c, initial, chunk_size_);
    length_ = chunk_size_;
}

unsigned char* MemoryStorageChunks::add_chunk()
{
    std::unique_ptr<unsigned char[]> c(new (std::nothrow) unsigned char[chunk_size_]);
    if (!c)
        return nullptr;
    try {
        // Until the list has taken the buffer, c owns it, so a failure to grow the list frees it
        // and the caller sees null for either kind of shortage.
        chunks_.push_back(std::move(c));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return chunks_.back().get();
}

void MemoryStorageChunks::free_chunks() { chunks_.clear(); }

// ---- MemoryOutputStorage ----

MemoryOutputStorage::MemoryOutputStorage(int chunk_size)
    : chunks_(new (std::nothrow) MemoryStorageChunks(chunk_size))
{
}

// A null src stores zeros. With chunks of 8 bytes and position 6, storing 5 bytes puts 2 at the
// end of chunk 0 and 3 at the start of chunk 1, leaving position 11.
int MemoryOutputStorage::store(const unsigned char* src, int n)
{
    if (!chunks_ || n <= 0)
        return 0;
    if (n > INT_MAX - position_)
        n = INT_MAX - position_;
    MemoryStorageChunks& c = *chunks_;
    const int cs = c.chunk_size();
    int done = 0;
    while (done < n) {
        int index = position_ / cs;
        int offset = position_ % cs;
        if (index >= c.chunk_count() && !c.add_chunk())
            break;
        int k = cs - offset < n - done ? cs - offset : n - done;
        if (src)
            std::memcpy(c.chunk(index) + offset, src + done, k);
        else
            std::memset(c.chunk(index) + offset, 0, k);
        position_ += k;
        done += k;
        // Raised after each piece, so that bytes already stored count even if the next chunk
        // cannot be allocated.
        c.raise_length(position_);
    }
    return done;
}

int MemoryOutputStorage::put(int byte)
{
    unsigned char b = static_cast<unsigned char>(byte);
    return store(&b, 1) == 1 ? b : -1;
}

int MemoryOutputStorage::write(const unsigned char* buf, int n) { return buf ? store(buf, n) : 0; }

int MemoryOutputStorage::skip(int n)
{
    if (n <= 0)
        return 0;
    // Existing bytes are passed over first and only the remainder is filled: at position 3 of 5
    // bytes, skip(6) moves 2 and stores 4 zeros.
    int moved = move(n);
    return moved + store(nullptr, n - moved);
}

int MemoryOutputStorage::move(int delta) { return delta == 0 ? 0 : clamped_move(position_, delta, size()); }

InputStorage* MemoryOutputStorage::create_input_storage()
{
    if (!chunks_)
        return nullptr;
    return new (std::nothrow) MemoryInputStorage(chunks_);
}

// ---- MemoryInputStorage ----

int MemoryInputStorage::get()
{
    if (!chunks_ || position_ >= chunks_->length())
        return -1;
    const int cs = chunks_->chunk_size();
    int c = chunks_->chunk(position_ / cs)[position_ % cs];
    ++position_;
    return c;
}

int MemoryInputStorage::read(unsigned char* buf, int n)
{
    if (!chunks_ || !buf || n <= 0 || position_ >= chunks_->length())
        return 0;
    const MemoryStorageChunks& c = *chunks_;
    const int cs = c.chunk_size();
    // In 64 bits, so a large n cannot wrap before the cut to the length. At position 6 of 9 bytes,
    // read(buf, 5) lowers stop from 11 to 9 and copies 3 bytes.
    long long stop = static_cast<long long>(position_) + n;
    if (stop > c.length())
        stop = c.length();
    int done = 0;
    while (position_ < stop) {
        int offset = position_ % cs;
        int k = static_cast<int>(stop - position_ < cs - offset ? stop - position_ : cs - offset);
        std::memcpy(buf + done, c.chunk(position_ / cs) + offset, k);
        position_ += k;
        done += k;
    }
    return done;
}

int MemoryInputStorage::move(int delta) { return delta == 0 ? 0 : clamped_move(position_, delta, size()); }
