// JBIG streams in the raster library: private headers describing a T.85 or T.43 stream in a storage,
// the readers that decode one into raster lines, and the push writers that encode raster lines into one.
//
// A private header opens the stream (parsed up to the coded data) and owns its reader module until a
// reader is made from it. Readers deliver exactly the header's height: when the stream fails, the failing
// line and every later one are reported as warnings (a format error as warning 4) and delivered as zeros.
#pragma once

#include <cstdint>

#include "codec/RstJBIGOption.h"
#include "core/InputStorage.h"
#include "core/RstHeader.h"
#include "core/RstRead.h"
#include "tarvel/CmodModule.h"
#include "tarvel/RstHeaderTarvel.h"
#include "tarvel/RstPushWriteTarvel.h"

class RstJBIGHeader : public RstPrivateHeader {
public:
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t status = 1; // 1 usable, else the status that made it unusable
    RstHeader header;
    int stream_start = 0; // storage position of the stream's first byte
};

class RstJBIGT85Header : public RstJBIGHeader, public RstJBIGTypes {};
class RstJBIGT43Header : public RstJBIGHeader, public RstJBIGT43Types, public RstJBIGTypes {};

class RstReadJBIGT85Header : public RstJBIGT85Header {
public:
    explicit RstReadJBIGT85Header(InputStorage* storage);
    ~RstReadJBIGT85Header() override;
    // Hands the module over (the header no longer owns it).
    CmodModule* take_module();

private:
    CmodModule* module_ = nullptr;
};

class RstReadJBIGT43Header : public RstJBIGT43Header {
public:
    explicit RstReadJBIGT43Header(InputStorage* storage);
    ~RstReadJBIGT43Header() override;
    CmodModule* take_module();
    std::int32_t extra = 0;

private:
    CmodModule* module_ = nullptr;
};

class RstReadJBIG : public RstRead {
public:
    void header(RstHeader& out) override { out = header_; }
    ~RstReadJBIG() override;
    int read(unsigned char* line) override;
    int row_bytes() override { return row_bytes_; }

protected:
    RstReadJBIG(InputStorage* storage, const RstHeader& header, CmodModule* module, int start);
    // Frees the module, rewinds to the stream's start and opens it again (null when that fails).
    void reopen(CmodModule* (*open)(InputStorage*), const char* message);
    void free_module();

    std::int32_t row_bytes_;
    InputStorage* storage_;
    RstHeader header_;
    CmodModule* module_;
    int start_;
    std::int32_t lines_left_;
    std::int32_t last_ = 1;
};

class RstReadJBIGT85 : public RstReadJBIG {
public:
    static RstRead* create(InputStorage* storage, RstReadJBIGT85Header* header = nullptr);
    static RstReadJBIGT85Header* private_header(InputStorage* storage);
    void reset() override;

private:
    using RstReadJBIG::RstReadJBIG;
};

class RstReadJBIGT43 : public RstReadJBIG {
public:
    static RstRead* create(InputStorage* storage, RstReadJBIGT43Header* header = nullptr);
    static RstReadJBIGT43Header* private_header(InputStorage* storage);
    void reset() override;

private:
    using RstReadJBIG::RstReadJBIG;
};

// Makes T.85 readers from a private header it holds (for RstReadProcessBridge<RstReadJBIGT85>).
class RstReadJBIGT85Creator {
public:
    explicit RstReadJBIGT85Creator(RstReadJBIGT85Header* header) : header_(header) {}
    RstRead* operator()(InputStorage* storage) const { return create(storage); }
    RstRead* create(InputStorage* storage) const { return RstReadJBIGT85::create(storage, header_); }

private:
    RstReadJBIGT85Header* header_;
};

class RstPushWriteT85 : public RstPushWriteTarvel {
public:
    static RstPushWrite* create(OutputStorage* output, const RstHeader& header,
                                const RstEncodeJBIGT85Option* option = nullptr, int flag = 0);
    RstPushWriteT85(OutputStorage* output, const RstHeader& header, const RstEncodeJBIGT85Option& option, int flag);

protected:
    CmodModule* create_module(MondrelStream* stream) override;
    std::int32_t put_header(CmodModule* module) override;

private:
    RstEncodeJBIGT85Option option_;
    RstWriteTarvelHeader tarvel_header_;
};

class RstPushWriteT43 : public RstPushWriteTarvel {
public:
    static RstPushWrite* create(OutputStorage* output, const RstHeader& header,
                                const RstEncodeJBIGT43Option* option = nullptr, int flag = 0);
    RstPushWriteT43(OutputStorage* output, const RstHeader& header, const RstEncodeJBIGT43Option& option, int flag);

protected:
    CmodModule* create_module(MondrelStream* stream) override;
    std::int32_t put_header(CmodModule* module) override;

private:
    RstEncodeJBIGT43Option option_;
    RstWriteTarvelHeader tarvel_header_;
};
