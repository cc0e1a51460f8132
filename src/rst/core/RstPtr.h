// Holders of the raster library.
//
// RstCountedPtr shares one object among holders through a separately allocated, non-atomic count:
// the last release deletes the object through its virtual destructor. RstOwnedPtr and RstArrayPtr
// own one object or array alone. All of them belong to the one thread that runs the pipeline.
#pragma once

#include <new>
#include <utility>

template <class T>
class RstCountedPtr {
public:
    RstCountedPtr() = default;
    // A non-null object gets a new count of 1; when the count cannot be allocated the object is
    // deleted and the holder stays empty.
    explicit RstCountedPtr(T* object)
    {
        if (object) {
            count_ = new (std::nothrow) int(1);
            if (count_)
                object_ = object;
            else
                delete object;
        }
    }
    RstCountedPtr(const RstCountedPtr& o) : object_(o.object_), count_(o.count_)
    {
        if (count_)
            ++*count_;
    }
    RstCountedPtr(RstCountedPtr&& o) noexcept : object_(o.object_), count_(o.count_)
    {
        o.object_ = nullptr;
        o.count_ = nullptr;
    }
    RstCountedPtr& operator=(const RstCountedPtr& o)
    {
        if (this == &o)
            return *this;
        if (o.count_)
            ++*o.count_;
        T* old_object = object_;
        int* old_count = count_;
        object_ = o.object_;
        count_ = o.count_;
        release(old_object, old_count);
        return *this;
    }
    RstCountedPtr& operator=(RstCountedPtr&& o) noexcept
    {
        if (this != &o) {
            T* old_object = object_;
            int* old_count = count_;
            object_ = o.object_;
            count_ = o.count_;
            o.object_ = nullptr;
            o.count_ = nullptr;
            release(old_object, old_count);
        }
        return *this;
    }
    ~RstCountedPtr() { release(object_, count_); }

    void reset()
    {
        T* old_object = object_;
        int* old_count = count_;
        object_ = nullptr;
        count_ = nullptr;
        release(old_object, old_count);
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    bool empty() const { return object_ == nullptr; }
    // Holders sharing the object (0 when empty).
    int use_count() const { return count_ ? *count_ : 0; }

private:
    static void release(T* object, int* count)
    {
        if (count && --*count == 0) {
            delete object;
            delete count;
        }
    }

    T* object_ = nullptr;
    int* count_ = nullptr;
};

// The release of a one-pointer owner (RstOwnedPtr, RstArrayPtr): deletes what it owns and clears the
// pointer, so a stage whose construction failed part-way frees exactly what it had allocated.
template <class Owner>
void rst_scoped_delete(Owner& owner) noexcept
{
    owner.reset();
}

template <class T>
class RstOwnedPtr {
public:
    RstOwnedPtr() = default;
    explicit RstOwnedPtr(T* p) : p_(p) {}
    RstOwnedPtr(const RstOwnedPtr&) = delete;
    RstOwnedPtr& operator=(const RstOwnedPtr&) = delete;
    RstOwnedPtr(RstOwnedPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    RstOwnedPtr& operator=(RstOwnedPtr&& o) noexcept
    {
        if (this != &o)
            reset(std::exchange(o.p_, nullptr));
        return *this;
    }
    ~RstOwnedPtr() { rst_scoped_delete(*this); }

    // Clears the pointer first, then deletes the old object.
    void reset(T* p = nullptr)
    {
        T* old = std::exchange(p_, p);
        delete old;
    }
    T* release() { return std::exchange(p_, nullptr); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

template <class T>
class RstArrayPtr {
public:
    RstArrayPtr() = default;
    explicit RstArrayPtr(T* p) : p_(p) {}
    RstArrayPtr(const RstArrayPtr&) = delete;
    RstArrayPtr& operator=(const RstArrayPtr&) = delete;
    RstArrayPtr(RstArrayPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    RstArrayPtr& operator=(RstArrayPtr&& o) noexcept
    {
        if (this != &o)
            reset(std::exchange(o.p_, nullptr));
        return *this;
    }
    ~RstArrayPtr() { rst_scoped_delete(*this); }

    void reset(T* p = nullptr)
    {
        T* old = std::exchange(p_, p);
        delete[] old;
    }
    T* release() { return std::exchange(p_, nullptr); }
    T* get() const { return p_; }
    T& operator[](std::size_t i) const { return p_[i]; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};
