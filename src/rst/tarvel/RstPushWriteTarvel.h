// Push writers that hand each line to a Tarvel encoder module.
//
// initiate sets up the buffered output (8192 bytes), builds the module over a MondrelStream on that output
// (create_module) and hands it its header (put_header). write passes one line to the module and refuses
// lines beyond the header's height without calling it. end frees the module, which completes the code
// stream, closes the stream and finishes the output like every push writer.
#pragma once

#include <cstdint>

#include "core/RstPushWrite.h"
#include "tarvel/CmodModule.h"
#include "tarvel/MondrelStream.h"

class RstPushWriteTarvel : public RstPushWrite {
public:
    RstPushWriteTarvel(OutputStorage* output, const RstHeader& header, int bit_reverse);
    ~RstPushWriteTarvel() override;

    int write(const unsigned char* line) override;
    bool end_code() override;
    bool initiate() override;

    // The stream over the writer's current output, made on first use; null after a report.
    MondrelStream* stream();
    CmodModule* module() const { return module_; }

protected:
    // A new encoder module over the stream (an error module carries a failure; null only without memory).
    virtual CmodModule* create_module(MondrelStream* stream) = 0;
    // Hands the module its header record; the module's status for it.
    virtual std::int32_t put_header(CmodModule* module) = 0;

    CmodModule* module_ = nullptr;
    MondrelStream* stream_ = nullptr;
    std::uint32_t row_bytes_;
    std::uint32_t lines_written_ = 0;
    std::uint32_t line_limit_;

private:
    // Frees the module, then closes the stream; the module's free status.
    std::int32_t release_module();
};
