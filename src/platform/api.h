// Marks a class of the platform layers that code in other modules uses: its members, type
// information and virtual table are exported from libscanplatform.so even though the callers are
// built with hidden visibility.
#pragma once

#define SCAN_PLATFORM_API __attribute__((visibility("default")))
