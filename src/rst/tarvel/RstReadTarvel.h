// Pipeline readers whose lines come from a Tarvel module.
//
// RstReadTarvel delivers the lines of its module (owned, freed by the destructor). Its embedded
// RstInstanceTarvel is a module face of the reader's own upstream stage, so a module built over it pulls
// lines from that stage. A creator builds the reader, then the module over `instance()`, and hands the
// module over with set_module.
//
// RstReadRasterTarvel decodes a file: its module, made by the subclass's create_module, reads a
// MondrelStream over a window of the input storage from the position it had at construction to its end.
// A module failure after the start does not shorten the image: the failing line and every later line are
// reported and delivered as zero bytes, up to the header's height. Damaged data (a format error -3) are
// warning 4, a line that is not the file's; any other failure is reported as the error it is (out of memory
// -1, an input failure -11, ...), never as a warning or success.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "core/NestedStorage.h"
#include "core/RstRead.h"
#include "core/RstStatus.h"
#include "tarvel/CmodModule.h"
#include "tarvel/MondrelStream.h"
#include "tarvel/RstHeaderTarvel.h"

class RstReadTarvel;

// The module face of a reader's upstream stage: header gives the upstream's description, line reads one
// upstream line (1 when one came, else 0), free only resets the reader's header flag and line counter.
struct RstInstanceTarvel : CmodModule {
    RstReadTarvel* reader;
};

class RstReadTarvel : public RstRead {
public:
    // Over an upstream stage, linked as the first input.
    explicit RstReadTarvel(RstRead* upstream);
    RstReadTarvel();
    ~RstReadTarvel() override;

    void header(RstHeader& out) override;
    int read(unsigned char* line) override;
    // Reports -5 "RstReadTarvel::reset()": a reader over a module cannot rewind.
    void reset() override;
    int row_bytes() override;

    // The upstream face to build a module over.
    CmodModule* instance() { return &instance_; }
    // Takes ownership of the module (freeing any previous one).
    void set_module(CmodModule* module);
    CmodModule* module() const { return module_; }

protected:
    // Asks the module for its header once.
    void fetch_header();
    void free_module();

    RstInstanceTarvel instance_{};
    CmodModule* module_ = nullptr;
    bool header_fetched_ = false;
    // What the module's header callback gave.
    std::int32_t header_status_ = CMOD_OK;
    std::uint32_t lines_read_ = 0;
    RstHeaderTarvel header_;

private:
    static std::int32_t instance_header(CmodModule* m, void* out);
    static std::int32_t instance_line(CmodModule* m, std::uint8_t* line);
    static std::int32_t instance_free(CmodModule* m);

    // The upstream's description handed to the module (its colormap planes stay valid while the reader
    // lives).
    RstHeaderTarvel upstream_header_;
};

// A reader over an upstream stage whose module a Creator (a functor called with the reader's module face
// of that stage and the argument record) builds from an Arg record that the reader owns. The module is
// built at initiate and built again at every reset; a module that fails is reported by the first read.
template <class Creator, class Arg>
class RstReadTarvelCreator : public RstReadTarvel {
public:
    // The reader over upstream with the record moved in; null after a report (-2
    // "RstReadTarvelCreator::create()" for a null upstream).
    static RstReadTarvelCreator* create(RstRead* upstream, Creator creator, Arg&& arguments)
    {
        RstCreateGuard guard(upstream);
        if (!upstream) {
            rst_report(RST_INVALID_ARGUMENT, "RstReadTarvelCreator::create()");
            return nullptr;
        }
        return rst_create_end(new (std::nothrow) RstReadTarvelCreator(upstream, creator, std::move(arguments)),
                              guard);
    }

    bool initiate() override
    {
        set_module(creator_(instance(), arguments_));
        if (!module_)
            rst_report(RST_NO_MEMORY, "RstReadTarvelCreator::initiate()");
        return module_ != nullptr;
    }
    void reset() override
    {
        free_module();
        if (auto* up = static_cast<RstRead*>(input()))
            up->reset();
        set_module(creator_(instance(), arguments_));
    }
    const Arg& arguments() const { return arguments_; }

private:
    RstReadTarvelCreator(RstRead* upstream, Creator creator, Arg&& arguments)
        : RstReadTarvel(upstream), creator_(creator), arguments_(std::move(arguments))
    {
    }

    Creator creator_;
    Arg arguments_;
};

class RstReadRasterTarvel : public RstReadTarvel {
public:
    // Over the caller's storage, positioned at the start of the coded data (not owned).
    explicit RstReadRasterTarvel(InputStorage* input);
    ~RstReadRasterTarvel() override;

    void header(RstHeader& out) override;
    bool initiate() override { return init(); }
    int read(unsigned char* line) override;
    int skip(unsigned n) override;
    void reset() override { init(); }

    // The stream over the window, made on first use; null after a report when out of memory.
    MondrelStream* stream();
    // Rewinds the stream and replaces the module; false after a report.
    bool init();

protected:
    // A new decoder module over the stream (an error module carries a failure; null only without memory).
    virtual CmodModule* create_module(MondrelStream* stream) = 0;
    // One line as read delivers it, where `step` (called only while the module is sound) takes the
    // module's next line and returns its result.
    template <class Step>
    int read_by(unsigned char* line, Step step);

    MondrelStream* stream_ = nullptr;
    std::int32_t lines_remaining_ = 0;
    std::int32_t last_result_ = 1;
    NestedInputStorage bounded_;
};

template <class Step>
int RstReadRasterTarvel::read_by(unsigned char* line, Step step)
{
    if (lines_remaining_ <= 0)
        return 0;
    --lines_remaining_;
    if (last_result_ > 0 && module_) {
        const std::int32_t r = step();
        last_result_ = r;
        if (r > 0) {
            if (r != CMOD_OK)
                rst_report(r, "RstReadTarvel::read()");
            return row_bytes();
        }
    }
    // The module failed now or earlier: the line is delivered blank, never as the caller's buffer held it.
    const int bytes = row_bytes();
    if (bytes > 0)
        std::memset(line, 0, static_cast<std::size_t>(bytes));
    rst_report(last_result_ == CMOD_FORMAT_ERROR ? int(RST_WARN_RESYNC) : int(last_result_), "RstReadTarvel::read()");
    return bytes;
}
