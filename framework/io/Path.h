#pragma once
// Special-folder keys at the start of a path. A path such as
// "{COMMON_APPDATA}/Morvex Music/Talvo ZN/Common/x" becomes the native path of
// this platform's folder followed by the rest of the text. Keys are matched
// without regard to case; only the very first character can open a key.
#include <climits>
#include <cstddef>
#include <string_view>

namespace Morvex::IO {

class Directory;

class Path {
public:
    // Room for every native path the platform takes, its terminator counted
    // (the file dialogs give up to 1,024 bytes).
    static constexpr std::size_t kNativeSize = PATH_MAX;

    // Expands a leading key into destination (size bytes, terminator
    // included). False for an empty path, an unclosed or unknown key, or a
    // result that does not fit; the destination is then unusable.
    [[nodiscard]] static bool ConvertToNativePath(char* destination, const char* path, std::size_t size);

    // Writes the folder of key (without braces) into destination (size bytes).
    // False for a key outside the table, for a folder below the home folder
    // when HOME is unset or empty, and when the folder does not fit.
    [[nodiscard]] static bool GetNativeSpecialFolder(char* destination, std::string_view key, std::size_t size);

    // A new Directory on the expanded path, owned by the caller; null when the
    // path cannot be expanded.
    static Directory* GetDirectory(const char* path);
};

} // namespace Morvex::IO
