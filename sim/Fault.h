// Faults the simulated scanner injects into its answers.
//
// A fault applies to the commands with its code (0: any command), from the `from`-th such command
// (1-based) for `count` commands (0: all later ones). When several faults match a command, the
// first in order acts; each counts the commands it matches.
//
// Text form (the value of a "fault =" line in the simulator configuration):
//     <command> [from=N] [count=N] <action> [action arguments]
// with <command> a code (0x49), a name (LOCK INQUIRY ONLINE MODE_SENSE MODE_SELECT SET_WINDOW
// GET_WINDOW RESCAN SCAN READ UNLOCK SCAN_READY CANCEL GET_INFO) or "*", and one action:
//     busy[=8|9]                        status busy
//     conflict                          status reservation conflict
//     check key=K asc=A ascq=Q [chain=C] [link=L] [length=N]
//                                       CHECK CONDITION with that sense; length announces (and
//                                       sends) N sense bytes instead of 32
//     status=S [length=N]               any other status byte, no data; length announces N bytes
//     short=N                           announce the data but send N bytes fewer
//     over=N                            announce and send N bytes more than the answer has
//     empty=N                           N zero-length packets before the status header
//     empty_data=N                      N zero-length packets between status header and data
//     empty_forever                     zero-length packets for ever instead of an answer
//     silent                            no answer at all (the host's read times out)
//     write_error=E                     the command's first write fails with Win32 error E
//     read_error=E                      the first read of the answer fails with Win32 error E
//     client=V / echo=V                 client id or code echo of the status header
//     flags=V                           flags byte of the status header; alone, or beside another
//                                       action (for example a CHECK CONDITION at the end of a page)
//     extra=N                           N stale bytes after the answer, as a transfer of their own
// Numbers are decimal or 0x-hex.
#pragma once

#include "platform/api.h"
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

struct SCAN_PLATFORM_API Fault {
    enum class Action {
        Busy,
        Conflict,
        Check,
        Status,
        Short,
        Over,
        Empty,
        EmptyData,
        EmptyForever,
        Silent,
        WriteError,
        ReadError,
        ClientId,
        Echo,
        Flags,
        Extra,
    };

    std::uint8_t code = 0; // 0: any command
    std::uint32_t from = 1;
    std::uint32_t count = 1; // 0: for ever
    Action action = Action::Busy;
    std::uint32_t value = 0; // status, byte count, error code or header byte, as the action needs
    // CHECK CONDITION sense
    std::uint8_t key = 0, asc = 0, ascq = 0;
    std::uint16_t chain = 0, link = 0;
    std::uint32_t sense_length = 32; // length=N: sense bytes of check, announced length of status
    bool length_given = false;
    bool set_flags = false; // flags=V given: the status header carries `flags`
    std::uint8_t flags = 0;

    std::uint32_t seen = 0; // matching commands so far

    // Parses the text form; empty on a syntax error.
    static std::optional<Fault> parse(const std::string& text);
};

// A number of the configuration text: decimal, 0x-hex or 0-octal, the whole text and nothing else.
// False (out unchanged) for anything else; values above 32 bits are cut to their low 32 bits.
bool parse_number(const std::string& text, std::uint32_t& out);

} // namespace sim
