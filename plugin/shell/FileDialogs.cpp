/*
 * Runs the save and open panels and turns their outcome into 1 or 0. Both share one set-up step
 * and one step that copies the folder back, and the caller's folder buffer serves as both starting
 * point and output. Anything but a confirmation returns before a caller's buffer or list is
 * touched.
 */
#include "plugin/shell/FileDialogs.h"
#include "platform/cocoa/NSSavePanel.h"

#include <algorithm>
#include <cstring>

namespace Morvex::Cocoa {
namespace {

// A std::string must not be built from a null pointer, so null becomes an empty text.
std::string Text(const char* text)
{
    return text ? text : "";
}

std::vector<std::string> TypeList(const std::vector<std::string>& types)
{
    const std::size_t count = std::min(types.size(), kMaxFileTypes);
    return {types.begin(), types.begin() + static_cast<std::ptrdiff_t>(count)};
}

// The settings both panels share.
void Prepare(NSSavePanel& panel, const char* title, const char* prompt, const char* folder)
{
    panel.setTitle(Text(title));
    panel.setPrompt(Text(prompt));
    panel.setDirectory(Text(folder));
}

void CopyFolder(const std::string& directory, char* folder, std::size_t folderSize)
{
    // Also keeps folderSize - 1 below from wrapping round at 0.
    if (!folder || folderSize == 0)
        return;
    // The smallest limit wins: a 2000-byte path is cut to 255 for a 256-byte buffer and to 1024
    // for a 4096-byte one.
    const std::size_t length = std::min({directory.size(), kMaxFolderText, folderSize - 1});
    std::memcpy(folder, directory.data(), length);
    folder[length] = '\0';
}

} // namespace

int SaveFileDialog(const char* title, const char* prompt, char* folder, std::size_t folderSize, const char* fileName,
                   const std::vector<std::string>& /*fileTypes*/)
{
    NSSavePanel panel;
    Prepare(panel, title, prompt, folder);
    panel.setNameFieldStringValue(Text(fileName));
    if (panel.runModal() != NSModalResponseOK)
        return 0;
    CopyFolder(panel.directory(), folder, folderSize);
    return 1;
}

int OpenFileDialog(const char* title, const char* prompt, char* folder, std::size_t folderSize,
                   std::vector<std::string>& files, const std::vector<std::string>& fileTypes, bool allowSeveral)
{
    NSOpenPanel panel;
    Prepare(panel, title, prompt, folder);
    panel.setCanChooseFiles(true);
    panel.setCanChooseDirectories(false);
    panel.setAllowsMultipleSelection(allowSeveral);
    panel.setAllowedFileTypes(TypeList(fileTypes));
    if (panel.runModal() != NSModalResponseOK)
        return 0;
    CopyFolder(panel.directory(), folder, folderSize);
    // Appended, so entries already in the caller's list stay in front.
    files.insert(files.end(), panel.paths().begin(), panel.paths().end());
    return 1;
}

} // namespace Morvex::Cocoa
