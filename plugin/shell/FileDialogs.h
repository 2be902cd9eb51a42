#pragma once
// The open-file and save-file choosers. Texts are UTF-8; at most
// kMaxFileTypes file types are offered (further ones are ignored). Main
// thread only.
#include <cstddef>
#include <string>
#include <vector>

namespace Morvex::Cocoa {

constexpr std::size_t kMaxFileTypes = 50;
// The longest folder text copied back to the caller.
constexpr std::size_t kMaxFolderText = 1024;

// Runs a save panel starting in folder with fileName. On confirmation copies
// the panel's folder into folder (at most kMaxFolderText characters and
// never more than folderSize - 1, always terminated) and returns 1;
// otherwise 0 with nothing changed. The type list is not applied.
int SaveFileDialog(const char* title, const char* prompt, char* folder, std::size_t folderSize, const char* fileName,
                   const std::vector<std::string>& fileTypes);

// Runs an open panel for files (not folders) of fileTypes, starting in
// folder. On confirmation copies the folder back as above, appends each
// chosen file's path to files and returns 1; otherwise 0 with nothing
// changed.
int OpenFileDialog(const char* title, const char* prompt, char* folder, std::size_t folderSize,
                   std::vector<std::string>& files, const std::vector<std::string>& fileTypes,
                   bool allowSeveral);

} // namespace Morvex::Cocoa
