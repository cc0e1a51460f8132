/*
 * Turns a writer that is fed line by line into one that is asked for output. Each write() pulls
 * lines from upstream into line_ and pushes them on until the storage position changes. Bytes the
 * writer holds back until its end come out in end_writer, not in a write() result.
 */
#include "core/RstPushPullWriteBridge.h"

#include <new>
#include <utility>

RstPushPullWriteBridge* RstPushPullWriteBridge::create(RstRead* input, RstPushWrite* writer,
                                                       OutputStorage* storage)
{
    RstCreateGuard guard(input);
    if (!input || !writer || !storage || input->row_bytes() < 1) {
        rst_report(RST_INVALID_ARGUMENT, "RstPushPullWriteBridge::create()");
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstPushPullWriteBridge(input, writer, storage), guard);
}

void RstPushPullWriteBridge::header(RstHeader& out)
{
    if (writer_)
        writer_->header(out);
    else
        upstream()->header(out);
}

bool RstPushPullWriteBridge::initiate()
{
    line_.reset(new (std::nothrow) unsigned char[row_bytes_ > 0 ? row_bytes_ : 1]);
    if (!line_) {
        writer_ = nullptr;
        rst_report(RST_NO_MEMORY, "RstPushPullWriteBridge::initiate()");
        return false;
    }
    // Set only once nothing can fail any more, because end_writer leaves a writer that is not
    // owned untouched.
    owns_writer_ = true;
    return true;
}

int RstPushPullWriteBridge::write()
{
    if (!writer_ || !line_)
        return 0;
    const int p = storage_->tell();
    RstRead* in = upstream();
    for (;;) {
        // A short line counts as the end of the input and is not pushed.
        if (in->read(line_.get()) != row_bytes_)
            break;
        if (writer_->write(line_.get()) == 0) {
            status_ = RST_IO;
            break;
        }
        // If the position stays at 100 for two lines and moves to 400 on the third, this step
        // returns 300.
        if (storage_->tell() != p)
            break;
    }
    return storage_->tell() - p;
}

void RstPushPullWriteBridge::end_writer()
{
    // Both fields are cleared before the call, so the destructor cannot end the same writer again,
    // even when its end throws.
    RstPushWrite* w = owns_writer_ ? std::exchange(writer_, nullptr) : nullptr;
    owns_writer_ = false;
    if (w)
        w->end();
}

void RstPushPullWriteBridge::end(RstRoot* by)
{
    try {
        end_writer();
    } catch (...) {
        RstRoot::end(by);
        throw;
    }
    RstRoot::end(by);
}

RstPushPullWriteBridge::~RstPushPullWriteBridge()
{
    // A writer still held here is ended without letting a report escape the destructor.
    try {
        end_writer();
    } catch (...) {
    }
}
