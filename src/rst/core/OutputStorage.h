// Byte sinks of the raster library. Same conventions as InputStorage: 32-bit positions, results instead
// of reports.
#pragma once

class InputStorage;

class OutputStream {
public:
    virtual ~OutputStream() = default;
    virtual bool closed() = 0;
    virtual void close() {}
    // Writes the low 8 bits; the byte (0..255), or -1 when it was not written.
    virtual int put(int byte) = 0;
    // Writes up to n bytes; returns how many were accepted.
    virtual int write(const unsigned char* buf, int n) = 0;
    // Advances by up to n bytes; returns how far. Bytes passed beyond the end read back as zeros;
    // existing bytes keep their values.
    virtual int skip(int n) = 0;
};

// Mix-in of sinks that can take back the last byte.
class Unputtable {
public:
    virtual ~Unputtable() = default;
    // True when the position stepped back by one byte.
    virtual bool unput() = 0;
};

// The output type of every writer.
class OutputStorage : public OutputStream, public Unputtable {
public:
    virtual int tell() = 0;
    // The end of the data written so far.
    virtual int size() = 0;
    virtual bool rewind() = 0;
    virtual bool to_end() = 0;
    // Relative move clamped to 0..size(); the distance moved.
    virtual int move(int delta) = 0;
    // Absolute positioning, never past size(); returns the new position.
    virtual int seek(int pos)
    {
        rewind();
        return move(pos);
    }
    // Positioning relative to the end, never past it; returns the distance moved from the end.
    virtual int seek_end(int delta)
    {
        to_end();
        return move(delta);
    }
    // A new input storage over the bytes of this sink; the caller owns it.
    virtual InputStorage* create_input_storage() = 0;
    bool unput() override { return move(-1) == -1; }
};
