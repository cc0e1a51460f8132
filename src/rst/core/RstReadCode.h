// The reader of undecoded code: hands out the bytes of a window of an input storage unchanged (bit
// reversed when asked), in blocks of a fixed size, under a header that describes the code.
#pragma once

#include "core/RstReadData.h"

// The arguments of a code reader as one record. count is a byte length when is_byte_length is set,
// else a block size (0: the default of 8192).
struct RstReadCodeParams {
    RstHeader header;
    std::int32_t count = 0;
    bool is_byte_length = false;
    bool bit_reverse = false;
};

class RstReadCode : public RstReadData {
public:
    static constexpr int default_block_size = 8192;

    // Every form reports -2 "RstReadCode::create()" for a null or closed storage (and for a negative byte
    // length or a block size below 1).
    // The rest of the storage from its current position, in blocks of block_size bytes.
    static RstReadCode* create(InputStorage* storage, int block_size, const RstHeader& header, bool bit_reverse);
    // byte_length bytes from the storage's current position, in blocks of 8192 bytes.
    static RstReadCode* create(InputStorage* storage, const RstHeader& header, int byte_length, bool bit_reverse);
    // The rest of the storage, in blocks of 8192 bytes.
    static RstReadCode* create(InputStorage* storage, const RstHeader& header, bool bit_reverse);
    // A byte length gives the second form; otherwise a non-zero count is the block size (first form);
    // else the third form.
    static RstReadCode* create(InputStorage* storage, const RstReadCodeParams& params);

    // Up to one block; 0 at the end of the window.
    int read(unsigned char* line) override;
    // 0 for n = 0; code cannot be skipped by lines: -5 "RstReadCode::skip()" and 0.
    int skip(unsigned n) override;
    // Back to the start of the window; -11 "RstReadCode::reset() - cannot seek." when that fails.
    void reset() override;
    int row_bytes() override { return block_size_; }

private:
    RstReadCode(InputStorage* storage, const RstHeader& header, bool bit_reverse, int block_size)
        : RstReadData(storage, header, bit_reverse, 0), block_size_(block_size)
    {
    }
    RstReadCode(InputStorage* storage, const RstHeader& header, int length, bool bit_reverse, int block_size)
        : RstReadData(storage, header, length, bit_reverse, 0), block_size_(block_size)
    {
    }
    static bool usable(InputStorage* storage);

    std::int32_t block_size_;
};
