/*
 * Checks the text of trace lines by capturing the system log and comparing whole lines. A trace
 * object writes an entry line when constructed and an exit line when destroyed, and lines in
 * between are indented by the current depth. Depth and scope numbers live in static counters
 * shared by all scopes, so scopes must close in reverse order and leave the depth at zero for the
 * next test. Expect builds the lines for the current build, since the server build prints scope
 * numbers.
 */
#include "drivers/tools/QvIOTrace.h"

#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <syslog.h>

#include <string>
#include <vector>

namespace {

using platform::log::Capture;
using platform::log::Channel;

// Also checks that each captured record went to the system channel as a warning, so every test
// that uses it covers this too.
std::vector<std::string> Lines(const Capture& capture)
{
    std::vector<std::string> out;
    for (const auto& r : capture.Records()) {
        EXPECT_EQ(r.channel, Channel::System);
        EXPECT_EQ(r.priority, LOG_WARNING);
        out.push_back(r.text);
    }
    return out;
}

// Expected lines of one build: the entry and exit forms differ.
struct Expect {
    std::string prefix = QvIOTrace::kPrefix;
    int first = 0; // server build: number of the first scope of the test

    std::string Indent(int depth) const { return prefix + std::string(size_t(depth) * 2, ' '); }
    // nth counts scopes from the start of the test, beginning at 0. The server build adds the
    // number first + nth after the value.
    std::string Enter(int depth, const std::string& name, const std::string& value, int nth) const
    {
        std::string line = "+" + Indent(depth) + " " + name + " " + value;
        if (qvbuild::kKind == qvbuild::Kind::Server)
            line += " " + std::to_string(first + nth);
        return line + "\n";
    }
    // The server build closes with the scope number, the others with the pointer given at entry.
    std::string Leave(int depth, const std::string& name, const std::string& pointer, int nth) const
    {
        if (qvbuild::kKind == qvbuild::Kind::Server)
            return "-" + Indent(depth) + " " + name + " " + std::to_string(first + nth) + "\n";
        return "-" + Indent(depth) + " " + name + " " + pointer + "\n";
    }
};

Expect ForThisBuild()
{
    Expect e;
#if defined(TALVO_BUILD_SERVER)
    // The next scope opened gets the counter plus one, so this must run before the test opens its
    // first scope.
    e.first = QvIOTrace::iTracefnCounter + 1;
#endif
    return e;
}

TEST(QvIOTrace, NestedScopesIndentTheirLines)
{
    Expect e = ForThisBuild();
    Capture capture;
    // Only printed and never dereferenced; a fixed address makes the expected text predictable.
    int* object = reinterpret_cast<int*>(0x1234);
    {
        QvIOTrace a("A", 5);
        {
            // A null name silences the scope: it writes no lines and adds no indent, so B is at
            // depth 1.
            QvIOTrace silent(nullptr, 9);
            silent.trace("never");
            QvIOTrace b("B", static_cast<void*>(object));
            b.trace("label", 7);
            b.tracex("hex", 0xBEEF);
            b.trace4c("code", 0x61756470); // 'audp'
        }
        // 0.125 is exact in binary, so two decimals is a tie, which rounds to the even digit:
        // 0.12.
        a.tracef("ratio", 0.125);
    }
    const std::vector<std::string> expected = {
        e.Enter(0, "A", "5", 0),
        e.Enter(1, "B", "0x1234", 2), // the silent scope still takes a number
        e.Indent(2) + " label 7\n",
        e.Indent(2) + " hex 0x0000BEEF\n",
        e.Indent(2) + " code audp\n",
        e.Leave(1, "B", "0x1234", 2),
        e.Indent(1) + " ratio 0.12\n",
        e.Leave(0, "A", "(nil)", 0),
    };
    EXPECT_EQ(Lines(capture), expected);
    EXPECT_EQ(QvIOTrace::iCountNestedTraces, 0);
}

TEST(QvIOTrace, PointerAndNumberLines)
{
    Capture capture;
    {
        QvIOTrace t("T", 1);
        int a = 0, b = 0;
        t.traceptr1("p", &a);
        t.traceptr2("pq", &a, &b);
        t.traceptr1_i("pi", &a, -3);
        t.trace("two", 1, 2);
        t.trace("three", 1, 2, 3);
        t.tracex2("x2", 1, -1);
        t.tracex3("x3", 0, 16, 255);
        t.trace("plain");
        // Drops the entry line and the first round of calls, so that the comparison sees only the
        // lines written below.
        capture.Clear();
        char pa[32], pb[32];
        // The addresses of locals change from run to run, so the expected text is made with the
        // same %p format.
        std::snprintf(pa, sizeof pa, "%p", static_cast<void*>(&a));
        std::snprintf(pb, sizeof pb, "%p", static_cast<void*>(&b));
        t.traceptr1("p", &a);
        t.traceptr2("pq", &a, &b);
        t.traceptr1_i("pi", &a, -3);
        std::string in = std::string(QvIOTrace::kPrefix) + "  ";
        EXPECT_EQ(Lines(capture), (std::vector<std::string>{in + " p  " + pa + "\n",
                                                            in + " pq  " + pa + "  " + pb + "\n",
                                                            in + " pi  " + pa + " -3\n"}));
        capture.Clear();
        t.trace("two", 1, 2);
        t.trace("three", 1, 2, 3);
        t.tracex2("x2", 1, -1);
        t.tracex3("x3", 0, 16, 255);
        t.trace("plain");
        EXPECT_EQ(Lines(capture), (std::vector<std::string>{in + " two 1 2\n", in + " three 1 2 3\n",
                                                            in + " x2 0x00000001 0xFFFFFFFF\n",
                                                            in + " x3 0x00000000 0x00000010 0x000000FF\n",
                                                            in + " plain\n"}));
    }
}

TEST(QvIOTrace, DeepNestingStaysInItsWorkArea)
{
    Capture capture;
    std::vector<QvIOTrace*> scopes;
    for (int i = 0; i < 100; ++i)
        scopes.push_back(new QvIOTrace("deep", i));
    scopes.back()->trace("bottom");
    // Deletes the newest first, as nested blocks would, so that each exit line matches the
    // innermost open scope.
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it)
        delete *it;
    auto lines = Lines(capture);
    // 100 entry lines, one for "bottom" and 100 exit lines. The entries take indexes 0 to 99,
    // which puts "bottom" at 100.
    ASSERT_EQ(lines.size(), 201u);
    // The indent stops growing at kMaxIndentLevels, two spaces a level, although 100 scopes are
    // open.
    std::string widest = std::string(QvIOTrace::kPrefix) + std::string(2 * QvIOTrace::kMaxIndentLevels, ' ');
    EXPECT_EQ(lines[100], widest + " bottom\n");
    EXPECT_EQ(QvIOTrace::iCountNestedTraces, 0);
}

TEST(DbgPrint, WritesOneWarningLine)
{
    Capture capture;
    DbgPrint("XRLIB: value %d\n", 42);
    EXPECT_EQ(Lines(capture), std::vector<std::string>{"XRLIB: value 42\n"});
}

} // namespace
