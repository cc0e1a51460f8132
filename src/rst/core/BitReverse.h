// Bit-reversing decorators: every byte that passes has its bit order reversed (bit i becomes bit 7 - i), for
// fill-order 2 data whose first pixel sits in the least significant bit. Positioning passes through
// unchanged.
#pragma once

#include "core/StreamDecorator.h"

// The byte with the bit order of b reversed.
unsigned char rst_bit_reverse(unsigned char b);
// Reverses the bit order of n bytes in place.
void rst_bit_reverse_bytes(unsigned char* p, int n);

class BitReverseInput : public StreamDecorator<InputStorage> {
public:
    explicit BitReverseInput(InputStorage* storage) : StreamDecorator<InputStorage>(storage) {}
    int get() override;
    int read(unsigned char* buf, int n) override;
};

class BitReverseOutput : public StreamDecorator<OutputStorage> {
public:
    explicit BitReverseOutput(OutputStorage* storage) : StreamDecorator<OutputStorage>(storage) {}
    // Returns what the decorated put returns: the reversed byte, or -1.
    int put(int byte) override;
    // The bytes taken by the decorated storage, counted up to the first that was not.
    int write(const unsigned char* buf, int n) override;
};
