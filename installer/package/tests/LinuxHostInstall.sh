# Sourced by the Linux host tests: finds ardour's plug-in scanners, checks
# that a mount namespace can hide the build, and installs the build below a
# temporary root with scripts/install.sh. Exits 77 (skipped) where the host
# or the namespace is missing.
#   source LinuxHostInstall.sh <source folder> <build folder> <name> [needs-lua]
# Sets: source_dir, build_dir, scanners, lua, work (removed at exit), root.

source_dir="$(realpath "$1")"
build_dir="$(realpath "$2")"

scanners="$(dirname "$(ls /usr/lib/ardour*/ardour-vst3-scanner 2>/dev/null | head -1)")"
lua="$(command -v ardour7-lua || true)"
if [ ! -x "$scanners/ardour-vst3-scanner" ] || [ ! -x "$scanners/ardour-vst-scanner" ] ||
  { [ "${4:-}" = needs-lua ] && [ -z "$lua" ]; }; then
  echo "skipped: ardour's plug-in scanners or ardour7-lua are not installed (scripts/install-deps.sh installs ardour)"
  exit 77
fi
if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "skipped: no mount namespace can be made here to hide the build from the host"
  exit 77
fi

work="$(mktemp -d "/tmp/talvo-$3-XXXXXX")"
trap 'rm -rf "$work"' EXIT
root="$work/root"
if ! TALVO_BUILD_DIR="$build_dir" "$source_dir/scripts/install.sh" "$root" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  exit 1
fi
# ardour takes a plug-in's cache entry as stale unless it was written in a
# later second than the plug-in's files: a scan in the second of the
# installation would leave the plug-in out of the host. The installation is
# dated two seconds back, as one done before the host first ran.
installed_at=$(($(date +%s) - 2))
find "$root" -exec touch -h -d "@$installed_at" {} +
mkdir -p "$work/home"
