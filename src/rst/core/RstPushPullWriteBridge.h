// RstPushPullWriteBridge drives a push writer from a pull chain: each write step pushes input lines into
// the writer until the writer's storage moves, and returns the bytes that appeared. From its successful
// initiation on the bridge owns the push writer and ends it when the bridge is ended (reporting the
// writer's own failures at its end); until then, and after a failed create, the writer stays with the
// caller.
#pragma once

#include "core/OutputStorage.h"
#include "core/RstPtr.h"
#include "core/RstPushWrite.h"
#include "core/RstRead.h"

class RstPushPullWriteBridge : public RstWrite {
public:
    // -2 "RstPushPullWriteBridge::create()" for a null input, writer or storage, or an input whose row size
    // is not usable; storage must be the storage the writer writes to.
    static RstPushPullWriteBridge* create(RstRead* input, RstPushWrite* writer, OutputStorage* storage);

    // The push writer's header.
    void header(RstHeader& out) override;
    // The line buffer; -1 "RstPushPullWriteBridge::initiate()" and false (leaving the writer with the
    // caller) when it cannot be allocated.
    bool initiate() override;
    // Pushes lines until the storage moves: the bytes the writer emitted in this step. 0 when the input is
    // exhausted without further output, or when the writer refused a line (status then -11).
    int write() override;
    using RstRoot::end;
    // Ends the push writer first (which writes what it still holds), then the chain.
    void end(RstRoot* by) override;
    ~RstPushPullWriteBridge() override;

    RstPushWrite* writer() const { return writer_; }

private:
    RstPushPullWriteBridge(RstRead* input, RstPushWrite* writer, OutputStorage* storage)
        : RstWrite(input), row_bytes_(input->row_bytes()), writer_(writer), storage_(storage)
    {
    }
    void end_writer();

    int row_bytes_;
    RstArrayPtr<unsigned char> line_;
    RstPushWrite* writer_;
    OutputStorage* storage_;
    bool owns_writer_ = false;
};
