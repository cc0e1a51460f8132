// The stage model: pipeline objects, their link graph, one-time initiation and the creation protocol.
//
// A stage is linked to its inputs as one of their users and owners. The holder of the last stage of a
// chain calls end(); an object whose last owner lets go ends its own inputs (last linked first) and is
// deleted, so ending the last stage frees the whole chain. While a create runs it holds its inputs, so
// no input is deleted under it; a create that fails abandons its inputs, which stay alive for whoever
// holds them.
//
// Subclasses that override end(RstRoot*) add `using RstRoot::end;` to keep end() visible.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/RstHeader.h"
#include "core/RstStatus.h"

class RstRoot {
public:
    enum HoldState { HOLD_IDLE = 0, HOLD_HELD = 1, HOLD_END_PENDING = 2, HOLD_ABANDONED = 3 };
    enum HoldOp { HOLD_OP_RELEASE = 0, HOLD_OP_HOLD = 1, HOLD_OP_END_REQUESTED = 2, HOLD_OP_ABANDON = 3 };

    RstRoot() = default;
    explicit RstRoot(RstRoot* input);
    RstRoot(const RstRoot&) = delete;
    RstRoot& operator=(const RstRoot&) = delete;

    // Assigns the description of what this object delivers.
    virtual void header(RstHeader& out) = 0;
    // `by` lets go of this object: a user releasing it, the holder (by == this), or an input that is
    // going away.
    virtual void end(RstRoot* by);
    // The holder is done with this object.
    virtual void end() { end(this); }
    virtual ~RstRoot();
    // One-time set-up before the first line; true when it succeeded.
    virtual bool initiate() { return true; }

    // Runs initiate() once; a failed initiate is not retried. A row fault that the initiation reports (a
    // reader that decodes its whole page there and meets data that end or break off) is kept as the
    // object's create_row_code.
    bool ensure_initiated();

    // A row fault (rst_rows_not_from_data, a warning) reported while this object or one of its inputs was
    // initiated; 1 when there was none. Such a report counts for every row the object delivers, whatever
    // clears the status codes afterwards: whoever judges rows by what each read reports counts it too.
    int create_row_code() const { return create_row_code_; }

    // Appends input to the inputs and owned inputs, and this object to its users and owners.
    void link(RstRoot* input);
    // The first input, or null.
    RstRoot* input() const { return inputs_.empty() ? nullptr : inputs_.front(); }
    // The first input; the object must have one.
    RstRoot* front_input() const { return inputs_.front(); }
    // Asks every input, last linked first, to end(this).
    void end_inputs();

    // Changes the hold state (the creation guard's and end's only means to).
    void hold(int op);

    bool initiated() const { return initiated_; }
    int hold_state() const { return hold_state_; }
    int hold_count() const { return hold_count_; }
    const std::vector<RstRoot*>& inputs() const { return inputs_; }
    const std::vector<RstRoot*>& users() const { return users_; }
    const std::vector<RstRoot*>& owners() const { return owners_; }
    const std::vector<RstRoot*>& owned_inputs() const { return owned_inputs_; }

private:
    void release_by_user(RstRoot* user);
    void end_links();
    // A copy of a list to walk while its entries end, kept on the stack in chunks, one stack frame each, so
    // that ending a chain allocates nothing however many users or inputs a stage has: an allocation that
    // failed there would stop the walk and leave the chain alive.
    struct Chunk {
        static constexpr std::size_t kSize = 16;
        RstRoot* entries[kSize];
        std::size_t count = 0;
        const Chunk* next = nullptr;
    };
    // Copies what next(RstRoot*&) yields (false at the end) into chunks after `last`, then walks the copy
    // from `first` with end_each.
    template <class Next>
    void copy_and_end_each(Next& next, const std::vector<RstRoot*>& list, const Chunk* first, Chunk* last);
    // Asks each object of the copy that is still in list to end(this), in order; may delete this object when
    // it was doomed meanwhile.
    void end_each(const Chunk& first, const std::vector<RstRoot*>& list);
    // Ends the inputs and deletes this object, deferring the delete while a walk of this object's
    // lists is still running further up the stack.
    void finish();
    void destroy();
    // Keeps the row fault for this object and every user above it that has none yet.
    void note_create_row_code(int code);

    bool initiated_ = false;
    int create_row_code_ = RST_OK;
    int hold_count_ = 0;
    int hold_state_ = HOLD_IDLE;
    int walking_ = 0;
    bool doomed_ = false;
    std::vector<RstRoot*> inputs_;
    std::vector<RstRoot*> users_;
    std::vector<RstRoot*> owners_;
    std::vector<RstRoot*> owned_inputs_;
};

// Holds the inputs of a create while it runs. Dismissed on success (the holds are released); otherwise
// its destructor abandons them, which keeps them alive for their holder. It also notes whether an error has
// been reported since it was made, so that a create reports a failure once.
class RstCreateGuard {
public:
    RstCreateGuard() = default;
    explicit RstCreateGuard(RstRoot* input) { add(input); }
    RstCreateGuard(std::initializer_list<RstRoot*> inputs);
    explicit RstCreateGuard(const std::vector<RstRoot*>& inputs);
    template <class T>
    explicit RstCreateGuard(const std::vector<T*>& inputs)
    {
        held_.reserve(inputs.size());
        for (T* p : inputs)
            add(p);
    }
    RstCreateGuard(const RstCreateGuard&) = delete;
    RstCreateGuard& operator=(const RstCreateGuard&) = delete;
    ~RstCreateGuard();

    // Holds one more input (null is skipped).
    void add(RstRoot* input);
    void dismiss() { failed_ = false; }
    bool failed() const { return failed_; }
    // True when an error was reported on this thread while the guard lived (by the create or a stage it
    // made or asked for).
    bool failure_reported() const { return rst_error_count() != errors_at_start_; }

private:
    bool failed_ = true;
    unsigned long long errors_at_start_ = rst_error_count();
    std::vector<RstRoot*> held_;
};

// Single owner of a pipeline object or push writer: resetting or destroying it calls end(), never
// delete. reset() passes on what the end throws (a writer that cannot complete its file); the destructor
// and discard() stop it there, the report having been recorded as the last status code.
template <class T>
class RstEndPtr {
public:
    RstEndPtr() = default;
    explicit RstEndPtr(T* p) : p_(p) {}
    RstEndPtr(const RstEndPtr&) = delete;
    RstEndPtr& operator=(const RstEndPtr&) = delete;
    RstEndPtr(RstEndPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    RstEndPtr& operator=(RstEndPtr&& o) noexcept
    {
        if (this != &o && o.p_)
            reset(std::exchange(o.p_, nullptr));
        return *this;
    }
    ~RstEndPtr() { discard(); }

    void reset(T* p = nullptr)
    {
        T* old = std::exchange(p_, p);
        if (old)
            old->end();
    }
    // Ends what is held where nothing may unwind (destructors, clean-ups after a failure).
    void discard() noexcept
    {
        try {
            reset();
        } catch (...) {
        }
    }
    T* release() { return std::exchange(p_, nullptr); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// Finishes a create: a null object is a failure, reported as -1 "rst_create_end()" (no memory for the
// object) unless an error was reported while the guard lived: a create that passes on the null of a failed
// inner create or a refused argument adds no second status. Otherwise the object is initiated once and, on
// success, the guard is dismissed and the object returned. When the initiation fails (returning
// false or throwing its report) the half-made object is ended at once: it lets go of its inputs, which the
// guard then abandons to their holder, and is deleted; null is returned (or the report goes on).
RstRoot* rst_create_end_root(RstRoot* made, RstCreateGuard& guard);

template <class T>
T* rst_create_end(T* made, RstCreateGuard& guard)
{
    return rst_create_end_root(made, guard) ? made : nullptr;
}

// The same for an object held in an RstEndPtr: on success it is moved out and returned; on failure the
// holder keeps it, so that leaving the create ends it.
template <class T>
T* rst_create_end(RstEndPtr<T>& made)
{
    if (!made) {
        rst_report(RST_NO_MEMORY, "rst_create_end()");
        return nullptr;
    }
    if (!made->ensure_initiated())
        return nullptr;
    return made.release();
}
