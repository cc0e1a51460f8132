// Windows and shared-position views of an input storage.
//
// MoveInMoveOutMovableInputStream / MoveInMoveOutInputStorage: a view of a shared storage with a position of
// its own. Every get or read moves the shared storage to the view's position, reads, and moves it back, so
// several views (or any other user) can read one storage in turn on one thread; the shared storage's tell()
// is the same after each access.
//
// InputStreamBound<Base>: limits how many bytes may be taken (positioning passes through).
// MovableInputStreamBound<Base>: a window [start, end) with positions relative to its start; the decorated
// storage is assumed to stand at start + tell() whenever the window is used. NestedInputStorage is the
// window over a plain storage, starting at the storage's position when the window is made. Base is
// StreamDecorator<InputStorage> (the window moves the storage itself) or MoveInMoveOutInputStorage (the
// window keeps its own position, made with (storage, start, end), and never disturbs the shared storage).
// Closing a bound or a window does not close the decorated storage.
#pragma once

#include <climits>

#include "core/StoragePosition.h"
#include "core/StreamDecorator.h"


class MoveInMoveOutMovableInputStream : public StreamDecorator<InputStorage> {
public:
    // The view's position starts at the storage's current position.
    explicit MoveInMoveOutMovableInputStream(InputStorage* storage)
        : StreamDecorator<InputStorage>(storage), own_(storage ? storage->tell() : 0)
    {
    }
    MoveInMoveOutMovableInputStream(InputStorage* storage, int position)
        : StreamDecorator<InputStorage>(storage), own_(position)
    {
    }
    MoveInMoveOutMovableInputStream(const MoveInMoveOutMovableInputStream&) = default;
    MoveInMoveOutMovableInputStream& operator=(const MoveInMoveOutMovableInputStream&) = default;

    // -1 also when the shared storage cannot be moved to the view's position.
    int get() override;
    // 0 also when the shared storage cannot be moved to the view's position.
    int read(unsigned char* buf, int n) override;
    // Only the view's position changes; not clamped (a position beyond the end shows at the next read).
    int skip(int n) override { return move(n); }
    int move(int delta) override
    {
        own_ = rst_clamp_int(static_cast<long long>(own_) + delta);
        return delta;
    }
    int tell() override { return own_; }
    bool unget() override { return move(-1) == -1; }

protected:
    int own_;
    // Where the shared storage stood before the current access.
    int saved_ = 0;
};

class MoveInMoveOutInputStorage : public MoveInMoveOutMovableInputStream {
public:
    using MoveInMoveOutMovableInputStream::MoveInMoveOutMovableInputStream;
    MoveInMoveOutInputStorage(const MoveInMoveOutInputStorage&) = default;
    MoveInMoveOutInputStorage& operator=(const MoveInMoveOutInputStorage&) = default;

    bool rewind() override
    {
        own_ = 0;
        return true;
    }
    bool to_end() override
    {
        own_ = size();
        return true;
    }
    int seek(int pos) override { return MovableInputStream::seek(pos); }
    int seek_end(int delta) override { return MovableInputStream::seek_end(delta); }
};

template <class Base = StreamDecorator<InputStorage>>
class InputStreamBound : public Base {
public:
    // At most limit bytes may be taken from the storage's (or view's) current position.
    InputStreamBound(InputStorage* storage, int limit) : Base(storage), remaining_(limit < 0 ? 0 : limit) {}

    bool closed() override { return remaining_ < 0 || Base::closed(); }
    void close() override { remaining_ = -1; }
    int get() override
    {
        if (remaining_ <= 0)
            return -1;
        int c = Base::get();
        if (c >= 0)
            --remaining_;
        return c;
    }
    int read(unsigned char* buf, int n) override
    {
        if (remaining_ <= 0 || n <= 0)
            return 0;
        int got = Base::read(buf, n < remaining_ ? n : remaining_);
        if (got <= 0)
            return 0;
        remaining_ -= got;
        return got;
    }
    int skip(int n) override
    {
        if (remaining_ <= 0 || n <= 0)
            return 0;
        int got = Base::skip(n < remaining_ ? n : remaining_);
        if (got <= 0)
            return 0;
        remaining_ -= got;
        return got;
    }
    // Bytes that may still be taken; -1 when closed.
    int remaining() const { return remaining_; }

protected:
    // The shared-position form: the view starts at start and the shared storage is not moved.
    InputStreamBound(InputStorage* storage, int start, int limit)
        : Base(storage, start), remaining_(limit < 0 ? 0 : limit)
    {
    }

    int remaining_;
};

template <class Base = StreamDecorator<InputStorage>>
class MovableInputStreamBound : public InputStreamBound<Base> {
    using Bound = InputStreamBound<Base>;

public:
    // A window of length bytes from the storage's (or view's) current position.
    MovableInputStreamBound(InputStorage* storage, int length) : Bound(storage, length)
    {
        start_ = Base::tell();
        end_ = rst_clamp_int(static_cast<long long>(start_) + this->remaining_);
        this->remaining_ = end_ - start_;
    }
    // The window [start, end) with a position of its own starting at start (Base = MoveInMoveOutInputStorage).
    // An end before start gives an empty window; a negative start is refused: the window is closed and
    // empty.
    MovableInputStreamBound(InputStorage* storage, int start, int end)
        : Bound(storage, start < 0 ? 0 : start, start < 0 || end <= start ? 0 : end - start),
          end_(start < 0 ? 0 : end > start ? end : start), start_(start < 0 ? 0 : start)
    {
        if (start < 0)
            this->remaining_ = -1;
    }

    int tell() override { return this->remaining_ < 0 ? 0 : end_ - start_ - this->remaining_; }
    int size() override { return end_ - start_; }
    // The window starts again at the decorated storage's current position, length bytes long (the form
    // over a plain storage only), so that a reader over it can read another stretch of the storage.
    void restart(int length)
    {
        this->remaining_ = length < 0 ? 0 : length;
        start_ = Base::tell();
        end_ = rst_clamp_int(static_cast<long long>(start_) + this->remaining_);
        this->remaining_ = end_ - start_;
    }
    // Clamped to the window; returns the distance the decorated position really moved.
    int move(int delta) override
    {
        if (this->remaining_ < 0)
            return 0;
        long long cur = tell();
        long long target = cur + delta;
        if (target < 0)
            target = 0;
        if (target > size())
            target = size();
        if (target == cur)
            return 0;
        int moved = Base::move(static_cast<int>(target - cur));
        this->remaining_ -= moved;
        return moved;
    }
    bool rewind() override
    {
        if (this->remaining_ < 0)
            return false;
        this->remaining_ -= Base::move(-tell());
        return this->remaining_ == size();
    }
    bool to_end() override
    {
        if (this->remaining_ < 0)
            return false;
        int want = this->remaining_;
        int moved = Base::move(want);
        this->remaining_ -= moved;
        return moved == want;
    }
    int seek(int pos) override
    {
        int cur = tell();
        return cur + move(rst_clamp_int(static_cast<long long>(pos) - cur));
    }
    int seek_end(int delta) override
    {
        int rem = this->remaining_ < 0 ? 0 : this->remaining_;
        return move(rst_clamp_int(static_cast<long long>(delta) + rem)) - rem;
    }
    bool eof() override { return size() == 0 || this->remaining_ <= 0; }
    bool unget() override { return move(-1) == -1; }

protected:
    int end_;
    int start_;
};

class NestedInputStorage : public MovableInputStreamBound<> {
public:
    // A window of length bytes from the storage's current position.
    NestedInputStorage(InputStorage* storage, int length) : MovableInputStreamBound<>(storage, length) {}
    // A window from the storage's current position to its end.
    explicit NestedInputStorage(InputStorage* storage) : MovableInputStreamBound<>(storage, rest_of(storage)) {}

    // The bytes from the storage's current position to its end (0 when it is past its end).
    static int rest_of(InputStorage* storage)
    {
        if (!storage)
            return 0;
        const long long rest = static_cast<long long>(storage->size()) - storage->tell();
        // A window longer than an int counts holds what an int counts.
        return rest <= 0 ? 0 : rest > INT_MAX ? INT_MAX : static_cast<int>(rest);
    }
};
