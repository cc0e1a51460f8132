// Bit writer and bit reader of the CCITT coders. Bits go most significant first.
//
// RstBitsPuttableEncodeBufferT puts codes into a caller's byte window (data, capacity, length) and
// carries the bits of an unfinished byte from one line to the next as a pending byte and count. A put
// that would store a byte beyond the capacity fails; the writer then stores nothing more and ok() stays
// false.
//
// RstBitsGettableCodeBufferT reads bits from the coded bytes that an upstream stage delivers line by line
// through its code buffer. Past the end of the data it reads zeros and reports fewer bits available.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/RstEncodeBuffer.h"
#include "core/RstCodeBuffer.h"
#include "core/RstRead.h"

template <class EncodeBuffer>
class RstBitsPuttableEncodeBufferT {
public:
    // Starts over the window with the pending bits carried from the previous line.
    RstBitsPuttableEncodeBufferT(EncodeBuffer& out, std::uint8_t pending, int pending_count)
        : out_(out), acc_(pending_count > 0 ? pending >> (8 - pending_count) : 0),
          count_(pending_count > 0 ? pending_count : 0)
    {
    }
    virtual ~RstBitsPuttableEncodeBufferT() = default;

    // Puts the low n bits of code (n <= 32).
    bool put(std::uint32_t code, int n)
    {
        acc_ = (acc_ << n) | (code & (n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1)));
        count_ += n;
        if (count_ >= 32)
            return flush_words();
        return ok_;
    }
    // n zero bits.
    bool put_zeros(int n)
    {
        while (n > 24) {
            put(0, 24);
            n -= 24;
        }
        return put(0, n);
    }
    // Stores every whole byte; the rest (0 .. 7 bits) stays pending.
    bool flush_bytes()
    {
        while (count_ >= 8 && ok_) {
            count_ -= 8;
            store(static_cast<std::uint8_t>(acc_ >> count_));
        }
        acc_ &= (std::uint64_t{1} << count_) - 1;
        return ok_;
    }
    // Stores the pending bits as a last byte filled with zeros.
    bool flush_all()
    {
        flush_bytes();
        if (count_ > 0 && ok_) {
            store(static_cast<std::uint8_t>(acc_ << (8 - count_)));
            count_ = 0;
            acc_ = 0;
        }
        return ok_;
    }
    // Pending bits after flush_bytes(), left-aligned in a byte, and their count.
    std::uint8_t pending_byte() const
    {
        return count_ > 0 ? static_cast<std::uint8_t>(acc_ << (8 - count_)) : 0;
    }
    int pending_count() const { return count_ % 8; }
    // Bits not yet stored (all of them, before flush_bytes()).
    int unstored_bits() const { return count_; }
    bool ok() const { return ok_; }
    int length() const { return out_.length; }

private:
    void store(std::uint8_t b)
    {
        if (out_.length >= out_.capacity) {
            ok_ = false;
            return;
        }
        out_.data[out_.length++] = b;
    }
    bool flush_words()
    {
        if (out_.capacity - out_.length >= 4) {
            count_ -= 32;
            std::uint32_t w = static_cast<std::uint32_t>(acc_ >> count_);
            unsigned char* p = out_.data + out_.length;
            p[0] = static_cast<unsigned char>(w >> 24);
            p[1] = static_cast<unsigned char>(w >> 16);
            p[2] = static_cast<unsigned char>(w >> 8);
            p[3] = static_cast<unsigned char>(w);
            out_.length += 4;
            acc_ &= (std::uint64_t{1} << count_) - 1;
            return ok_;
        }
        return flush_bytes();
    }

    EncodeBuffer& out_;
    std::uint64_t acc_;
    int count_;
    bool ok_ = true;
};

using RstBitsPuttableEncodeBuffer = RstBitsPuttableEncodeBufferT<RstEncodeBuffer>;

// The reading operations over a 64-bit accumulator whose unread bits are left-aligned; Reader supplies
// refill(), which adds bytes from the right.
template <class Reader>
class RstBitWindowT {
public:
    // Makes up to n (<= 56) bits ready; returns how many are.
    int available(int n)
    {
        if (count_ < n)
            static_cast<Reader*>(this)->refill();
        return count_ < n ? static_cast<int>(count_) : n;
    }
    // The next n (1 .. 56) bits; zeros past the end of the data.
    std::uint64_t peek64(int n) const { return acc_ >> (64 - n); }
    std::uint32_t peek(int n) const { return static_cast<std::uint32_t>(acc_ >> (64 - n)); }
    void consume(int n)
    {
        acc_ <<= n;
        count_ -= n;
    }
    int get_bit()
    {
        if (count_ == 0) {
            static_cast<Reader*>(this)->refill();
            if (count_ == 0)
                return -1;
        }
        int b = static_cast<int>(acc_ >> 63);
        consume(1);
        return b;
    }

protected:
    std::uint64_t acc_ = 0;
    // 64 bits wide so that stores of decoded int32 runs cannot alias it.
    std::int64_t count_ = 0;
};

template <class CodeBuffer>
class RstBitsGettableCodeBufferT : public RstBitWindowT<RstBitsGettableCodeBufferT<CodeBuffer>> {
    using Window = RstBitWindowT<RstBitsGettableCodeBufferT<CodeBuffer>>;
    friend Window;
    using Window::acc_;
    using Window::count_;

public:
    explicit RstBitsGettableCodeBufferT(RstRead* input) : code_(input) {}
    virtual ~RstBitsGettableCodeBufferT() = default;

    bool ok() const { return code_.valid(); }
    // Drops the unread bits of the byte partly read.
    void align_to_byte()
    {
        const int drop = static_cast<int>(count_ & 7);
        acc_ <<= drop;
        count_ -= drop;
    }
    // True when no bit is left.
    bool at_end()
    {
        if (count_ == 0)
            refill();
        return count_ == 0;
    }
    // Empties the accumulator and the code buffer.
    void clear()
    {
        acc_ = 0;
        count_ = 0;
        code_.clear();
    }

    // The reader's state taken into local variables, for a decoding loop that keeps it in registers:
    // the same reading operations, refilled straight from the code buffer's block. sync() hands the
    // state back to the reader (before anything else reads through it, and at the end); reload() takes
    // it again afterwards.
    class Local : public RstBitWindowT<Local> {
        friend RstBitWindowT<Local>;
        using RstBitWindowT<Local>::acc_;
        using RstBitWindowT<Local>::count_;

    public:
        explicit Local(RstBitsGettableCodeBufferT& owner) : owner_(owner) { reload(); }
        Local(const Local&) = delete;
        Local& operator=(const Local&) = delete;

        void sync()
        {
            owner_.acc_ = acc_;
            owner_.count_ = count_;
            owner_.code_.position = static_cast<std::int32_t>(p_ - owner_.code_.data);
        }
        void reload()
        {
            acc_ = owner_.acc_;
            count_ = owner_.count_;
            p_ = owner_.code_.data + owner_.code_.position;
            end_ = owner_.code_.data + owner_.code_.size;
        }
        RstBitsGettableCodeBufferT& owner() { return owner_; }

    private:
        void refill()
        {
            if (end_ - p_ >= 8 && count_ <= 56) [[likely]] {
                std::uint64_t w;
                std::memcpy(&w, p_, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                w = __builtin_bswap64(w);
#endif
                acc_ |= w >> count_;
                const std::int64_t bytes = (63 - count_) >> 3;
                p_ += bytes;
                count_ += bytes * 8;
                return;
            }
            sync();
            owner_.refill_out_of_line();
            reload();
        }

        RstBitsGettableCodeBufferT& owner_;
        const unsigned char* p_;
        const unsigned char* end_;
    };

private:
    [[gnu::noinline]] void refill_out_of_line() { refill(); }
    void refill()
    {
        for (;;) {
            std::int32_t left = code_.size - code_.position;
            if (left >= 8 && count_ <= 56) {
                const unsigned char* p = code_.data + code_.position;
                std::uint64_t w = 0;
                for (int i = 0; i < 8; ++i)
                    w = (w << 8) | p[i];
                acc_ |= w >> count_;
                const int bytes = static_cast<int>((63 - count_) >> 3);
                code_.position += bytes;
                count_ += bytes * 8;
                return;
            }
            while (count_ <= 56 && code_.position < code_.size) {
                acc_ |= std::uint64_t{code_.data[code_.position++]} << (56 - count_);
                count_ += 8;
            }
            if (count_ > 56 || !code_.refill())
                return;
        }
    }

    CodeBuffer code_;
};

using RstBitsGettableCodeBuffer = RstBitsGettableCodeBufferT<RstCodeBuffer>;
