// Byte sources of the raster library.
//
// Positions, sizes and counts are 32-bit signed byte counts from position 0; byte values pass as int in
// 0..255 and -1 stands for no byte. Storages report nothing to the status object: every operation
// answers through its result and the calling stage decides what a short result means.
#pragma once

#include <string>

class InputStream {
public:
    virtual ~InputStream() = default;
    // True when nothing is attached any more (after close, or never opened).
    virtual bool closed() = 0;
    virtual void close() {}
    // The next byte, or -1 when none is left or the source failed.
    virtual int get() = 0;
    // Copies up to n bytes; fewer only at the end of the data or on a failure.
    virtual int read(unsigned char* buf, int n) = 0;
    // Passes over up to n bytes; returns how many.
    virtual int skip(int n) = 0;
};

// Mix-in of sources that can step back by one byte.
class Ungettable {
public:
    virtual ~Ungettable() = default;
    // True when the position stepped back by one byte.
    virtual bool unget() = 0;
};

class MovableInputStream : public InputStream, public Ungettable {
public:
    int skip(int n) override { return move(n); }
    virtual int tell() = 0;
    // Moves the position by delta; returns the distance actually moved.
    virtual int move(int delta) = 0;
    // Bytes in the storage; 0 where the storage cannot tell.
    virtual int size() = 0;
    virtual bool rewind() = 0;
    virtual bool to_end() = 0;
    // Absolute positioning; returns the new position.
    virtual int seek(int pos)
    {
        if (rewind())
            return move(pos);
        return tell();
    }
    // Positioning relative to the end; returns the new position minus size().
    virtual int seek_end(int delta)
    {
        if (to_end())
            return move(delta);
        return tell() - size();
    }
    bool unget() override { return move(-1) == -1; }
};

// The input type of every reader.
class InputStorage : public MovableInputStream {
public:
    // True when the storage is empty or the position stands at its end.
    virtual bool eof()
    {
        int n = size();
        return n == 0 || tell() == n;
    }
};

// Mix-in of storages that carry a name (the file storages' path).
class Namable {
public:
    virtual ~Namable() = default;
    virtual std::string name() const = 0;
};
