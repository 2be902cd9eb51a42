/*
 * Loads the RTAS plug-in file in a test host and takes one process through its whole life:
 * creation, playback, state chunk, editor picture and deletion. The host's clock drives the
 * synthesizer rig, so time that passes for the host also passes for the simulated hardware. Each
 * stage prints a line and stores its findings in the result, and the final verdict combines them.
 * A failure to prepare or load returns early with the verdict still false.
 */
#include "tools/demo/RtasWrapperDemo.h"

#include "platform/rtas/PlugInChunk.h"
#include "platform/rtas/testing/RtasTestHost.h"
#include "platform/system/FileRoot.h"
#include "plugin/core/testing/PlugInCoreRig.h"
#include "wrappers/rtas/testing/RtasPlugInInstall.h"
#include "wrappers/rtas/testing/RtasRigPlayback.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include "platform/system/Log.h"

namespace demo {

namespace {

constexpr int32_t kFrames = 256;

// Takes the most significant byte first, so 0x416C6C20 becomes the text 'All '.
std::string FourCC(uint32_t code)
{
    return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

// Control names can hold several lines; cutting at the first line break keeps the printed summary
// on one line. A name without a break is returned whole.
std::string FirstLine(const char* name)
{
    const char* end = std::strchr(name, '\n');
    return end ? std::string(name, end) : std::string(name);
}

} // namespace

RtasWrapperResult ShowRtasWrapper(const std::string& pngPath, std::FILE* out)
{
    RtasWrapperResult result;
    talvo::test::PlugInCoreRigOptions options;
    options.product = 1; // the RTAS file loads the core's Mirel variant
    talvo::test::PlugInCoreRig rig(options);
    if (!rig.Ready() || !rtastest::InstallRtasPlugIn()) {
        std::fprintf(out, "RTAS wrapper: the bundles or the synthesizer could not be made ready\n");
        return result;
    }

    // Declared after the rig, so the host is destroyed first and the clock callback, which refers
    // to the rig, cannot outlive it.
    rtastest::CRtasTestHost host;
    host.SetClock([&](uint64_t ms) { rig.Rig().Run(uint32_t(ms)); });
    if (!host.Load(rtastest::kRtasBundleName, rtastest::kRtasFileName) || host.NewPlugIn() != 0) {
        std::fprintf(out, "RTAS wrapper: the file did not load (%s)\n", host.LastError().c_str());
        return result;
    }
    const auto types = host.EffectTypes();
    result.effectTypes = int(types.size());
    std::string typeText;
    for (const auto& type : types)
        typeText += (typeText.empty() ? "'" : ", '") + FourCC(type.typeID) + "'";
    const SRtasGroupInfo group = host.GroupInfo();
    std::fprintf(out, "RTAS wrapper: \"%s\" by %s, effect types %s\n", group.plugInName, group.manufacturerName,
                 typeText.c_str());

    const int32_t process = host.CreateProcess(0, 44100.0, kFrames);
    result.controls = host.ControlCount(process);
    // Control numbers start at 1, so the count itself is the number of the last control.
    std::fprintf(out, "RTAS wrapper: %d controls: \"%s\", \"%s\", ... \"%s\"\n", result.controls,
                 FirstLine(host.ControlInfo(process, 1).name).c_str(),
                 FirstLine(host.ControlInfo(process, 2).name).c_str(),
                 FirstLine(host.ControlInfo(process, result.controls).name).c_str());

    // The host's audio thread plays notes in real time (the rig's virtual
    // time) until the synthesizer hears one (the core holds them back until
    // it has synchronised with the synthesizer); the main thread serves the
    // run loop meanwhile.
    rtastest::RigPlaybackOptions playing;
    playing.frames = kFrames;
    const rtastest::RigPlayback played = rtastest::PlayUntilHeard(host, process, rig, playing);
    result.blocks = played.blocks;
    result.notesHeard = played.heard;
    result.outputFinite = played.finite;
    // The level is the largest magnitude over all output buffers, not an average.
    for (const std::vector<float>& output : played.outputs)
        for (float sample : output)
            result.outputLevel = std::max(result.outputLevel, double(std::fabs(sample)));
    std::fprintf(out,
                 "RTAS wrapper: %d blocks of %d frames on the audio thread with notes played, the synthesizer %s, "
                 "output level %.2f\n",
                 result.blocks, kFrames, result.notesHeard ? "heard them" : "heard none", result.outputLevel);

    const OSType all = 0x416C6C20; // 'All '
    result.chunkSize = host.ChunkSize(process, all);
    const auto chunk = host.GetChunk(process, all);
    // The header is read only when the chunk is large enough to hold it; a shorter chunk counts as
    // 0 bytes written. The written size comes from the header's own field and is printed beside
    // the room the host was told to provide.
    const int32_t written = chunk.size() >= size_t(kFicPlugInChunkHeaderSize)
                                ? reinterpret_cast<const SFicPlugInChunk*>(chunk.data())->fSize
                                : 0;
    std::fprintf(out, "RTAS wrapper: state chunk 'All ': room %d bytes, %d written\n", result.chunkSize, written);

    const Rect view = host.ViewRect(process);
    result.editorWidth = view.right;
    result.editorHeight = view.bottom;
    // A Rect lists top, left, bottom, right, so the view's height goes into the third place and
    // its width into the fourth. Both are shifted by 40 to keep the window's content the size of
    // the view.
    WindowRef window = host.NewWindow(Rect{40, 40, SInt16(40 + view.bottom), SInt16(40 + view.right)});
    host.SetViewPort(process, window);
    // The tick comes between attaching the editor and taking the picture, giving it a turn of the
    // host's loop while its window is set.
    host.Tick(0.1);
    platform::log::LogIfFailed(platform::fs::MakeFolders(std::filesystem::path(pngPath).parent_path().string()), "MakeFolders");
    result.pngWritten = platform::carbon::WriteWindowPNG(window, pngPath.c_str());
    // The editor is detached from the window before its process is deleted below.
    host.SetViewPort(process, nullptr);
    std::fprintf(out, "RTAS wrapper: editor %d x %d in the host window, picture %s\n", result.editorWidth,
                 result.editorHeight, result.pngWritten ? pngPath.c_str() : "not written");
    host.DeleteProcess(process);

    // The written size must exceed the bare header, so a chunk without any content fails. The
    // level must pass a quarter of full scale, which silent output would miss even when the notes
    // were heard.
    result.ok = result.effectTypes == 3 && result.controls > 1 && result.notesHeard && result.outputFinite &&
                result.outputLevel > 0.25 &&
                written > kFicPlugInChunkHeaderSize && result.pngWritten && result.editorWidth > 0;
    return result;
}

} // namespace demo
