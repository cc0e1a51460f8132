// The byte stream through which modules read and write the pipeline's storages.
//
// A stream is made over an input or an output storage by the two factories and released by its own
// `close`, which does not close or delete the storage. Every operation except close, set_byte_order and
// is_little_endian is called with the `context` word (the storage), not the record. A new stream reads and
// writes 16- and 32-bit values big-endian until set_byte_order selects little-endian. Operations never
// report to the status object: they answer -1, 0 or a short count. The operations of the other direction
// answer as the table of each factory says (reads of an output stream give -1 or 0, and so on).
#pragma once

#include <cstdint>

class InputStorage;
class OutputStorage;

struct MondrelStream {
    void* context; // the InputStorage or OutputStorage
    // Reads size x count bytes; whole items read.
    std::int32_t (*read)(std::uint8_t* buf, std::int32_t size, std::int32_t count, void* context);
    // Writes size x count bytes; count when all were written, else 0.
    std::int32_t (*write)(const std::uint8_t* buf, std::int32_t size, std::int32_t count, void* context);
    // The next byte 0..255, or -1.
    std::int32_t (*getc)(void* context);
    // The byte written (0..255), or -1.
    std::int32_t (*putc)(std::int32_t byte, void* context);
    // A 16-bit value in the stream's byte order, or -1 when two bytes could not be read.
    std::int32_t (*get16)(void* context);
    // Writes the low 16 bits; the value, or -1 on a short write.
    std::int32_t (*put16)(std::int32_t value, void* context);
    std::int32_t (*get32)(void* context);
    std::int32_t (*put32)(std::int32_t value, void* context);
    // whence 0 from the start, 1 from the current position, 2 from the end; 0 when the storage moved the
    // full offset, else -1 (also for any other whence).
    std::int32_t (*seek)(void* context, std::int32_t offset, std::int32_t whence);
    std::int32_t (*tell)(void* context);
    // Deletes the record; 1.
    std::int32_t (*close)(MondrelStream* stream);
    // flag 0 big-endian, any other value little-endian; the previous setting (1 little, 0 big).
    std::int32_t (*set_byte_order)(MondrelStream* stream, std::int32_t flag);
    std::int32_t (*reserved13)();
    std::int32_t (*is_little_endian)(MondrelStream* stream);
    std::int32_t (*reserved15)();
    std::int32_t (*flush)();
    std::int32_t (*reserved17)();
};

// A stream over the storage (not owned); null for a null storage, and null after reporting -1 with
// "rstCreateStreamByMondrelInputStorage()" when out of memory.
MondrelStream* rstCreateStreamByMondrelInputStorage(InputStorage* storage);
// The same over an output storage ("rstCreateStreamByMondrelOutputStorage()").
MondrelStream* rstCreateStreamByMondrelOutputStorage(OutputStorage* storage);
