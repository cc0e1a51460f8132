// Escape blocks run through the transport against the simulated scanner.
#pragma once

#include "DaiEscape.h"
#include "transport_fixture.h"

#include <cstring>

class EscapeTest : public TransportTest {
protected:
    // A request of N + 28 bytes for `command` whose record is `record` (zero-filled to N).
    static Bytes sized_block(DWORD command, DWORD n, const void* record = nullptr, std::size_t record_size = 0)
    {
        Bytes out(std::size_t{n} + kDaiEscapeOverhead, 0);
        DaiEscapeHeader header{};
        header.command = command;
        header.dwDirection = command < kDaiCommandCount ? DaiCommandDirection[command] : 0;
        header.dwDataSize = n;
        std::memcpy(out.data(), &header, sizeof header);
        if (record) std::memcpy(out.data() + kDaiRecordOffset, record, record_size);
        return out;
    }
    template <class Record>
    static Bytes block(DWORD command, const Record& record)
    {
        return sized_block(command, sizeof record, &record, sizeof record);
    }

    // Runs `request` with a reply of the same size (pre-filled with `fill`).
    HRESULT escape(const Bytes& request, BYTE fill = 0)
    {
        answer.assign(request.size(), fill);
        length = 0xDEADBEEF;
        return transport->deviceCommandGo(request.data(), static_cast<DWORD>(request.size()), answer.data(),
                                          static_cast<DWORD>(answer.size()), &length);
    }

    DaiEscapeHeader header() const
    {
        DaiEscapeHeader out;
        std::memcpy(&out, answer.data(), sizeof out);
        return out;
    }
    template <class Record>
    Record record() const
    {
        Record out;
        std::memcpy(&out, answer.data() + kDaiRecordOffset, sizeof out);
        return out;
    }

    Bytes answer;
    DWORD length = 0;
};
