// Finishing the create of a source that has no inputs: the new object is held in an RstEndPtr, so a
// source whose initiate fails is ended (and freed) instead of being left linked to nothing.
#pragma once

#include "core/RstRoot.h"

// made initiated and returned; null after a report when made is null, or when its initiate failed (made
// is then ended).
template <class T>
T* rst_create_end_held(T* made)
{
    RstEndPtr<T> holder(made);
    return rst_create_end(holder);
}
