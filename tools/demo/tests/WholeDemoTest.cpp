// The whole demo as a user runs it: the program's seven steps, headless,
// with its root kept, its output the story alone (the stack's log in the
// file it names), then read back: each leg's facts from the lines it printed
// (the legs run here only, so this is where their results are checked), the
// WAV recordings through libsndfile, every picture decoded (those the steps
// drew not blank, of the size the story tells), the backup of the
// synthesizer's size and found equal to its memory.
#include "tools/demo/StackDemo.h"
#include "tools/demo/WavFile.h"
#include "tools/demo/tests/PngPicture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs the demo with `arguments`, its output (no terminal) into `log`;
// answers its exit status, -1 when it did not exit.
int RunDemo(const std::vector<std::string>& arguments, const std::string& log)
{
    std::vector<char*> argv{const_cast<char*>(TALVO_DEMO_PROGRAM)};
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = 0;
    const int started = posix_spawn(&child, TALVO_DEMO_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The components' log lines among the text (lines opening with a bracketed
// source: "[syslog] ...", "[debug] ...").
size_t LogLines(const std::string& text)
{
    std::istringstream lines(text);
    size_t count = 0;
    for (std::string line; std::getline(lines, line);)
        count += !line.empty() && line[0] == '[';
    return count;
}

// The value after `label` up to the line's end.
std::string LineValue(const std::string& text, const std::string& label)
{
    const size_t at = text.find(label);
    if (at == std::string::npos)
        return {};
    const size_t start = at + label.size();
    return text.substr(start, text.find('\n', start) - start);
}

// The story's lines that hold `leg` (a leg's own prefix), for the messages.
std::string LinesOf(const std::string& story, const std::string& leg)
{
    std::istringstream lines(story);
    std::string found;
    for (std::string line; std::getline(lines, line);)
        if (line.find(leg) != std::string::npos)
            found += "  " + line + "\n";
    return found.empty() ? "  (no line of it)\n" : found;
}

std::vector<std::string> FilesWithExtension(const std::string& root, const std::string& extension)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() == extension)
            files.push_back(entry.path().string());
    return files;
}

// The rest of a file name below the root, for the messages.
std::string Relative(const std::string& path, const std::string& root) { return path.substr(root.size()); }

// The magnitude of one frequency in one channel (a single DFT bin).
double Magnitude(const demo::WavContent& wav, unsigned channel, double hz)
{
    std::complex<double> sum;
    const size_t frames = wav.samples.size() / wav.channels;
    for (size_t f = 0; f < frames; ++f)
        sum += double(wav.samples[f * wav.channels + channel]) *
               std::polar(1.0, -2.0 * M_PI * hz * double(f) / wav.rate);
    return std::abs(sum) / double(frames);
}

// What a leg tells the user, as a pattern of its story (ECMAScript: "." stays
// within a line; a back-reference says two figures of a line are equal).
// `leg` opens the leg's lines, shown when the pattern is not found.
struct StoryFact {
    const char* leg;
    const char* pattern;
};

const StoryFact kStoryFacts[] = {
    // Step 1: the registry restarts the synthesizer into its boot loader.
    {"registry: ", R"(registry: Talvo ZN Keyboard, serial number DK000004711, firmware ZNOS 1\.0\.5 \(build 389\), )"
                   R"(state 4, update mode, boot loader revision 530\n)"},
    {"library stream: ", R"(library stream: sent \d+ frames of 440 Hz, .*, latencies in 150 out 321 frames\n)"},
    // Step 2: the recording and the tone, the audio server, the HAL, the
    // settings and the bulk device.
    {"  name:", R"(  name: +Morvex Talvo ZN \(Core Audio\)\n)"},
    {"  rate:", R"(  rate: +44100 Hz of )"},
    {"  set rate:", R"(  set rate: +48000 Hz \(status 0\): device 48000 Hz, synthesizer endpoints 48000 Hz\n)"},
    {"HAL device: ", R"(\nHAL device: 0x[0-9a-f]+, .*, 44100 Hz, streams 0x[0-9a-f]+ in .* out 2 ch\n)"},
    {"device settings: ", R"(  device settings: firmware 02010307, clock source external, lock 48000 Hz; )"
                          R"(volume set -6\.0 dB, read back -6\.0 dB\n)"},
    {"bulk stream: ", R"(  bulk stream: .*, 54 of 54 MIDI bytes echoed\n)"},
    // Step 3: the device link at two rates; outputs 4-5 only with the
    // all-outputs flag, host audio to the synthesizer only with
    // send-host-audio.
    {"device link: ", R"(device link: host 96000 Hz, device 48000 Hz, \d+ IO cycles, MIDI started through the MIDI )"
                      R"(driver, synchronised, note A4)"},
    {"device link: ", R"(device link: outputs 4-5 level 0 .*; the synthesizer heard silence )"},
    // Each model's remote device: 16, 4 and 16 parts.
    {"remote device: ", R"(remote device: Talvo ZN: \d+ parameters, \d+ conditions and \d+ midimessages, )"
                        R"(96 automation slots, 16 INIT dumps queued, device link open\n)"},
    {"remote device: ", R"(remote device: Talvo ZN Mirel: .*, 24 automation slots, 4 INIT dumps queued, device link open\n)"},
    {"remote device: ", R"(remote device: Talvo ZN2: .*, 96 automation slots, 16 INIT dumps queued, device link open\n)"},
    {"plug-in core: ", R"(loaded: magic VstP, 125 parameters, 2 in, 6 out, unique ID 'TQR ')"},
    {"plug-in core: ", R"(plug-in core: the synthesizer connected, accepted and synchronised\n)"},
    {"plug-in core: ", R"(plug-in core: 200 blocks of 256 frames on the audio thread, .*, )"
                       R"(state (\d+) bytes saved and \1 restored\n)"},
    // The editor: the knob's 0.7 is 89 of 127, in the parameter message's
    // value byte (0x59) after its number (0x28).
    {"editor", R"(\neditor: 907 x 513, picture /.*/Users/demo/talvo-editor\.png\n)"},
    {"editor controls: ", R"(editor controls: knob "Filter 1/Cutoff" dragged -?\d+ pixels: the plug-in holds 89, )"
                          R"(the host was sent 0\.7000\n)"},
    {"editor controls: ", R"(editor controls: the synthesizer received F0 00 21 5A 01 10 6E 00 28 59 F7 and holds 89\n)"},
    {"editor displays: ", R"~(editor displays: browser cell \d+ double-clicked: "([^"]+)"; )~"
                          R"(the synthesizer's edit buffer of part 1: "\1"\n)"},
    {"editor displays: ", R"(editor displays: the attack handle of "Amp Envelope" dragged: attack \d+ -> (\d+), )"
                          R"(the synthesizer holds \1\n)"},
    {"status code: ", R"(\nstatus code: 0\n)"},
    {"device banks: ", R"(\ndevice banks: 30 \(equal to the synthesizer's\)\n)"},
    {"sync progress: ", R"(\nsync progress: from \d+ to 127\n)"},
    {"ZNOS version: ", R"(\nZNOS version: \S+\n)"},
    {"remote template ", R"(\nremote template 3: 33 records received by the synthesizer\n)"},
    {"browser patch: ", R"(\nbrowser patch: '[^']+' in the synthesizer's edit buffer of part 1\n)"},
    {"panel edit: ", R"(\npanel edit: Filter 1/Cutoff of part 2 turned to (\d+) on the synthesizer, the model shows \1\n)"},
    {"  device banks: ", R"(  device banks: 4 banks, 512 patches requested, sync progress 127\n)"},
    {"  again from their caches: ", R"(  again from their caches: 0 patches requested, sync progress 127\n)"},
    // The knob moved by (23, 14) from (340, 20), snapped to the grid from
    // the origin, its size kept.
    {"layout editor: ", R"(layout editor: knob "Filter 1/Cutoff" Size in the shipped layout: left 340, top 20, )"
                        R"(width (\d+), height (\d+)\nlayout editor: moved by \(23, 14\) on a 10-pixel grid, )"
                        R"(saved: left 360, top 30, width \1, height \2\n)"},
    // Step 4: the wrappers.
    {"audio unit: ", R"(audio unit: 'aumu' 'TlZN' 'Mrvx' "Morvex Music: Talvo ZN", version 0x00050107, 125 parameters)"},
    {"audio unit: ", R"(audio unit: the synthesizer connected and synchronised; 8 notes played in 100 slices of )"
                     R"(256 frames, 8 received by the synthesizer;)"},
    {"VST 3 wrapper: ", R"(VST 3 wrapper: "Talvo Control VST3" loaded: classes "Talvo ZN" and "Talvo ZN Mirel", )"
                        R"(10404 parameters\n)"},
    {"VST 3 wrapper: ", R"(VST 3 wrapper: 200 blocks of 256 frames on the audio thread, 5 notes received by the )"
                        R"(synthesizer, output levels Out 1 \S+ Out 2 \S+ Out 3 \S+\n)"},
    {"VST 3 wrapper: ", R"(VST 3 wrapper: state of \d+ bytes saved, restored into a second instance whole\n)"},
    {"RTAS wrapper: ", R"(RTAS wrapper: "Talvo ZN Mirel" by Morvex Music, effect types 'ster', 'mono', 'mtos'\n)"},
    {"RTAS wrapper: ", R"(RTAS wrapper: 81 controls: )"},
    {"RTAS wrapper: ", R"(RTAS wrapper: \d+ blocks of 256 frames on the audio thread with notes played, )"
                       R"(the synthesizer heard them, output level)"},
    // Step 5: the application boots the listed synthesizer and quits; its
    // device object backs up (26 ROM banks built, 7 banks read), restores,
    // installs and reboots.
    {"chooser: ", R"(chooser: row 0: Studio \(Talvo ZN\), Ready\n)"},
    {"boot: ", R"(boot: Talvo is ready \(progress 100 %\)\n)"},
    {"control center: ", R"(control center: quit, exit code 0\n)"},
    {"control center: ", R"(control center: backup /.*/Users/demo/Documents/Demo\.tznbackup: 2162784 bytes, result 0\n)"},
    {"control center: ", R"(control center: backup matches the synthesizer's memory \(7 banks read from it\)\n)"},
    {"control center: ", R"(control center: restore: result 0\n)"},
    {"control center: ", R"(Writing OS Bank 1/)"},
    {"control center: ", R"(control center: installing ZNOS 1\.1\.0 \()"},
    {"control center: ", R"(control center: Talvo ZN \(Demo\) successfully updated\.  Hit OK to reboot device\.\n)"},
    {"control center: ", R"(control center: rebooted into normal operation: yes\n)"},
    // Step 6: the installer pane updates the synthesizer through its boot
    // loader and lets the user go on.
    {"pane", R"(  pane: Firmware update finished\n  pane: Finished updating\n)"
             R"(  synthesizer back in normal operation: yes; Continue: enabled\n)"},
    // Step 7: eleven installed places (two of them in the product's shared
    // folder), three links a Linux host scans, six of what users save (the
    // box is checked).
    {"uninstaller: ", R"(uninstaller: finished, 20 places removed, 0 left\n=== Step 7: done\n)"},
};

// How many of a leg's lines the story holds.
struct StoryCount {
    const char* leg;
    const char* pattern;
    size_t count;
};

const StoryCount kStoryCounts[] = {
    {"HAL device: ", R"(\nHAL device: )", 1},
    {"remote device: ", R"(\nremote device: )", 3},
    {"editor displays: ", R"(\neditor displays: "[^"]+" written to /)", 5},
};

// A figure a leg prints, within bounds: the pattern's one group, a number,
// is above `above` and at most `atMost`.
struct StoryFigure {
    const char* leg;
    const char* pattern;
    double above;
    double atMost;
};

constexpr double kAny = std::numeric_limits<double>::infinity();

const StoryFigure kStoryFigures[] = {
    {"library stream: ", R"(library stream: sent (\d+) frames)", 40000, kAny},
    {"library stream: ", R"(library stream: .*the synthesizer received (\d+) frames)", 40000, kAny},
    {"library stream: ", R"(library stream: .*the synthesizer received \d+ frames at ([\d.]+) Hz)", 439, 441},
    {"library stream: ", R"(library stream: .*captured (\d+) frames)", 40000, kAny},
    {"library stream: ", R"(library stream: .*captured \d+ frames at ([\d.]+) Hz)", 439, 441},
    // One second of the demo's tone, a frame or two lost at its edges.
    {"  played:", R"(  played: +(\d+) frames reached the synthesizer)", 44097, kAny},
    {"  played:", R"(  played: .*, ([\d.]+) Hz\n)", 998, 1002},
    {"HAL IOProc: ", R"(HAL IOProc: \d+ cycles, (\d+) frames)", 40000, kAny},
    {"HAL IOProc: ", R"(HAL IOProc: .*frames of (\d+) input channels)", 5, 6},
    {"HAL IOProc: ", R"(HAL IOProc: .*input at ([\d.]+) Hz)", 438, 442},
    {"bulk stream: ", R"(bulk stream: (\d+) frames in)", 43000, kAny},
    {"bulk stream: ", R"(bulk stream: \d+ frames in \(([\d.]+) Hz\))", 999, 1001},
    {"bulk stream: ", R"(bulk stream: .*, (\d+) frames out)", 43000, kAny},
    {"bulk stream: ", R"(bulk stream: .*the device decoded ([\d.]+) Hz)", 439, 441},
    {"device link: ", R"(device link: host .*, (\d+) IO cycles)", 100, kAny},
    {"device link: ", R"(device link: host .*output 0 level ([\d.]+))", 0.1, kAny},
    // Converted from 48 kHz: 880 Hz without the converters.
    {"device link: ", R"(device link: host .*output 0 level [\d.]+ at ([\d.]+) Hz)", 420, 460},
    {"device link: ", R"(device link: host .*converter fill ([\d.]+) samples)", 0, kAny},
    {"device link: ", R"(device link: host .*clock offset ([\d.]+))", 0, kAny},
    // The synthesizer's half-scale sine; 200 blocks of 256 frames at
    // 120 BPM: 2.3 beats, about 55 clocks.
    {"plug-in core: ", R"(plug-in core: .*output level ([\d.]+))", 0.25, kAny},
    {"plug-in core: ", R"(plug-in core: .*MIDI clocks received by the synthesizer (\d+))", 30, kAny},
    {"initial sync: ", R"(initial sync: (\d+) ms virtual)", 0, kAny},
    {"audio unit: ", R"(audio unit: .*level per bus ([\d.]+))", 0.25, kAny},
    {"audio unit: ", R"(audio unit: .*level per bus [\d.]+ ([\d.]+))", 0.25, kAny},
    {"audio unit: ", R"(audio unit: .*level per bus [\d.]+ [\d.]+ ([\d.]+))", 0.25, kAny},
    {"audio unit: ", R"(audio unit: state (-?\d+) bytes saved)", 0, kAny},
    {"VST 3 wrapper: ", R"(VST 3 wrapper: .*Out 1 ([\d.]+))", 0.25, kAny},
    {"VST 3 wrapper: ", R"(VST 3 wrapper: .*Out 2 ([\d.]+))", 0.25, kAny},
    {"VST 3 wrapper: ", R"(VST 3 wrapper: .*Out 3 ([\d.]+))", 0.25, kAny},
    {"VST 3 wrapper: ", R"(VST 3 wrapper: state of (\d+) bytes)", 0, kAny},
    {"RTAS wrapper: ", R"(RTAS wrapper: .*the synthesizer heard them, output level ([\d.]+))", 0.25, kAny},
    // Room for the header and more than 64 KB of state.
    {"RTAS wrapper: ", R"(RTAS wrapper: state chunk 'All ': room (\d+) bytes)", 65592, kAny},
};

// A picture a step drew, below the root: decoded, of the size the leg
// drew it (0: any), with at least `colours` colours.
struct DrawnPicture {
    const char* path;
    unsigned width;
    unsigned height;
    size_t colours;
};

const DrawnPicture kDrawnPictures[] = {
    {"/Users/demo/talvo-editor.png", 907, 513, 2},          // step 3: the VST 2 editor
    {"/Users/demo/talvo-editor-controls.png", 907, 513, 2}, // step 3: its controls moved
    {"/Users/demo/talvo-display-0.png", 0, 0, 2},           // step 3: the synthesizer's displays
    {"/Users/demo/talvo-display-1.png", 0, 0, 1},
    {"/Users/demo/talvo-display-2.png", 0, 0, 1},
    {"/Users/demo/talvo-display-3.png", 0, 0, 1},
    {"/Users/demo/talvo-display-4.png", 0, 0, 1},
    // step 3: the layout editor's frame with its 200-pixel panel
    {"/Library/Audio/Plug-Ins/VST/Talvo ZN.vst/Contents/Resources/layout-editor.png", 1107, 513, 2},
    {"/audio-unit/tmp/talvo-au-view.png", 907, 513, 2},         // step 4: the Audio Unit's view
    {"/vst3/Users/Shared/Talvo VST3 editor.png", 907, 513, 2}, // step 4: the VST 3 editor
    {"/rtas/Users/demo/rtas-editor.png", 907, 513, 3},         // step 4: the RTAS editor in its window
    {"/control-center/control-center.png", 0, 0, 2},           // step 5: the main window
};

// The demo runs once for every test below; its root stays until they end.
class WholeDemoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ::unsetenv("TALVO_LOG"); // the demo's own choice: its log file
        sStatus = RunDemo({"--keep"}, sLog);
        sPrinted = ReadAll(sLog);
        sRoot = LineValue(sPrinted, "  sandbox root:   ");
    }

    static void TearDownTestSuite()
    {
        std::error_code ec;
        if (!sRoot.empty())
            fs::remove_all(sRoot, ec);
        fs::remove(sLog, ec);
    }

    void SetUp() override
    {
        ASSERT_FALSE(sRoot.empty()) << sPrinted.substr(0, 2000);
        ASSERT_TRUE(fs::is_directory(sRoot)) << sRoot;
    }

    // The output's end, where a failed step tells why.
    static std::string Tail() { return sPrinted.substr(sPrinted.size() > 8000 ? sPrinted.size() - 8000 : 0); }

    static inline const std::string sLog =
        fs::temp_directory_path() / ("talvo-whole-demo-" + std::to_string(::getpid()) + ".log");
    static inline int sStatus = -1;
    static inline std::string sPrinted;
    static inline std::string sRoot;
};

TEST_F(WholeDemoTest, RunsEveryStepAndPrintsTheStoryWithTheLogInItsFile)
{
    // The terminal gets the story; the stack's log is in the file named at
    // the end.
    EXPECT_EQ(LogLines(sPrinted), 0u);
    EXPECT_EQ(LineValue(sPrinted, "\nThe stack's log: "), sRoot + "/talvo-demo.log");
    EXPECT_NE(ReadAll(sRoot + "/talvo-demo.log").find("\n[syslog] "), std::string::npos);

    // Each step's verdict, with the tail of the output where one failed.
    EXPECT_EQ(sStatus, 0) << Tail();
    for (int n = 1; n <= 7; ++n)
        EXPECT_NE(sPrinted.find("=== Step " + std::to_string(n) + ": done\n"), std::string::npos) << "step " << n;
}

TEST_F(WholeDemoTest, EachLegTellsWhatItDid)
{
    for (const StoryFact& fact : kStoryFacts)
        EXPECT_TRUE(std::regex_search(sPrinted, std::regex(fact.pattern)))
            << "the story lacks\n  " << fact.pattern << "\nits lines of \"" << fact.leg << "\":\n"
            << LinesOf(sPrinted, fact.leg);
    for (const StoryCount& count : kStoryCounts) {
        const std::regex pattern(count.pattern);
        const auto found = std::distance(std::sregex_iterator(sPrinted.begin(), sPrinted.end(), pattern),
                                         std::sregex_iterator());
        EXPECT_EQ(size_t(found), count.count) << count.pattern << "\nits lines:\n" << LinesOf(sPrinted, count.leg);
    }
}

TEST_F(WholeDemoTest, EachLegsFiguresAreWithinTheirBounds)
{
    for (const StoryFigure& figure : kStoryFigures) {
        std::smatch match;
        if (!std::regex_search(sPrinted, match, std::regex(figure.pattern))) {
            ADD_FAILURE() << "the story lacks\n  " << figure.pattern << "\nits lines of \"" << figure.leg << "\":\n"
                          << LinesOf(sPrinted, figure.leg);
            continue;
        }
        const double value = std::stod(match[1].str());
        std::ostringstream wanted;
        wanted << "above " << figure.above;
        if (figure.atMost != kAny)
            wanted << " and at most " << figure.atMost;
        EXPECT_TRUE(value > figure.above && value <= figure.atMost)
            << value << ", wanted " << wanted.str() << ", in\n  " << match[0];
    }
}

TEST_F(WholeDemoTest, TheRecordingsHoldTheirSound)
{
    // Every recording: read back with libsndfile, a second or more of sound.
    const std::vector<std::string> recordings = FilesWithExtension(sRoot, ".wav");
    EXPECT_FALSE(recordings.empty());
    for (const std::string& path : recordings) {
        demo::WavContent wav;
        std::string error;
        ASSERT_TRUE(demo::ReadWav(path, wav, &error)) << error;
        ASSERT_GT(wav.channels, 0u) << Relative(path, sRoot);
        EXPECT_GE(wav.samples.size() / wav.channels, size_t(wav.rate)) << Relative(path, sRoot);
        EXPECT_TRUE(std::any_of(wav.samples.begin(), wav.samples.end(), [](int32_t s) { return s != 0; }))
            << Relative(path, sRoot) << " is silent";
    }

    // Step 2's second of the synthesizer, at the device's rate, channels and
    // length: its sine at half scale, 440 Hz standing out, its neighbours not.
    const std::string input = sRoot + "/talvo-demo-input.wav";
    EXPECT_EQ(LineValue(sPrinted, "  WAV file:       "), input);
    demo::WavContent wav;
    std::string error;
    ASSERT_TRUE(demo::ReadWav(input, wav, &error)) << error;
    EXPECT_EQ(wav.rate, 44100u);
    ASSERT_EQ(wav.channels, 6u);
    EXPECT_EQ(wav.samples.size(), size_t(44100) * 6);
    EXPECT_NEAR(demo::Peak(wav.samples), 0.5, 0.01);
    const double at440 = Magnitude(wav, 0, 440.0);
    EXPECT_GT(at440, 0.2 * 2147483648.0);
    for (double other : {220.0, 400.0, 480.0, 880.0})
        EXPECT_LT(Magnitude(wav, 0, other), at440 / 20) << other;
    EXPECT_NEAR(demo::MeasureFrequency(wav.samples, wav.channels, 0, wav.rate), 440.0, 0.5);
}

TEST_F(WholeDemoTest, ThePicturesDecodeAndThoseDrawnAreNotBlank)
{
    // Every PNG below the root decodes (the installed bundles' artwork too).
    for (const std::string& path : FilesWithExtension(sRoot, ".png")) {
        demotest::PngPicture picture;
        std::string error;
        EXPECT_TRUE(demotest::DecodePng(path, picture, &error)) << error;
    }
    for (const DrawnPicture& drawn : kDrawnPictures) {
        demotest::PngPicture picture;
        std::string error;
        if (!demotest::DecodePng(sRoot + drawn.path, picture, &error)) {
            ADD_FAILURE() << drawn.path << ": " << error;
            continue;
        }
        EXPECT_GT(picture.width * picture.height, 0u) << drawn.path;
        if (drawn.width) {
            EXPECT_EQ(picture.width, drawn.width) << drawn.path;
            EXPECT_EQ(picture.height, drawn.height) << drawn.path;
        }
        EXPECT_GE(demotest::DistinctColours(picture), drawn.colours) << drawn.path << " is blank";
    }
}

TEST_F(WholeDemoTest, TheBackupHoldsTheSynthesizersMemory)
{
    // The Control Center's backup of a Talvo ZN (26 ROM banks), in the demo
    // user's documents, compared with the synthesizer's memory by the leg
    // that made it.
    const std::vector<std::string> backups = FilesWithExtension(sRoot, ".tznbackup");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0], sRoot + "/Users/demo/Documents/Demo.tznbackup");
    EXPECT_EQ(fs::file_size(backups[0]), 2162784u);
    EXPECT_NE(sPrinted.find("control center: backup matches the synthesizer's memory"), std::string::npos) << Tail();
}

} // namespace
