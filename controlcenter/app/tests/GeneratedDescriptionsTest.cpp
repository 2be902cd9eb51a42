// Damaged and extreme descriptions (cut, nested, looping, huge, with names
// nobody knows), generated from the shipped ones, each loaded by the
// application's own start-up in a child process: the window is drawn on
// every page, clicked and closed, and the program quits. Each loads, or is
// refused with its logged error, within its time bound, and never crashes.
// (Before, a self-reading expression of 4096 instances held the start-up for
// minutes and 300,000 nested containers crashed the program.)
#include "controlcenter/app/tests/AppBundle.h"
#include "controlcenter/app/tests/ScriptedWindowApp.h"
#include "controlcenter/engine/Parameter.h"
#include "platform/carbon/MacWindows.h"
#include "platform/system/HostClock.h"
#include "platform/system/testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace apptest;

// Far above what a correct load takes on a loaded two-core machine under
// AddressSanitizer (each takes well under two seconds there): reaching it
// means the load stalls.
constexpr double kBoundSeconds = 60;
// The child's exit code when it ran but a check failed (a sanitizer's
// report ends it with 1).
constexpr int kChecksFailed = 2;

const std::string kResources = kBundle + "/Contents/Resources/";

struct Case {
    std::string name;
    std::string engine; // empty: the shipped one
    std::string editor; // empty: the shipped one
    std::string refusal; // the logged error a refused description gets; empty: none needed
};

std::string Repeat(int times, const std::function<std::string(int)>& part)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += part(i);
    return text;
}

std::string N(int i)
{
    return std::to_string(i);
}

class GeneratedDescriptions : public AppBundle {
protected:
    void SetUp() override
    {
        AppBundle::SetUp();
        ASSERT_TRUE(root.WriteFile(kPayload, GoodPackage()));
    }
    // The shipped engine description with more before its end.
    static std::string EngineWith(const std::string& more)
    {
        std::string text = Source("Contents/Resources/Engine.xml");
        text.insert(text.rfind("</pe>"), more);
        return text;
    }
    // Loads each case's descriptions through the application's start-up in
    // a child process and checks how it ended.
    void Load(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(root.WriteFile(kResources + "Engine.xml",
                                       c.engine.empty() ? Source("Contents/Resources/Engine.xml") : c.engine));
            ASSERT_TRUE(root.WriteFile(kResources + "Editor.xml",
                                       c.editor.empty() ? Source("Contents/Resources/Editor.xml") : c.editor));
            std::fflush(stdout);
            std::fflush(stderr);
            const pid_t child = platform::test::ForkChild([&] { return Run(c); });
            ASSERT_GT(child, 0);
            const platform::test::ChildEnd end = platform::test::WaitChildWithin(child, kBoundSeconds);
            EXPECT_FALSE(end.timedOut) << "still loading after " << kBoundSeconds << " s";
            EXPECT_EQ(end.signal, 0) << "crashed";
            EXPECT_NE(end.code, kChecksFailed) << "ran, but its checks failed (the child's lines above)";
            EXPECT_EQ(end.code, 0) << "ended " << end.seconds << " s after its start"
                                   << (end.code == 1 ? ": crashed (a sanitizer's report above)" : "");
        }
    }

private:
    // In the child: the application runs on its descriptions, shows every
    // page, takes clicks and quits; 0 when it ran through and a refused
    // description logged its error.
    int Run(const Case& c)
    {
        log.Clear();
        platform::clock::ScopedVirtual clock{1'000'000'000, /*sleepAdvances=*/true};
        ScriptedWindowApp app;
        int tick = 0;
        app.script = [&](uint64_t) {
            ++tick;
            if (tick <= 5) {
                if (auto* tab = app.P("ControlCenter/Tabs/ActiveTab"))
                    tab->SetValue(0, tick - 1, 0);
            } else if (tick == 6) {
                for (const CPoint& at : {CPoint(100, 118), CPoint(40, 64), CPoint(538, 230), CPoint(460, 34)}) {
                    (void)platform::carbon::PostMouseEvent(app.Window(), kEventMouseDown, at.x, at.y);
                    (void)platform::carbon::PostMouseEvent(app.Window(), kEventMouseUp, at.x, at.y);
                }
            } else if (tick == 8) {
                (void)platform::carbon::PostWindowCommand(app.Window(), kHICommandQuit);
            }
        };
        const int ran = app.Run(0, nullptr);
        const bool refused = c.refusal.empty() || log.Contains(c.refusal.c_str());
        if (ran != 0 || tick < 8 || !refused)
            std::fprintf(stderr, "%s: ran %d, %d ticks, refusal %s logged\n%s\n", c.name.c_str(), ran, tick,
                         refused ? "" : "not", log.Text().substr(0, 3000).c_str());
        return ran == 0 && tick >= 8 && refused ? 0 : kChecksFailed;
    }
};

// Each description cut at four places: whatever was read before the cut
// loads.
TEST_F(GeneratedDescriptions, Cut)
{
    std::vector<Case> cases;
    for (const char* file : {"Engine.xml", "Editor.xml"}) {
        const std::string whole = Source(std::string("Contents/Resources/") + file);
        for (int k = 1; k < 5; ++k) {
            const std::string cut = whole.substr(0, whole.size() * k / 5);
            const bool engine = file[1] == 'n';
            cases.push_back({std::string(file) + " cut at " + N(k) + "/5", engine ? cut : "", engine ? "" : cut, ""});
        }
    }
    Load(cases);
}

// Nesting far past the bound (300,000 containers, 7 MB, in the window's
// description; as many elements in the engine's) and right at it.
TEST_F(GeneratedDescriptions, Nested)
{
    const int deep = 300000;
    const std::string containers = Repeat(deep, [](int) { return std::string("<container width=\"9\">"); }) +
                                   Repeat(deep, [](int) { return std::string("</container>"); });
    const std::string atTheBound =
        Repeat(254, [](int) { return std::string("<container width=\"9\">"); }) +
        R"(<control type="button" bitmap="PNG/TabBackup.png"/>)" +
        Repeat(254, [](int) { return std::string("</container>"); });
    const std::string frame = R"(<editor><frame width="640" height="420">)";
    const std::vector<Case> cases = {
        {"300,000 nested containers", "", frame + containers + "</frame></editor>", "elements nested deeper than 256"},
        {"containers nested to the bound", "", frame + atTheBound + "</frame></editor>", ""},
        {"300,000 nested engine elements",
         EngineWith("<domain name=\"Deep\">" + Repeat(deep, [](int) { return std::string("<x>"); }) + "</domain>"), "",
         "elements nested deeper than 256"},
    };
    Load(cases);
}

// Expressions that loop or chain: one reading itself twice and flipping, in
// 4096 instances; a copy into its own operand; chains within and past the
// depth bound, following the page the window shows.
TEST_F(GeneratedDescriptions, Looping)
{
    auto chain = [](int length) {
        return "<domain name=\"L\"><set name=\"S\"><p name=\"P\"/></set>"
               "<expression name=\"E0\"><t p=\"ControlCenter/Tabs/ActiveTab\"/></expression>" +
               Repeat(length - 1, [](int k) {
                   return "<expression name=\"E" + N(k + 1) + "\"><t e=\"L/E" + N(k) + "\"/><t c=\"1\"/><t o=\"+\"/>"
                          "</expression>";
               }) +
               "</domain>";
    };
    const std::vector<Case> cases = {
        {"a flipping self-reader of 4096 instances",
         EngineWith("<domain name=\"L\"><expression name=\"E\" m=\"4096\"><t e=\"L/E\"/><t e=\"L/E\"/><t o=\"and\"/>"
                    "<t o=\"not\"/></expression></domain>"),
         "", "feeds back on its own operands"},
        {"a copy into its own operand",
         EngineWith("<domain name=\"L\"><set name=\"S\"><p name=\"X\" max=\"100000000\" d=\"1\"/></set>"
                    "<expression name=\"E\"><t p=\"L/S/X\"/><t o=\"addc\" c=\"1\"/><t o=\"copy\" p=\"L/S/X\"/>"
                    "</expression></domain>"),
         "", "feeds back on its own operands"},
        {"a chain of 200", EngineWith(chain(200)), "", ""},
        {"a chain of 3000", EngineWith(chain(3000)), "", "nested deeper than 1024 evaluations"},
    };
    Load(cases);
}

// Elements repeated past the totals, counts past their limits, a window of
// thousands of controls and menus of wide ranges.
TEST_F(GeneratedDescriptions, Huge)
{
    const std::vector<Case> cases = {
        {"parameters of 4096 instances",
         EngineWith("<domain name=\"H\"><set name=\"S\">" +
                    Repeat(40, [](int i) { return "<p name=\"P" + N(i) + "\" m=\"4096\"/>"; }) + "</set></domain>"),
         "", "instances in all"},
        {"lists of 65536 entries",
         EngineWith("<domain name=\"H\">" +
                    Repeat(20, [](int i) { return "<list name=\"L" + N(i) + "\" i=\"65536\" v=\"65536\"/>"; }) +
                    "</domain>"),
         "", "list slots in all"},
        {"texts of 65536 characters",
         EngineWith("<domain name=\"H\"><set name=\"S\">" +
                    Repeat(40, [](int i) { return "<s name=\"T" + N(i) + "\" max=\"65536\">t</s>"; }) +
                    "</set></domain>"),
         "", "bytes of text in all"},
        {"an expression of 4096 instances and 2000 tokens",
         EngineWith("<domain name=\"H\"><expression name=\"E\" m=\"4096\">" +
                    Repeat(2000, [](int) { return std::string("<t c=\"1\"/>"); }) + "</expression></domain>"),
         "", "token evaluations in all"},
        {"counts past their limits",
         EngineWith("<domain name=\"H\"><list name=\"L\" i=\"99999999999\" v=\"99999999999\"/><set name=\"S\">"
                    "<p name=\"P\" m=\"99999999999\" max=\"99999999999\"/><s name=\"T\" max=\"99999999999\"/></set>"
                    "</domain>"),
         "", "out of range"},
        {"menus of wide ranges",
         EngineWith("<domain name=\"W\"><set name=\"S\"><p name=\"Wide\" max=\"65535\"/></set></domain>"),
         R"(<editor><frame width="640" height="420">)" +
             Repeat(12, [](int) { return std::string(R"(<control type="menu" parameter="W/S/Wide"/>)"); }) +
             "</frame></editor>",
         "Menu of 65536 values not created"},
        {"20,000 buttons of huge coordinates", "",
         R"(<editor><frame width="99999999999" height="640">)" +
             Repeat(20000, [](int i) {
                 return R"(<control type="button" parameter="ControlCenter/TalvoZN/Busy" bitmap="PNG/TabBackup.png" left=")" +
                        N(i * 7919 % 100000) + R"(" top="99999999999" width="84" height="24"/>)";
             }) +
             "</frame></editor>",
         ""},
    };
    Load(cases);
}

// Names nobody knows: elements, attributes, control types, paths and
// operator words drawn at random (seeded), and bytes at random.
TEST_F(GeneratedDescriptions, UnknownNames)
{
    std::mt19937 random(152);
    auto word = [&](int length) {
        std::string text;
        for (int i = 0; i < length; ++i)
            text += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
        return text;
    };
    auto bytes = [&](size_t size) {
        std::string text(size, ' ');
        for (char& b : text)
            b = static_cast<char>(1 + random() % 255);
        return text;
    };
    std::string engineNames, editorNames, operators;
    for (int i = 0; i < 300; ++i) {
        engineNames += "<" + word(1 + random() % 8) + " " + word(1 + random() % 6) + "=\"" + word(random() % 12) +
                       "\"/>";
        editorNames += "<control type=\"" + word(1 + random() % 8) + "\" " + word(1 + random() % 6) + "=\"" +
                       word(random() % 12) + "\" parameter=\"" + word(3) + "/" + word(3) + "/" + word(3) + "\"/>";
        operators += "<t o=\"" + word(1 + random() % 4) + "\" p=\"ControlCenter/TalvoZN/" + word(4) + "\"/>";
    }
    const std::vector<Case> cases = {
        {"unknown engine elements", EngineWith("<domain name=\"U\">" + engineNames + "</domain>"), "", ""},
        {"unknown operators and paths",
         EngineWith("<domain name=\"U\"><expression name=\"E\">" + operators + "</expression></domain>"), "",
         "illegal token"},
        {"unknown control types and parameters", "",
         R"(<editor><frame width="640" height="420">)" + editorNames + "</frame></editor>", "Unknown control type"},
        {"random bytes as the engine's description", bytes(100000), "", ""},
        {"random bytes as the window's description", "", bytes(100000), ""},
    };
    Load(cases);
}

} // namespace
