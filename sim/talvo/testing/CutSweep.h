#pragma once
// Test support for the cut sweeps of a firmware installation: every phase is
// cut by a power loss and, separately, by a pulled cable. A sweep lists its
// phases in a table; its rows are each phase with each kind of cut. A build
// that defines TALVO_CUT_SWEEP_WHOLE runs every row; the others run only the
// row each phase marks for them (`Sanitizer`). `HoldsEveryPhase` checks a
// table against the boot-loader commands of a whole run.
#include "platform/usb/Faults.h"
#include "sim/talvo/VendorCodes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sim::cutsweep {

enum class Kind { Power, Cable };
// The row of a phase that a build without the whole table runs.
enum class Sanitizer { None, Power, Cable };

template <class Phase>
struct Row {
    Phase phase;
    Kind kind;
};

// The rows of a table of phases (each with a `sanitizer` mark).
template <class Phase, std::size_t N>
std::vector<Row<Phase>> Rows(const Phase (&phases)[N])
{
    std::vector<Row<Phase>> rows;
    for (const Phase& phase : phases)
        for (const Kind kind : {Kind::Power, Kind::Cable}) {
#ifndef TALVO_CUT_SWEEP_WHOLE
            if (phase.sanitizer != (kind == Kind::Power ? Sanitizer::Power : Sanitizer::Cable))
                continue;
#endif
            rows.push_back({phase, kind});
        }
    return rows;
}

// A row's test name: the kind of cut, then the phase's name.
template <class Phase>
std::string RowName(const ::testing::TestParamInfo<Row<Phase>>& info)
{
    return std::string(info.param.kind == Kind::Power ? "Power" : "Cable") + info.param.phase.name;
}

// A boot-loader command as a table of phases names it: its code and bank.
struct Command {
    uint8_t code;
    int bank;
};

// The boot-loader commands among the captured transfers, in their order:
// those to `device` (to any device without one); `bankOf` reads the bank a
// command names from its bytes.
template <class BankOf>
std::vector<Command> BootCommands(const std::vector<platform::usb::CapturedTransfer>& captured, BankOf bankOf,
                                  std::optional<platform::usb::DeviceId> device = std::nullopt)
{
    std::vector<Command> commands;
    for (const platform::usb::CapturedTransfer& t : captured) {
        if ((device && t.device != *device) || t.setup.bmRequestType != vendor::kOutRequestType ||
            t.setup.wIndex != vendor::kBootCommand || t.data.size() < 2)
            continue;
        commands.push_back({t.data[0], int(bankOf(std::span<const uint8_t>(t.data)))});
    }
    return commands;
}

// Whether the table (phases with `command`, `bank` and `occurrence`) holds
// every phase of a whole run's commands: each erase and each write that
// starts the second bank of a pair or a lone bank (the information copy,
// the mark; the first bank of a pair is covered by the pair's erase), with
// its occurrence among the commands of its code and bank. Only the codes in
// `cut` are phases; a write starts a bank when the command before it had
// another code or bank. Failure lists the missing phases as code, bank and
// occurrence ("w129 #1").
template <class Phase, std::size_t N>
::testing::AssertionResult HoldsEveryPhase(const Phase (&phases)[N], const std::vector<Command>& commands,
                                           std::initializer_list<uint8_t> cut)
{
    std::map<std::pair<uint8_t, int>, int> seen; // per code and bank: how many so far
    std::vector<std::string> missing;
    const Command* last = nullptr;
    for (const Command& c : commands) {
        const bool starts = !last || c.code != last->code || c.bank != last->bank;
        last = &c;
        bool isCut = false;
        for (const uint8_t code : cut)
            isCut |= c.code == code;
        if (!isCut)
            continue;
        const int occurrence = ++seen[{c.code, c.bank}];
        if (!starts || (c.code != vendor::kCmdErase && c.bank % 2 == 0))
            continue;
        bool found = false;
        for (const Phase& phase : phases)
            found |= phase.command == c.code && phase.bank == c.bank && phase.occurrence == occurrence;
        if (!found)
            missing.push_back(std::string(1, char(c.code)) + std::to_string(c.bank) + " #" + std::to_string(occurrence));
    }
    if (seen.empty())
        return ::testing::AssertionFailure() << "the run sent none of the table's commands";
    if (missing.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "phases missing from the table: " << ::testing::PrintToString(missing);
}

} // namespace sim::cutsweep
