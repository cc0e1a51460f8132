// The decorator stacks that source and sink stages build once over the storage they are given.
//
// Output: buffering applies when the buffer size is above 0 and the storage is neither a memory nor a
// byte-array storage; a Bufferable storage then gets the buffer size itself, any other is wrapped in an
// OutputStorageBuffer. With bit reversal asked for, a BitReverseOutput goes on top. Input: the same with
// InputStorageBuffer and BitReverseInput, over the reader's window when it needs one.
#pragma once

#include "core/InputStorage.h"
#include "core/OutputStorage.h"
#include "core/RstPtr.h"

// The top of the stack over storage, or null after reporting -1 with `message` when a decorator cannot be
// allocated. The decorators made are handed to the two holders.
OutputStorage* rst_setup_output(OutputStorage* storage, int buffer_size, bool bit_reverse,
                                RstOwnedPtr<OutputStorage>& buffer, RstOwnedPtr<OutputStorage>& reverse,
                                const char* message);

// Hands what the buffering of such a stack holds to storage; true when every byte was taken.
bool rst_flush_output(OutputStorage* storage, int buffer_size, OutputStorage* buffer);

// The input stack over base (the storage, or the reader's window over it); null after reporting -1 with
// `message`. `storage` is the storage the caller was given (decides buffering by its type).
InputStorage* rst_setup_input(InputStorage* storage, InputStorage* base, int buffer_size, bool bit_reverse,
                              RstOwnedPtr<InputStorage>& buffer, RstOwnedPtr<InputStorage>& reverse,
                              const char* message);
