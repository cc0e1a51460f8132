#include "core/RstRoot.h"

#include "core/RstRowCode.h"

#include <algorithm>
#include <exception>

namespace {

bool contains(const std::vector<RstRoot*>& v, const RstRoot* p)
{
    return std::find(v.begin(), v.end(), p) != v.end();
}

bool remove_first(std::vector<RstRoot*>& v, const RstRoot* p)
{
    auto it = std::find(v.begin(), v.end(), p);
    if (it == v.end())
        return false;
    v.erase(it);
    return true;
}

// Room for one more entry, grown as push_back would grow it.
void make_room(std::vector<RstRoot*>& v)
{
    if (v.size() == v.capacity())
        v.reserve(v.empty() ? 1 : 2 * v.size());
}

} // namespace

RstRoot::RstRoot(RstRoot* input)
{
    if (input)
        link(input);
}

RstRoot::~RstRoot()
{
    // Splice this object out of the graph: its inputs inherit its users and its users its inputs.
    // An object deleted before it let go of an input (a stage whose construction threw after it linked) is
    // no owner of it any more either.
    for (RstRoot* in : inputs_) {
        remove_first(in->users_, this);
        remove_first(in->owners_, this);
        for (RstRoot* u : users_)
            if (!contains(in->users_, u))
                in->users_.push_back(u);
    }
    for (RstRoot* u : users_) {
        remove_first(u->inputs_, this);
        for (RstRoot* in : inputs_)
            if (!contains(u->inputs_, in))
                u->inputs_.push_back(in);
    }
}

bool RstRoot::ensure_initiated()
{
    if (initiated_)
        return true;
    initiated_ = true;
    // The initiation starts with the row code cleared, so that what it reports is told from what came
    // before; the code found is put back when it reported nothing about rows.
    struct Watch {
        RstRoot* self;
        int before = rst_exchange_row_code(RST_OK);
        ~Watch()
        {
            const int reported = rst_last_row_code();
            if (reported > 0 && rst_rows_not_from_data(reported))
                self->note_create_row_code(reported);
            if (reported == RST_OK)
                rst_exchange_row_code(before);
        }
    } watch{this};
    return initiate();
}

void RstRoot::note_create_row_code(int code)
{
    if (create_row_code_ != RST_OK)
        return;
    create_row_code_ = code;
    for (RstRoot* user : users_)
        user->note_create_row_code(code);
}

void RstRoot::link(RstRoot* in)
{
    // Room on both sides first: an allocation that fails leaves neither side linked, so a stage whose
    // construction throws here leaves no pointer to itself in its input.
    make_room(inputs_);
    make_room(owned_inputs_);
    make_room(in->users_);
    make_room(in->owners_);
    inputs_.push_back(in);
    owned_inputs_.push_back(in);
    in->users_.push_back(this);
    in->owners_.push_back(this);
    if (in->create_row_code_ != RST_OK)
        note_create_row_code(in->create_row_code_);
}

template <class Next>
void RstRoot::copy_and_end_each(Next& next, const std::vector<RstRoot*>& list, const Chunk* first, Chunk* last)
{
    Chunk chunk;
    if (last)
        last->next = &chunk;
    else
        first = &chunk;
    while (chunk.count < Chunk::kSize && next(chunk.entries[chunk.count]))
        ++chunk.count;
    if (chunk.count == Chunk::kSize)
        copy_and_end_each(next, list, first, &chunk); // perhaps more: the next chunk in a frame of its own
    else
        end_each(*first, list);
}

void RstRoot::end_inputs()
{
    std::size_t i = inputs_.size();
    auto next = [&](RstRoot*& out) {
        if (i == 0)
            return false;
        out = inputs_[--i];
        return true;
    };
    copy_and_end_each(next, inputs_, nullptr, nullptr);
}

void RstRoot::end_each(const Chunk& first, const std::vector<RstRoot*>& list)
{
    ++walking_;
    // A report thrown by one object's end (a writer that cannot flush) does not stop the walk; the first
    // one is passed on once every object has been asked.
    std::exception_ptr failure;
    for (const Chunk* c = &first; c; c = c->next) {
        for (std::size_t i = 0; i < c->count; ++i) {
            RstRoot* p = c->entries[i];
            // An entry that was deleted or unlinked meanwhile has left the list.
            if (!contains(list, p))
                continue;
            try {
                p->end(this);
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
    }
    --walking_;
    if (walking_ == 0 && doomed_)
        delete this;
    if (failure)
        std::rethrow_exception(failure);
}

void RstRoot::destroy()
{
    if (walking_ > 0) {
        doomed_ = true;
        return;
    }
    delete this;
}

void RstRoot::finish()
{
    ++walking_;
    std::exception_ptr failure;
    try {
        end_inputs();
    } catch (...) {
        failure = std::current_exception();
    }
    --walking_;
    destroy();
    if (failure)
        std::rethrow_exception(failure);
}

void RstRoot::release_by_user(RstRoot* user)
{
    remove_first(owners_, user);
    remove_first(user->owned_inputs_, this);
}

void RstRoot::end_links()
{
    // Users that own nothing of this object, then the owners, each last linked first.
    std::size_t u = users_.size();
    std::size_t o = owners_.size();
    auto next = [&](RstRoot*& out) {
        while (u > 0) {
            RstRoot* p = users_[--u];
            if (!contains(owners_, p)) {
                out = p;
                return true;
            }
        }
        if (o == 0)
            return false;
        out = owners_[--o];
        return true;
    };
    copy_and_end_each(next, users_, nullptr, nullptr);
}

void RstRoot::end(RstRoot* by)
{
    if (doomed_)
        return;

    if (hold_state_ == HOLD_HELD || hold_state_ == HOLD_END_PENDING) {
        if (hold_state_ == HOLD_END_PENDING) {
            if (by == this)
                finish();
            return;
        }
        if (by != this) {
            release_by_user(by);
            if (!owners_.empty())
                return;
        }
        hold(HOLD_OP_END_REQUESTED);
        return;
    }

    if (by != this && contains(users_, by)) {
        // A consumer lets go.
        release_by_user(by);
        if (!owners_.empty())
            return;
        finish();
        return;
    }
    if (by == this) {
        // The holder is done with this object.
        if (users_.empty())
            finish();
        else
            end_links();
        return;
    }
    // An input of this object is going away: release it first.
    by->end(this);
    if (!owned_inputs_.empty())
        return;
    if (users_.empty())
        destroy();
    else
        end_links();
}

void RstRoot::hold(int op)
{
    switch (hold_state_) {
    case HOLD_IDLE:
    case HOLD_ABANDONED:
        // An abandoned object behaves as idle; a later create may hold it again.
        if (op == HOLD_OP_HOLD) {
            hold_count_ = 1;
            hold_state_ = HOLD_HELD;
        }
        break;
    case HOLD_HELD:
        if (op == HOLD_OP_HOLD) {
            ++hold_count_;
        } else if (op == HOLD_OP_RELEASE) {
            if (--hold_count_ <= 0) {
                hold_count_ = 0;
                hold_state_ = HOLD_IDLE;
            }
        } else if (op == HOLD_OP_END_REQUESTED) {
            hold_state_ = HOLD_END_PENDING;
        } else if (op == HOLD_OP_ABANDON) {
            hold_count_ = 0;
            hold_state_ = HOLD_ABANDONED;
        }
        break;
    case HOLD_END_PENDING:
        if (op == HOLD_OP_RELEASE) {
            if (--hold_count_ <= 0) {
                hold_count_ = 0;
                end(this);
            }
        } else if (op == HOLD_OP_ABANDON) {
            hold_count_ = 0;
            hold_state_ = HOLD_ABANDONED;
        }
        break;
    }
}

RstCreateGuard::RstCreateGuard(std::initializer_list<RstRoot*> inputs)
{
    // Room for all first, so that no input is held when the guard cannot be made.
    held_.reserve(inputs.size());
    for (RstRoot* p : inputs)
        add(p);
}

RstCreateGuard::RstCreateGuard(const std::vector<RstRoot*>& inputs)
{
    held_.reserve(inputs.size());
    for (RstRoot* p : inputs)
        add(p);
}

void RstCreateGuard::add(RstRoot* input)
{
    if (!input)
        return;
    // Noted before it is held: a guard that cannot note an input (no memory) leaves it as it was, never
    // held with nobody to let it go.
    held_.push_back(input);
    input->hold(RstRoot::HOLD_OP_HOLD);
}

RstCreateGuard::~RstCreateGuard()
{
    // Releasing an input whose end was asked for meanwhile ends it now; what that end reports stays
    // recorded and goes no further.
    for (RstRoot* p : held_) {
        try {
            p->hold(failed_ ? RstRoot::HOLD_OP_ABANDON : RstRoot::HOLD_OP_RELEASE);
        } catch (...) {
        }
    }
}

namespace {

// Ends a stage whose initiation failed, so that it neither stays an owner of its inputs nor leaks: the
// inputs, still held by the create, stay alive for their holder. What its end reports is dropped; the
// initiation's own failure is the one that counts.
void end_half_made(RstRoot* made)
{
    try {
        made->end();
    } catch (...) {
    }
}

} // namespace

RstRoot* rst_create_end_root(RstRoot* made, RstCreateGuard& guard)
{
    if (!made) {
        if (!guard.failure_reported())
            rst_report(RST_NO_MEMORY, "rst_create_end()");
        return nullptr;
    }
    bool ok = false;
    try {
        ok = made->ensure_initiated();
    } catch (...) {
        end_half_made(made);
        throw;
    }
    if (!ok) {
        end_half_made(made);
        return nullptr;
    }
    guard.dismiss();
    return made;
}
