// RstBlankAfterDataEnd: the rows of a decoded canvas object from where its data ended.
//
// A decoder whose coded data end early (or break off) reports warning 3 or 4, or an error, once, and then
// still owes the rest of its rows, which it may build at full cost from nothing. This stage passes rows
// through until such a report comes with a row; from the next row on it delivers blank rows itself
// (rst_fill_blank_row: black in every colour type) and passes over rows without reading, so an object
// that claims far more rows than its data hold costs its data, not its size. Its reports stay as the
// decoder made them. `reset` starts again from the decoder's top.
#pragma once

#include <cstdint>

#include "core/RstHeader.h"
#include "core/RstRead.h"

class RstBlankAfterDataEnd : public RstReadDecorator {
public:
    // The stage over input; null after a failure (a null input reports -2), input left to its holder.
    static RstRead* create(RstRead* input);

    int read(unsigned char* line) override;
    int skip(unsigned n) override;
    void reset() override;

    // True once the input's data have ended: rows now come from this stage.
    bool data_ended() const { return ended_; }

private:
    explicit RstBlankAfterDataEnd(RstRead* input);
    bool initiate() override;
    // Notes the end of the data when the last step's report says so.
    void note(int code);

    RstHeader header_;
    std::uint32_t height_ = 0;
    std::uint32_t rows_ = 0; // rows delivered or passed over
    int row_bytes_ = 0;
    bool ended_ = false;
};
