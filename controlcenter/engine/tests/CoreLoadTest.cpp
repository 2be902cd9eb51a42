#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Domain.h"
#include "controlcenter/engine/Expression.h"
#include "controlcenter/engine/Parameter.h"
#include "controlcenter/engine/StringParameter.h"
#include "controlcenter/engine/Stringlist.h"
#include "controlcenter/engine/tests/EngineRecorder.h"
#include "controlcenter/engine/tests/LoadedEngine.h"
#include "framework/resources/Resource.h"
#include "framework/resources/testing/ScopedThisBundle.h"
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace Morvex::LogicEngine;
using enginetest::Recorder;

const char kEngine[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<pe>
  <domain name="ControlCenter">
    <list name="Banks" i="2" v="3">
      <e i="0" s="A"/>
      <e i="1" s="B"/>
      <e i="2" v="3" s="ROM"/>
    </list>
    <set name="TalvoZN">
      <p name="Busy" max="1"/>
      <p name="Bank" max="2" l="Banks" d="3"/>
      <param name="Slot" max="15" m="2" e="SlotOn"/>
      <parameter name="Level" min="10" max="200" d="50" c="100"/>
      <s name="DeviceName" max="16" e="CanStart">Talvo &amp; Co</s>
    </set>
    <set name="Slots">
      <p name="Used" max="1" m="2"/>
    </set>
    <expression name="CanStart">
      <t p="ControlCenter/TalvoZN/Busy"/>
      <t o="not"/>
    </expression>
    <expression name="SlotOn" m="2">
      <t p="ControlCenter/Slots/Used"/>
      <t o="not"/>
    </expression>
    <expression name="Follow">
      <token p="ControlCenter/TalvoZN/Level"/>
      <t o="subc" c="40"/>
      <t o="copy" p="ControlCenter/TalvoZN/Slot"/>
    </expression>
  </domain>
  <domain name="Other">
    <set name="S"><p name="X"/></set>
    <expression name="ReadsFirst"><t e="ControlCenter/CanStart"/></expression>
  </domain>
</pe>
)";

// A temporary application bundle that holds the engine description.
class EngineResource : public ::testing::Test {
protected:
    platform::test::TempRoot root;
    const std::string kBundle = "/Applications/Talvo Control Center.app";
    bool written = root.WriteFile(kBundle + "/Contents/Resources/Engine.xml", kEngine);
    Morvex::IO::test::ScopedThisBundle bundle{kBundle};
};

TEST_F(EngineResource, LoadsTheDescriptionFromTheBundle)
{
    Core core;
    core.Init(65536);
    ASSERT_TRUE(written);
    Morvex::IO::Resource resource("XML/Engine.xml");
    platform::log::Capture log;
    ASSERT_TRUE(core.LoadFromXML(resource));
    EXPECT_EQ(log.Text(), "");

    Parameter* busy = core.GetParameter("ControlCenter/TalvoZN/Busy");
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(busy->GetMaximum(), 1);
    EXPECT_EQ(busy->GetInstanceCount(), 1);

    Parameter* bank = core.GetParameter("ControlCenter/TalvoZN/Bank");
    ASSERT_NE(bank, nullptr);
    ASSERT_NE(bank->GetStringlist(), nullptr);
    EXPECT_TRUE(bank->GetStringlist()->DoesMap());
    EXPECT_EQ(bank->GetValue(0), 2); // default 3 is the mapped value of index 2
    EXPECT_STREQ(bank->GetValueText(0), "ROM");

    Parameter* level = core.GetParameter("ControlCenter/TalvoZN/Level");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->GetMinimum(), 10);
    EXPECT_EQ(level->GetCenter(), 100);
    EXPECT_FLOAT_EQ(level->GetValueAsFloat(0), 0.2222222f);

    auto* name = dynamic_cast<StringParameter*>(core.GetParameter("ControlCenter/TalvoZN/DeviceName"));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name->GetValueText(0), "Talvo & Co");
    EXPECT_EQ(name->GetCapacity(), 16u);

    // Expressions were evaluated at their end; enabled flags taken at the
    // domain's end; copies ran during loading.
    Expression* canStart = core.GetExpression("ControlCenter/CanStart");
    ASSERT_NE(canStart, nullptr);
    EXPECT_EQ(canStart->GetLastResult(0), 1);
    EXPECT_TRUE(name->IsEnabled(0));
    Parameter* slot = core.GetParameter("ControlCenter/TalvoZN/Slot");
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->GetInstanceCount(), 2);
    EXPECT_TRUE(slot->IsEnabled(1));
    EXPECT_EQ(slot->GetValue(0), 10);
    EXPECT_EQ(core.GetExpression("Other/ReadsFirst")->GetLastResult(0), 1);

    // The engine now reacts to changes.
    Recorder rec;
    canStart->AddSink(&rec);
    name->AddSink(&rec);
    busy->SetValue(0, 1, 0);
    EXPECT_EQ(rec.trace, "PE(DeviceName,0) EC(CanStart,0)"); // the parameter subscribed first
    EXPECT_FALSE(name->IsEnabled(0));
    core.GetParameter("ControlCenter/Slots/Used")->SetValue(1, 1, 0);
    EXPECT_FALSE(slot->IsEnabled(1));
    EXPECT_TRUE(slot->IsEnabled(0));
    level->SetValue(0, 52, 0);
    EXPECT_EQ(slot->GetValue(0), 12);
}

TEST_F(EngineResource, MissingResourceBuildsNothing)
{
    Core core;
    core.Init(65536);
    Morvex::IO::Resource resource("XML/Missing.xml");
    EXPECT_FALSE(core.LoadFromXML(resource));
    EXPECT_EQ(core.GetDomain("ControlCenter"), nullptr);
}

TEST(CoreLoad, NeedsTheNamePoolFirst)
{
    Core core;
    platform::log::Capture log;
    EXPECT_FALSE(core.LoadFromText(kEngine, sizeof(kEngine) - 1));
    EXPECT_TRUE(log.Contains("before the name pool exists"));
}

using enginetest::Doc;
using enginetest::Loaded;

TEST(CoreLoad, LanguageRules)
{
    struct Case {
        const char* what;
        std::string text;
        std::function<void(Loaded&)> check;
    } cases[] = {
        {"an unknown element with a name inside a domain starts a new domain",
         "<pe><domain name=\"D\"><x name=\"E\"/><set name=\"S\"><p name=\"P\"/></set></domain></pe>",
         [](Loaded& l) {
             EXPECT_NE(l.P("E/S/P"), nullptr);
             EXPECT_EQ(l.P("D/S/P"), nullptr);
         }},
        {"minimum is not min but an instance count",
         Doc("<set name=\"S\"><p name=\"P\" minimum=\"3\"/></set>"),
         [](Loaded& l) {
             ASSERT_NE(l.P("D/S/P"), nullptr);
             EXPECT_EQ(l.P("D/S/P")->GetInstanceCount(), 3);
             EXPECT_EQ(l.P("D/S/P")->GetMinimum(), 0);
             EXPECT_EQ(l.P("D/S/P")->GetMaximum(), 127);
         }},
        {"elements and attributes by first letter",
         Doc("<list nam=\"L\" items=\"1\" values=\"1\"><entry index=\"1\" string=\"one\"/></list>"
             "<set name=\"S\"><parameter name=\"P\" list=\"L\" default=\"1\" max=\"1\"/></set>"
             "<expression name=\"E\"><token const=\"4\"/></expression>"),
         [](Loaded& l) {
             ASSERT_NE(l.P("D/S/P"), nullptr);
             EXPECT_STREQ(l.P("D/S/P")->GetValueText(0), "one");
             ASSERT_NE(l.E("D/E"), nullptr);
             EXPECT_EQ(l.E("D/E")->GetLastResult(0), 4);
         }},
        {"a list with only name and i is not made",
         Doc("<list name=\"L\" i=\"2\"><e i=\"0\" s=\"x\"/></list><set name=\"S\"><p name=\"P\" l=\"L\"/></set>"),
         [](Loaded& l) {
             EXPECT_EQ(l.core.GetDomain("D")->GetStringlist("L"), nullptr);
             EXPECT_EQ(l.P("D/S/P")->GetStringlist(), nullptr);
             EXPECT_TRUE(l.log.Contains("string list 'L' not found"));
         }},
        {"an entry's missing index or value is the other one",
         Doc("<list name=\"L\" i=\"6\" v=\"6\"><e i=\"3\" s=\"three\"/><e v=\"5\" s=\"five\"/>"
             "<e i=\"1\"/><e v=\"2\" s=\"two\"/></list>"),
         [](Loaded& l) {
             Stringlist* list = l.core.GetDomain("D")->GetStringlist("L");
             ASSERT_NE(list, nullptr);
             EXPECT_STREQ(list->GetEntry(3), "three");
             EXPECT_STREQ(list->GetEntry(5), "five");
             EXPECT_STREQ(list->GetEntry(2), "two"); // the entry without text passed nothing on
             EXPECT_EQ(list->GetEntry(1), nullptr);
             EXPECT_FALSE(list->DoesMap());
         }},
        {"token kinds from c, p, o",
         Doc("<set name=\"S\"><p name=\"A\" d=\"7\"/><p name=\"B\"/></set>"
             "<expression name=\"C\"><t c=\"9\"/></expression>"
             "<expression name=\"P\"><t p=\"D/S/A\"/></expression>"
             "<expression name=\"O\"><t c=\"2\" o=\"addc\" p=\"D/S/A\"/></expression>"
             "<expression name=\"Bad\"><t c=\"1\"/><t o=\"plus\"/></expression>"
             "<expression name=\"Copy\"><t p=\"D/S/A\"/><t o=\"copy\" p=\"D/S/B\"/></expression>"),
         [](Loaded& l) {
             EXPECT_EQ(l.E("D/C")->GetLastResult(0), 9);
             EXPECT_EQ(l.E("D/P")->GetLastResult(0), 7);
             EXPECT_EQ(l.E("D/O")->GetTokens().size(), 1u);
             EXPECT_EQ(l.E("D/O")->GetTokens()[0].kind, kExprAddConst); // o decides wherever it stands
             EXPECT_EQ(l.E("D/Bad")->GetTokens().size(), 1u);
             EXPECT_EQ(l.log.Count("ERROR: illegal token\n"), 1u);
             EXPECT_EQ(l.P("D/S/B")->GetValue(0), 7);
             l.P("D/S/B")->SetValue(0, 1, 0); // the copy target is no operand
             EXPECT_EQ(l.E("D/Copy")->GetLastResult(0), 7);
             l.P("D/S/A")->SetValue(0, 3, 0);
             EXPECT_EQ(l.P("D/S/B")->GetValue(0), 3);
         }},
        {"a token without p uses the parameter set last",
         Doc("<set name=\"S\"><p name=\"A\" d=\"5\"/></set><expression name=\"E\"><t o=\"param\"/></expression>"),
         [](Loaded& l) { EXPECT_EQ(l.E("D/E")->GetLastResult(0), 5); }},
        {"a text parameter without max holds no text",
         Doc("<set name=\"S\"><s name=\"T\">Hello</s></set>"),
         [](Loaded& l) {
             ASSERT_NE(l.P("D/S/T"), nullptr);
             EXPECT_STREQ(l.P("D/S/T")->GetValueText(0), "");
             EXPECT_EQ(l.P("D/S/T")->GetInstanceCount(), 1);
             EXPECT_EQ(l.P("D/S/T")->GetValue(0), 0);
         }},
        {"two domains of one name: paths reach the first",
         "<pe><domain name=\"D\"><set name=\"S\"><p name=\"A\"/></set></domain>"
         "<domain name=\"D\"><set name=\"S\"><p name=\"B\"/></set></domain></pe>",
         [](Loaded& l) {
             EXPECT_NE(l.P("D/S/A"), nullptr);
             EXPECT_EQ(l.P("D/S/B"), nullptr);
             EXPECT_TRUE(l.log.Contains("domain 'D' defined twice"));
         }},
        {"a root other than pe builds nothing and reports nothing",
         "<engine><domain name=\"D\"><set name=\"S\"><p name=\"A\"/></set></domain></engine>",
         [](Loaded& l) {
             EXPECT_EQ(l.core.GetDomain("D"), nullptr);
             EXPECT_EQ(l.log.Text(), "");
         }},
        {"enabling expression defined later in the domain",
         Doc("<set name=\"S\"><p name=\"A\" e=\"Off\" m=\"2\"/></set>"
             "<expression name=\"Off\" m=\"2\"><t c=\"0\"/></expression>"),
         [](Loaded& l) {
             EXPECT_FALSE(l.P("D/S/A")->IsEnabled(0));
             EXPECT_FALSE(l.P("D/S/A")->IsEnabled(1));
         }},
        {"a long enabling name reaches its own expression, not one named by its start",
         Doc("<set name=\"S\"><p name=\"A\" e=\"" + std::string(300, 'n') + "\"/></set>"
             "<expression name=\"" + std::string(255, 'n') + "\"><t c=\"0\"/></expression>"
             "<expression name=\"" + std::string(300, 'n') + "\"><t c=\"1\"/></expression>"),
         [](Loaded& l) { EXPECT_TRUE(l.P("D/S/A")->IsEnabled(0)); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded l(c.text);
        EXPECT_TRUE(l.ok);
        c.check(l);
    }
}

// A description loaded, the line its load logs, and what it built.
struct LoadCase {
    const char* what;
    std::string text;
    const char* log; // logged once
    std::function<void(Loaded&)> check;
};

template <size_t N>
void LoadEach(const LoadCase (&cases)[N])
{
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded l(c.text);
        EXPECT_TRUE(l.ok);
        EXPECT_EQ(l.log.Count(c.log), 1u) << l.log.Text().substr(0, 2000);
        if (c.check)
            c.check(l);
    }
}

TEST(CoreLoad, FaultyDescriptionsAreLoggedAndSkipped)
{
    const std::string big = "<pe><domain name=\"D\"><set name=\"S\"><p name=\"P\" m=\"99999999\"/></set></domain></pe>";
    const LoadCase cases[] = {
        {"domain without name", "<pe><domain><set name=\"S\"><p name=\"P\"/></set></domain></pe>",
         "set 'S' outside a named domain", [](Loaded& l) { EXPECT_EQ(l.P("/S/P"), nullptr); }},
        {"set without name", Doc("<set><p name=\"P\"/></set>"), "parameter 'P' without name or outside a named set",
         nullptr},
        {"parameter without name", Doc("<set name=\"S\"><p name=\"A\"/><p max=\"3\"/></set>"),
         "parameter '' without name",
         [](Loaded& l) { EXPECT_EQ(l.core.GetDomain("D")->GetSet("S")->GetFirst()->GetNext(), nullptr); }},
        {"expression without token", Doc("<expression name=\"E\"></expression>"), "expression 'E' not built",
         [](Loaded& l) { EXPECT_EQ(l.E("D/E"), nullptr); }},
        {"expression without name", Doc("<expression name=\"A\"><t c=\"1\"/></expression><expression><t c=\"2\"/></expression>"),
         "expression '' not built", [](Loaded& l) { EXPECT_EQ(l.E("D/A")->GetLastResult(0), 1); }},
        {"token naming nothing", Doc("<expression name=\"E\"><t p=\"D/S/None\"/><t e=\"D/None\"/><t c=\"3\"/></expression>"),
         "parameter 'D/S/None' not found", [](Loaded& l) {
             EXPECT_EQ(l.E("D/E")->GetTokens().size(), 1u);
             EXPECT_TRUE(l.log.Contains("expression 'D/None' not found"));
         }},
        {"enabling name naming nothing", Doc("<set name=\"S\"><p name=\"P\" e=\"Nope\"/></set>"),
         "enabling expression 'Nope' of 'P' not found",
         [](Loaded& l) { EXPECT_EQ(l.P("D/S/P")->GetEnabledExpression(), nullptr); }},
        {"enabling expression with fewer instances",
         Doc("<set name=\"S\"><p name=\"P\" m=\"3\" e=\"E\"/></set><expression name=\"E\"><t c=\"0\"/></expression>"),
         "has fewer instances than 'P'", [](Loaded& l) {
             EXPECT_FALSE(l.P("D/S/P")->IsEnabled(0));
             EXPECT_TRUE(l.P("D/S/P")->IsEnabled(2));
         }},
        {"huge instance count", big, "instance count 99999999 out of range; 4096 taken",
         [](Loaded& l) { EXPECT_EQ(l.P("D/S/P")->GetInstanceCount(), Core::kMaxInstances); }},
        {"wrapped list size", Doc("<list name=\"L\" i=\"0xFFFFFFFF\" v=\"2\"><e i=\"0\" s=\"a\"/></list>"),
         "list entry count 0xFFFFFFFF out of range; 0 taken",
         [](Loaded& l) { EXPECT_STREQ(l.core.GetDomain("D")->GetStringlist("L")->GetEntry(0), "a"); }},
        {"entry outside its list", Doc("<list name=\"L\" i=\"2\" v=\"2\"><e i=\"7\" s=\"far\"/></list>"),
         "entry 'far' (index 7, value 7) outside list 'L'", nullptr},
        {"syntax error keeps what was built",
         Doc("<set name=\"S\"><p name=\"A\"/><p name='B'/></set>"), "syntax error in attribute at line 1 column 57",
         [](Loaded& l) {
             EXPECT_NE(l.P("D/S/A"), nullptr);
             EXPECT_EQ(l.P("D/S/B"), nullptr);
         }},
        {"an expression reading itself is a loop, ended at once",
         Doc("<expression name=\"E\"><t c=\"1\"/><t e=\"D/E\"/><t o=\"add\"/></expression>"),
         "expression 'E' feeds back on its own operands", nullptr},
    };
    LoadEach(cases);
}

// Each count of one element is bounded, and so is their sum: a description
// that repeats a large element gets the elements past the total refused,
// each logged, and the rest built. (Before, 17 parameters of 4096
// instances were all built, and a few hundred kilobytes of such elements
// asked for gigabytes.)
TEST(CoreLoad, TotalsRefuseTheElementPastThem)
{
    auto repeat = [](int times, const std::function<std::string(int)>& element) {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += element(i);
        return text;
    };
    auto n = [](int i) { return std::to_string(i); };
    std::string tokens = repeat(256, [](int) { return std::string("<t c=\"1\"/>"); });
    const LoadCase cases[] = {
        {"instances", Doc("<set name=\"S\">" + repeat(17, [&](int i) { return "<p name=\"P" + n(i) + "\" m=\"4096\"/>"; }) +
                          "</set>"),
         "parameter 'P16' not built: the engine's descriptions ask for more than 65536 instances in all",
         [](Loaded& l) {
             EXPECT_EQ(l.P("D/S/P15")->GetInstanceCount(), 4096);
             EXPECT_EQ(l.P("D/S/P16"), nullptr);
         }},
        {"list slots",
         Doc(repeat(8, [&](int i) { return "<list name=\"L" + n(i) + "\" i=\"65536\" v=\"65536\"><e i=\"1\" s=\"x\"/></list>"; }) +
             "<set name=\"S\"><p name=\"P\" l=\"L7\"/></set>"),
         "list 'L7' not built: the engine's descriptions ask for more than 1048576 list slots in all",
         [](Loaded& l) {
             EXPECT_STREQ(l.core.GetDomain("D")->GetStringlist("L6")->GetEntry(1), "x");
             EXPECT_EQ(l.core.GetDomain("D")->GetStringlist("L7"), nullptr);
             EXPECT_EQ(l.P("D/S/P")->GetStringlist(), nullptr);
         }},
        {"text", Doc("<set name=\"S\">" + repeat(16, [&](int i) { return "<s name=\"T" + n(i) + "\" max=\"65536\">t</s>"; }) +
                     "</set>"),
         "text parameter 'T15' not built: the engine's descriptions ask for more than 1048576 bytes of text in all",
         [](Loaded& l) {
             EXPECT_STREQ(l.P("D/S/T14")->GetValueText(0), "t");
             EXPECT_EQ(l.P("D/S/T15"), nullptr);
         }},
        {"token evaluations",
         Doc("<expression name=\"Full\" m=\"4096\">" + tokens + "</expression><expression name=\"Over\"><t c=\"7\"/>" +
             "</expression>"),
         "tokens of expression 'Over' not built: the engine's descriptions ask for more than 1048576 token evaluations",
         [](Loaded& l) {
             EXPECT_EQ(l.E("D/Full")->GetLastResult(4095), 1);
             EXPECT_TRUE(l.E("D/Over")->GetTokens().empty());
             EXPECT_EQ(l.E("D/Over")->GetLastResult(0), 0);
         }},
        {"an expression's instances",
         Doc("<set name=\"S\">" + repeat(16, [&](int i) { return "<p name=\"P" + n(i) + "\" m=\"4096\"/>"; }) +
             "</set><expression name=\"E\" m=\"4096\"><t c=\"1\"/></expression>"),
         "expression 'E' not built: the engine's descriptions ask for more than 65536 instances in all",
         [](Loaded& l) {
             EXPECT_EQ(l.E("D/E"), nullptr);
             EXPECT_FALSE(l.log.Contains("no name, no named domain or no token"));
         }},
    };
    LoadEach(cases);
}

// A parameter set up again while in use (as the application gives the ROM
// source and target parameters a device's banks) announces each instance it
// keeps: what reads it follows (before, an expression and a view kept what
// they had read of the old value). Its instances keep their subscribers and
// enabled flags; a new one takes its flag from the enabling expression.
TEST(CoreLoad, AParameterSetUpAgainAnnouncesItsInstances)
{
    Loaded l(Doc("<set name=\"S\"><p name=\"Q\" max=\"1\" m=\"3\"/><p name=\"P\" max=\"9\" m=\"2\" e=\"On\"/></set>"
                 "<expression name=\"On\" m=\"3\"><t p=\"D/S/Q\"/><t o=\"not\"/></expression>"
                 "<expression name=\"Shown\" m=\"2\"><t p=\"D/S/P\"/><t c=\"0\"/><t o=\"gt\"/></expression>"));
    ASSERT_TRUE(l.ok);
    Parameter* p = l.P("D/S/P");
    l.P("D/S/Q")->SetValue(1, 1, 0); // instance 1 disabled
    l.P("D/S/Q")->SetValue(2, 1, 0); // and the third, not there yet
    p->SetValue(0, 3, 0);
    ASSERT_EQ(l.E("D/Shown")->GetLastResult(0), 1);
    Recorder rec;
    p->AddSink(&rec);
    p->GetInstance(0)->AddSink(&rec);
    l.E("D/Shown")->AddSink(&rec);

    p->Initialize(0, 4, 0, 0, nullptr, 3);
    EXPECT_EQ(rec.trace, "EC(Shown,0) PC(P,0) IC(P,0) PC(P,1)"); // depth first: Shown subscribed first
    EXPECT_EQ(l.E("D/Shown")->GetLastResult(0), 0);
    EXPECT_TRUE(p->IsEnabled(0));
    EXPECT_FALSE(p->IsEnabled(1));
    EXPECT_FALSE(p->IsEnabled(2));
    rec.Clear();
    p->SetValue(0, 9, 0); // the new range
    EXPECT_EQ(p->GetValue(0), 4);
    EXPECT_EQ(rec.trace, "EC(Shown,0) PC(P,0) IC(P,0)");
    p->Initialize(0, 4, 0, 0, nullptr, 1);
    EXPECT_EQ(p->GetInstanceCount(), 1);
    EXPECT_EQ(l.E("D/Shown")->GetLastResult(0), 0);
}

TEST(CoreLoad, FullNamePoolLeavesObjectsUnbuilt)
{
    // Room for "D" and "S" only.
    Loaded l(Doc("<set name=\"S\"><p name=\"Param\"/></set>"), 4);
    EXPECT_TRUE(l.log.Contains("engine name pool full; 'Param' stays without name"));
    EXPECT_NE(l.core.GetDomain("D"), nullptr);
    EXPECT_EQ(l.core.GetDomain("D")->GetSet("S")->GetFirst(), nullptr);
}

TEST(CoreLoad, PathLookups)
{
    Loaded l(Doc("<set name=\"S\"><p name=\"P\"/></set><expression name=\"X\"><t c=\"1\"/></expression>"
                 "<set name=\"Both\"/><expression name=\"Both\"><t c=\"1\"/></expression>"));
    const std::string longDomain(250, 'D'), longSet = "D/" + std::string(150, 'S') + "/P";
    struct Case {
        std::string path;
        bool parameter; // true: GetParameter, false: GetExpression
        bool found;
    } cases[] = {
        {"D/S/P", true, true},  {"D/S", true, false},   {"D", true, false},        {"", true, false},
        {"D/S/P/", true, false}, {"X/S/P", true, false}, {longDomain + "/S/P", true, false},
        {longSet, true, false}, {"D/X", false, true},   {"D/S/P", false, false},   {"D/Both", false, false},
        {"D", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 30));
        bool found = c.parameter ? l.P(c.path.c_str()) != nullptr : l.E(c.path.c_str()) != nullptr;
        EXPECT_EQ(found, c.found);
    }
    EXPECT_EQ(l.core.GetParameter(nullptr), nullptr);
}

TEST(CoreLoad, ApplicationParametersJoinALoadedSet)
{
    Loaded l(Doc("<set name=\"App\"/><expression name=\"Any\"><t c=\"1\"/></expression>"));
    Domain* d = l.core.GetDomain("D");
    auto* mine = new Parameter();
    mine->SetNameRef("Mine");
    mine->Initialize(0, 5, 2, 0, nullptr, 1);
    EXPECT_EQ(d->AddParameter(d->GetSet("App"), mine), mine);
    EXPECT_EQ(l.P("D/App/Mine"), mine);
    EXPECT_EQ(d->AddParameter(nullptr, "Orphan"), nullptr);
}

} // namespace
