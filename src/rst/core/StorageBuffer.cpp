/*
 * Serves small reads and writes from memory and turns them into larger calls on the linked
 * storage. On the input side, requests that the window start_..end_ cannot satisfy go through
 * fill(), and the derived classes change how the window follows a move. On the output side, core()
 * either gathers bytes or passes them on, and flush() empties the pending bytes before anything
 * else touches the link. Both sides rest on one rule: the link stands at end_ while reading and at
 * start_ while bytes are pending, so distances for relative moves are computed from there.
 */
#include "core/StorageBuffer.h"

#include <climits>
#include <cstring>
#include <new>

#include "core/StoragePosition.h"

namespace {

// Null both for n <= 0 and for a failed allocation; the constructors then record a capacity of 0.
unsigned char* allocate(int n) { return n > 0 ? new (std::nothrow) unsigned char[n] : nullptr; }

} // namespace

// ---- input ----

InputStreamBuffer::InputStreamBuffer(InputStorage* storage, int capacity) : StreamDecorator<InputStorage>(storage)
{
    buffer_.reset(allocate(capacity));
    capacity_ = buffer_ ? capacity : 0;
    empty_window_at(storage ? storage->tell() : 0);
}

// Takes what the window still holds, then fetches once for the rest. With 10 unread bytes, a
// capacity of 4096 and n = 100, 10 are copied, a read of up to 4096 refills the window and 90 more
// come from it. The fetch is not repeated, so the count may fall short of n.
int InputStreamBuffer::fill(unsigned char* dst, int n)
{
    if (n <= 0 || !link_)
        return 0;
    int total = 0;
    int avail = end_ - pos_;
    if (avail > 0) {
        int k = avail < n ? avail : n;
        if (dst)
            std::memcpy(dst, buffer_.get() + (pos_ - start_), k);
        pos_ += k;
        total = k;
        if (k == n)
            return n;
    }
    // Nothing unread is buffered now; the decorated storage stands at pos_.
    int r = n - total;
    // Emptied before the read, so that a read that yields nothing leaves pos_ and the window in
    // agreement.
    start_ = end_ = pos_;
    if (r < capacity_) {
        int got = link_->read(buffer_.get(), capacity_);
        if (got <= 0)
            return total;
        end_ = pos_ + got;
        int k = got < r ? got : r;
        if (dst)
            std::memcpy(dst + total, buffer_.get(), k);
        pos_ += k;
        return total + k;
    }
    // The remainder is at least a buffer's worth, so it goes straight to dst, or is skipped when
    // there is none.
    int got = dst ? link_->read(dst + total, r) : link_->skip(r);
    if (got > 0)
        pos_ += got;
    else
        got = 0;
    empty_window_at(pos_);
    return total + got;
}

int InputStreamBuffer::move(int delta)
{
    if (delta == 0)
        return 0;
    if (delta > 0)
        return skip(delta);
    long long target = static_cast<long long>(pos_) + delta;
    // Only bytes from start_ on are still in memory, so a longer step back is cut short: with
    // start_ 100 and pos_ 130, move(-50) lands on 100 and returns -30.
    if (target < start_)
        target = start_;
    int moved = static_cast<int>(target - pos_);
    pos_ = static_cast<int>(target);
    return moved;
}

bool InputStreamBuffer::rewind()
{
    bool ok = StreamDecorator<InputStorage>::rewind();
    // Done even when the forwarded call failed, because the window must match wherever the storage
    // now stands.
    empty_window_at_link();
    return ok;
}

bool InputStreamBuffer::to_end()
{
    bool ok = StreamDecorator<InputStorage>::to_end();
    empty_window_at_link();
    return ok;
}

int InputStreamBuffer::seek(int pos)
{
    int r = StreamDecorator<InputStorage>::seek(pos);
    empty_window_at_link();
    return r;
}

int InputStreamBuffer::seek_end(int delta)
{
    int r = StreamDecorator<InputStorage>::seek_end(delta);
    empty_window_at_link();
    return r;
}

int InputStreamBuffer::set_buffer_size(int n)
{
    if (n < 0)
        n = 0;
    if (n < end_ - start_ && link_) {
        // The buffered span does not fit: give the unread bytes back to the storage.
        link_->move(pos_ - end_);
        empty_window_at(pos_);
    }
    unsigned char* fresh = allocate(n);
    // The old buffer and capacity stay in use; the window is either untouched or was already
    // emptied above.
    if (n > 0 && !fresh)
        return capacity_;
    if (end_ > start_ && pos_ < end_)
        std::memcpy(fresh + (pos_ - start_), buffer_.get() + (pos_ - start_), end_ - pos_);
    buffer_.reset(fresh);
    capacity_ = n;
    return n;
}

int MovableInputStreamBuffer::move(int delta)
{
    if (delta == 0 || !link_)
        return 0;
    if (delta > 0)
        return skip(delta);
    int old = pos_;
    long long target = static_cast<long long>(pos_) + delta;
    if (target >= start_) {
        pos_ = static_cast<int>(target);
        return delta;
    }
    // The link stands at end_, not at pos_, so the distance is measured from there: with a window
    // 100..200, pos_ 150 and delta -80, the target is 70 and the link is asked for -130.
    int moved = link_->move(rst_clamp_int(target - end_));
    long long arrived = static_cast<long long>(end_) + moved;
    if (arrived >= start_ && arrived <= end_) {
        // The storage clamped the target back into the window: keep it and stand at its end again.
        link_->move(static_cast<int>(end_ - arrived));
        pos_ = static_cast<int>(arrived);
    } else {
        empty_window_at(static_cast<int>(arrived));
    }
    return pos_ - old;
}

void MovableInputStreamBuffer::close()
{
    if (!link_)
        return;
    link_->move(pos_ - end_);
    empty_window_at(pos_);
}

bool InputStorageBuffer::rewind()
{
    if (!link_)
        return false;
    // The window begins at the storage's first byte, so going back needs no call and the link
    // stays at end_.
    if (start_ == 0) {
        pos_ = 0;
        return true;
    }
    if (!link_->rewind())
        return false;
    empty_window_at(0);
    return true;
}

bool InputStorageBuffer::to_end()
{
    if (!link_ || !link_->to_end())
        return false;
    int p = link_->tell();
    // The end of the data lies inside the window, so the window survives once the link is back at
    // end_.
    if (p >= start_ && p <= end_) {
        link_->move(end_ - p);
        pos_ = p;
    } else {
        empty_window_at(p);
    }
    return true;
}

int InputStorageBuffer::seek(int pos)
{
    return pos_ + move(rst_clamp_int(static_cast<long long>(pos) - pos_));
}

int InputStorageBuffer::seek_end(int delta)
{
    // Like every storage: the new position minus the size.
    const long long size = this->size();
    move(rst_clamp_int(size + delta - pos_));
    return rst_clamp_int(pos_ - size);
}

// ---- output ----

OutputStorageBuffer::OutputStorageBuffer(OutputStorage* storage, int capacity)
    : StreamDecorator<OutputStorage>(storage)
{
    buffer_.reset(allocate(capacity));
    capacity_ = buffer_ ? capacity : 0;
    pos_ = start_ = end_ = storage ? storage->tell() : 0;
    int size = storage ? storage->size() : 0;
    known_size_ = size > pos_ ? size : pos_;
}

OutputStorageBuffer::~OutputStorageBuffer() { flush(); }

int OutputStorageBuffer::core(const unsigned char* src, int n, bool zeros)
{
    if (!link_)
        return 0;
    // Keeps pos_ + n within the int range for all the sums below.
    if (n > INT_MAX - pos_)
        n = INT_MAX - pos_;
    if (n <= 0)
        return 0;
    if (pending()) {
        if (zeros) {
            long long to = static_cast<long long>(pos_) + n;
            if (to <= end_) {
                pos_ += n;
                return n;
            }
            // Zeros go in only where no data exist yet; bytes the decorated storage holds behind the pending
            // window are left to its own skip.
            if (end_ >= known_size_ && to - start_ <= capacity_) {
                // With start_ 100, pos_ 105 and end_ 110, a skip of 10 zeroes the places for
                // 110..114 and sets pos_ and end_ to 115; the bytes at 105..109 keep their values.
                std::memset(buffer_.get() + (end_ - start_), 0, static_cast<size_t>(to - end_));
                pos_ = end_ = static_cast<int>(to);
                raise_known(pos_);
                return n;
            }
        } else if (capacity_ - (pos_ - start_) >= n) {
            std::memcpy(buffer_.get() + (pos_ - start_), src, n);
            pos_ += n;
            if (pos_ > end_)
                end_ = pos_;
            raise_known(pos_);
            return n;
        }
        if (!flush())
            return 0;
    }
    // Nothing pending: the decorated storage stands at pos_.
    if (n >= capacity_ || (zeros && pos_ < known_size_)) {
        int took = zeros ? link_->skip(n) : link_->write(src, n);
        if (took < 0)
            took = 0;
        pos_ += took;
        start_ = end_ = pos_;
        raise_known(pos_);
        return took;
    }
    if (zeros)
        std::memset(buffer_.get(), 0, n);
    else
        std::memcpy(buffer_.get(), src, n);
    start_ = pos_;
    end_ = pos_ = pos_ + n;
    raise_known(pos_);
    return n;
}

bool OutputStorageBuffer::flush()
{
    if (!pending())
        return true;
    if (!link_)
        return false;
    int want = end_ - start_;
    int took = link_->write(buffer_.get(), want);
    if (took < 0)
        took = 0;
    int reached = start_ + took;
    raise_known(reached);
    // The write leaves the link at the end of what it took, while pos_ may lie earlier after a
    // move back. With start_ 100, end_ 120 and pos_ 110, 20 bytes are written and the link then
    // moves by -10.
    if (pos_ > reached)
        pos_ = reached;
    if (pos_ != reached)
        pos_ = reached + link_->move(pos_ - reached);
    start_ = end_ = pos_;
    return took == want;
}

int OutputStorageBuffer::move(int delta)
{
    if (!link_)
        return 0;
    int old = pos_;
    long long target = static_cast<long long>(pos_) + delta;
    if (target > known_size_)
        target = known_size_;
    if (pending() && target >= start_ && target <= end_) {
        pos_ = static_cast<int>(target);
        return pos_ - old;
    }
    flush();
    // Measured after flush(), which can lower pos_ when the link takes less than was pending.
    pos_ += link_->move(rst_clamp_int(target - pos_));
    start_ = end_ = pos_;
    raise_known(pos_);
    return pos_ - old;
}

bool OutputStorageBuffer::rewind()
{
    if (!flush() || !link_ || !link_->rewind())
        return false;
    pos_ = start_ = end_ = 0;
    return true;
}

bool OutputStorageBuffer::to_end()
{
    if (!flush() || !link_ || !link_->to_end())
        return false;
    pos_ = start_ = end_ = link_->tell();
    raise_known(pos_);
    return true;
}

InputStorage* OutputStorageBuffer::create_input_storage()
{
    flush();
    return StreamDecorator<OutputStorage>::create_input_storage();
}

bool OutputStorageBuffer::unput()
{
    // Only the byte written last is dropped; stepping back inside the pending bytes keeps them, as every
    // other storage does.
    const bool at_end = pending() && pos_ == end_;
    bool ok = move(-1) == -1;
    if (ok && at_end && end_ == pos_ + 1)
        --end_;
    return ok;
}

int OutputStorageBuffer::flushed_size()
{
    flush();
    return StreamDecorator<OutputStorage>::size();
}

int OutputStorageBuffer::set_buffer_size(int n)
{
    // The pending bytes live in the old buffer, so they must leave before it is replaced.
    flush();
    if (n < 0)
        n = 0;
    unsigned char* fresh = allocate(n);
    if (n > 0 && !fresh)
        return capacity_;
    buffer_.reset(fresh);
    capacity_ = n;
    return n;
}
