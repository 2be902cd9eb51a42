#pragma once
// Test support for the cut sweeps of a firmware installation: every phase is
// cut by a power loss and, separately, by a pulled cable. A sweep lists its
// phases in a table; its rows are each phase with each kind of cut. A build
// that defines TALVO_CUT_SWEEP_WHOLE runs every row; the others run only the
// row each phase marks for them (`Sanitizer`).
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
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

} // namespace sim::cutsweep
