/*
 * Joins several input storages into one run of bytes by walking parts_ with the index current_.
 * Reading and moving work on the current part and step to a neighbour when it gives less than
 * asked, while tell and size add up the parts' own sizes. An empty marker ends the list, so the
 * end of the data is still an open position; closed means the index has passed even the marker.
 */
#include "core/ConsecutiveInputStorage.h"

#include <climits>

#include "core/StoragePosition.h"

ConsecutiveInputStorage::ConsecutiveInputStorage(const std::vector<InputStorage*>& parts)
{
    parts_.reserve(parts.size() + 1);
    for (InputStorage* p : parts)
        if (p)
            parts_.push_back(p);
    parts_.push_back(&end_marker_);
}

int ConsecutiveInputStorage::get()
{
    while (!closed()) {
        int c = parts_[current_]->get();
        if (c >= 0 || at_marker())
            return c;
        next();
    }
    return -1;
}

int ConsecutiveInputStorage::read(unsigned char* buf, int n)
{
    if (!buf || n <= 0)
        return 0;
    int total = 0;
    while (!closed()) {
        int got = parts_[current_]->read(buf + total, n - total);
        if (got > 0)
            total += got;
        if (total == n || at_marker())
            break;
        next();
    }
    return total;
}

int ConsecutiveInputStorage::tell()
{
    if (closed())
        return 0;
    long long pos = 0;
    for (size_t i = 0; i < current_; ++i)
        pos += parts_[i]->size();
    pos += parts_[current_]->tell();
    return rst_clamp_position(pos);
}

int ConsecutiveInputStorage::size()
{
    long long total = 0;
    for (InputStorage* p : parts_)
        total += p->size();
    return rst_clamp_position(total);
}

// Takes what the current part can give and carries the rest to its neighbour. With parts of 10 and
// 5 bytes and position 12, move(-4) gets -2 from the second part, enters the first at its end,
// gets -2 there and stops at 8.
int ConsecutiveInputStorage::move(int delta)
{
    long long moved = 0;
    while (!closed()) {
        int want = static_cast<int>(delta - moved);
        moved += parts_[current_]->move(want);
        if (moved == delta)
            break;
        if (delta > 0 && !at_marker()) {
            next();
        } else if (delta < 0 && current_ > 0) {
            --current_;
            parts_[current_]->to_end();
        } else {
            break;
        }
    }
    return static_cast<int>(moved);
}

bool ConsecutiveInputStorage::rewind()
{
    if (closed())
        return false;
    bool ok = true;
    // Parts after the current one are left alone, since next() rewinds each as it is entered.
    for (size_t i = current_ + 1; i-- > 0;)
        ok = parts_[i]->rewind() && ok;
    current_ = 0;
    return ok;
}

bool ConsecutiveInputStorage::to_end()
{
    if (closed())
        return false;
    bool ok = true;
    for (size_t i = 0; i + 1 < parts_.size(); ++i)
        ok = parts_[i]->to_end() && ok;
    current_ = parts_.size() - 1;
    return ok;
}
