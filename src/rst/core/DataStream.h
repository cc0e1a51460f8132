// Byte-order readers and writers: 16- and 32-bit values in a chosen byte order over a storage.
//
// A byte-order code of 1 means the data are little-endian; every other value (the library passes 0) means
// big-endian. Values are assembled from and split into bytes explicitly, so the result does not depend on the
// host's byte order. One value per call; nothing is buffered. Plain read / write / positioning pass through
// unchanged.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/StreamDecorator.h"

class EndianConversion {
public:
    explicit EndianConversion(int code) : little_(code == 1) {}
    // 1 for little-endian data, 0 for big-endian.
    int byte_order() const { return little_ ? 1 : 0; }
    // Chooses the order (1 little-endian, anything else big-endian); returns the previous byte_order().
    int set_byte_order(int code)
    {
        int old = byte_order();
        little_ = code == 1;
        return old;
    }

protected:
    uint16_t decode16(const unsigned char* b) const
    {
        return little_ ? static_cast<uint16_t>(b[0] | b[1] << 8) : static_cast<uint16_t>(b[0] << 8 | b[1]);
    }
    uint32_t decode32(const unsigned char* b) const
    {
        uint32_t b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3];
        return little_ ? (b0 | b1 << 8 | b2 << 16 | b3 << 24) : (b0 << 24 | b1 << 16 | b2 << 8 | b3);
    }
    void encode16(uint16_t v, unsigned char* b) const
    {
        b[little_ ? 0 : 1] = static_cast<unsigned char>(v);
        b[little_ ? 1 : 0] = static_cast<unsigned char>(v >> 8);
    }
    void encode32(uint32_t v, unsigned char* b) const
    {
        for (int i = 0; i < 4; ++i)
            b[little_ ? i : 3 - i] = static_cast<unsigned char>(v >> (8 * i));
    }

private:
    bool little_;
};

// T is InputStorage (DataInput) or InputStream (DataInputStream).
template <class T>
class BasicDataInput : public StreamDecorator<T>, public EndianConversion {
public:
    BasicDataInput(T* input, int byte_order) : StreamDecorator<T>(input), EndianConversion(byte_order) {}

    using StreamDecorator<T>::read;

    // Reads 2 bytes and stores their value as a host-order 16-bit value at dest; true when both came.
    // On a short read the missing bytes are taken from what dest held.
    bool read16(void* dest)
    {
        unsigned char b[2];
        std::memcpy(b, dest, 2);
        bool all = this->read(b, 2) == 2;
        uint16_t v = decode16(b);
        std::memcpy(dest, &v, 2);
        return all;
    }
    // The same with 4 bytes.
    bool read32(void* dest)
    {
        unsigned char b[4];
        std::memcpy(b, dest, 4);
        bool all = this->read(b, 4) == 4;
        uint32_t v = decode32(b);
        std::memcpy(dest, &v, 4);
        return all;
    }
    // Single-value reads: convert like read16 / read32 and do not report a short read (the caller checks the
    // position or the value).
    void read(uint16_t& value) { read16(&value); }
    void read(int16_t& value) { read16(&value); }
    void read(uint32_t& value) { read32(&value); }
    void read(int32_t& value) { read32(&value); }
};

class DataInput : public BasicDataInput<InputStorage> {
public:
    DataInput(InputStorage* storage, int byte_order) : BasicDataInput<InputStorage>(storage, byte_order) {}
};

class DataInputStream : public BasicDataInput<InputStream> {
public:
    DataInputStream(InputStream* stream, int byte_order) : BasicDataInput<InputStream>(stream, byte_order) {}
};

class DataOutput : public StreamDecorator<OutputStorage>, public EndianConversion {
public:
    DataOutput(OutputStorage* storage, int byte_order)
        : StreamDecorator<OutputStorage>(storage), EndianConversion(byte_order)
    {
    }
    // Writes the low 16 bits of value; true when both bytes were taken.
    bool write16(int value)
    {
        unsigned char b[2];
        encode16(static_cast<uint16_t>(value), b);
        return write(b, 2) == 2;
    }
    // Writes value as 32 bits; true when all four bytes were taken.
    bool write32(int value)
    {
        unsigned char b[4];
        encode32(static_cast<uint32_t>(value), b);
        return write(b, 4) == 4;
    }
};
