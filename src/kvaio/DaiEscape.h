// The escape block's 24-byte header, the same in the request and the reply. The transport writes
// dwSense, dwCL and dwIITStatus of the reply.
#pragma once

#include "platform/wintypes.h"

#include <cstddef>

struct DaiEscapeHeader {
    DWORD command;
    DWORD dwDirection;
    DWORD dwSense;     // SenseKey << 24 | AdditionalSenseCode << 16 | qualifier << 8
    DWORD dwCL;        // ErrorChainCode << 16 | ErrorLinkCode
    DWORD dwIITStatus; // 0 to 8
    DWORD dwDataSize;
};
static_assert(sizeof(DaiEscapeHeader) == 24);
static_assert(offsetof(DaiEscapeHeader, dwSense) == 8);
static_assert(offsetof(DaiEscapeHeader, dwDataSize) == 20);
