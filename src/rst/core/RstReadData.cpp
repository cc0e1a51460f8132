#include "core/RstReadData.h"

#include "core/RstStorageStack.h"

RstReadData::RstReadData(InputStorage* storage, const RstHeader& header, int length, bool bit_reverse,
                         int buffer_size)
    : bit_reverse_(bit_reverse ? 1 : 0), buffer_size_(buffer_size), window_(storage, length), header_(header),
      current_(storage), storage_(storage)
{
}

RstReadData::RstReadData(InputStorage* storage, const RstHeader& header, bool bit_reverse, int buffer_size)
    : bit_reverse_(bit_reverse ? 1 : 0), buffer_size_(buffer_size), window_(storage), header_(header),
      current_(storage), storage_(storage)
{
}

RstReadData::~RstReadData()
{
    bit_reverse_input_.reset();
    // The storage is left right after the bytes consumed.
    if (read_buffer_)
        read_buffer_->close();
    read_buffer_.reset();
}

bool RstReadData::initiate()
{
    // The window is needed when the data does not start at the beginning or stops before the end.
    bool need_window = storage_->tell() != 0 || window_.size() < storage_->size();
    InputStorage* base = need_window ? static_cast<InputStorage*>(&window_) : storage_;
    InputStorage* top = rst_setup_input(storage_, base, buffer_size_, bit_reverse_ == 1, read_buffer_,
                                        bit_reverse_input_, "RstReadData::initiate()");
    if (!top)
        return false;
    current_ = top;
    return true;
}
