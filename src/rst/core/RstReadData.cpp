#include "core/RstReadData.h"

RstReadData::RstReadData(InputStorage* storage, const RstHeader& header, int length, bool bit_reverse,
                         int buffer_size)
    : window_(storage, length), stack_(storage, buffer_size, bit_reverse), header_(header)
{
}

RstReadData::RstReadData(InputStorage* storage, const RstHeader& header, bool bit_reverse, int buffer_size)
    : window_(storage), stack_(storage, buffer_size, bit_reverse), header_(header)
{
}

bool RstReadData::initiate()
{
    InputStorage* storage = stack_.storage();
    // The window is needed when the data does not start at the beginning or stops before the end.
    windowed_ = storage->tell() != 0 || window_.size() < storage->size();
    return stack_.build(windowed_ ? static_cast<InputStorage*>(&window_) : storage, "RstReadData::initiate()");
}
