#pragma once
// The built RTAS file installed in the host's plug-in folder below the
// current file root (tests, the demo and benchmarks).
namespace rtastest {

constexpr char kRtasBundleName[] = "Talvo Control RTAS.dpm";
constexpr char kRtasFileName[] = "Talvo Control RTAS";

// False when the files could not be laid out.
[[nodiscard]] bool InstallRtasPlugIn();

} // namespace rtastest
