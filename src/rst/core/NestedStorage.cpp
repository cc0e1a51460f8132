/*
 * Both accesses follow one pattern: note where the shared storage stands, move it to own_, read,
 * then undo the move plus the bytes taken.
 */
#include "core/NestedStorage.h"

int MoveInMoveOutMovableInputStream::get()
{
    if (!link_)
        return -1;
    saved_ = link_->tell();
    // With own_ at 100 and the storage at 40, want is 60, and after one byte the way back is -61.
    // The subtraction is 64-bit because two int positions can lie further apart than an int holds.
    long long want = static_cast<long long>(own_) - saved_;
    if (want < INT_MIN || want > INT_MAX)
        return -1;
    int moved = link_->move(static_cast<int>(want));
    // A short move is undone by the distance really covered, and own_ stays as it was.
    if (moved != want) {
        link_->move(-moved);
        return -1;
    }
    int c = link_->get();
    int got = c >= 0 ? 1 : 0;
    own_ += got;
    link_->move(-(moved + got));
    return c;
}

int MoveInMoveOutMovableInputStream::read(unsigned char* buf, int n)
{
    if (!link_ || n <= 0)
        return 0;
    saved_ = link_->tell();
    long long want = static_cast<long long>(own_) - saved_;
    if (want < INT_MIN || want > INT_MAX)
        return 0;
    int moved = link_->move(static_cast<int>(want));
    if (moved != want) {
        link_->move(-moved);
        return 0;
    }
    int got = link_->read(buf, n);
    // A negative result must not shift own_ or the way back.
    if (got < 0)
        got = 0;
    own_ += got;
    link_->move(-(moved + got));
    return got;
}
