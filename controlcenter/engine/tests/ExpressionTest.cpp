#include "controlcenter/engine/Expression.h"
#include "controlcenter/engine/Parameter.h"
#include "controlcenter/engine/tests/EngineRecorder.h"
#include "platform/system/Log.h"

#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

using namespace Morvex::LogicEngine;
using enginetest::Recorder;

struct Named : Parameter {
    Named(const char* name, int max = 127, int count = 1)
    {
        SetNameRef(name);
        Initialize(0, max, 0, 0, nullptr, count);
    }
};

struct NamedExpression : Expression {
    explicit NamedExpression(const char* name, int count = 1)
    {
        SetNameRef(name);
        Initialize(count);
    }
};

// Tokens from a short text: numbers are const tokens, "word:n" a token with
// constant n, other words operators.
void AddTokens(Expression& e, const std::string& text)
{
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        char* end = nullptr;
        long number = std::strtol(word.c_str(), &end, 10);
        if (*end == 0) {
            e.AddToken(kExprConst, static_cast<int>(number));
        } else if (auto colon = word.find(':'); colon != std::string::npos) {
            e.AddToken(static_cast<_ExprType>(OperatorKind(word.substr(0, colon).c_str())),
                       std::atoi(word.c_str() + colon + 1));
        } else {
            ASSERT_NE(OperatorKind(word.c_str()), 0) << word;
            e.AddToken(static_cast<_ExprType>(OperatorKind(word.c_str())), 0);
        }
    }
}

TEST(Expression, EvaluatesPostfixTokens)
{
    struct Case {
        const char* tokens;
        int result;
        const char* log; // expected log fragment, or null for none
    } cases[] = {
        {"3 5 7 in", 1, nullptr},
        {"6 5 7 in", 0, nullptr},
        {"5 6 4 in", 0, nullptr}, // not an interval test: 5 <= 6 but 5 > 4
        {"6 5 7 out", 1, nullptr},
        {"3 5 7 out", 0, nullptr},
        {"7 2 /", 3, nullptr},
        {"-7 2 /", -3, nullptr},
        {"7 2 %", 1, nullptr},
        {"-7 2 %", -1, nullptr},
        {"7 2 -", 5, nullptr},
        {"7 2 sub", 5, nullptr},
        {"7 subc:2", 5, nullptr},
        {"7 addc:2", 9, nullptr},
        {"2 9 +", 11, nullptr},
        {"6 7 *", 42, nullptr},
        {"5 not", 0, nullptr},
        {"0 not", 1, nullptr},
        {"1 0 or", 1, nullptr},
        {"0 0 or", 0, nullptr},
        {"1 0 and", 0, nullptr},
        {"2 3 and", 1, nullptr},
        {"3 3 =", 1, nullptr},
        {"2 3 equals", 0, nullptr},
        {"2 3 !=", 1, nullptr},
        {"2 3 <", 1, nullptr},
        {"3 3 <=", 1, nullptr},
        {"2 3 >", 0, nullptr},
        {"3 3 gte", 1, nullptr},
        {"2 9 max", 9, nullptr},
        {"2 9 min", 2, nullptr},
        {"4 store:0 recall:0 recall:0 *", 16, nullptr},
        {"recall:3", 0, nullptr}, // a slot read before any store holds 0
        {"1 2 3", 3, nullptr},    // values below the top are dropped
        {"", 0, nullptr},
        // Wrap-around and the divisions that would trap.
        {"2147483647 1 +", INT_MIN, nullptr},
        {"-2147483648 1 -", INT_MAX, nullptr},
        {"65536 65536 *", 0, nullptr},
        {"-2147483648 -1 /", INT_MIN, nullptr},
        {"-2147483648 -1 %", 0, nullptr},
        {"5 0 /", 0, nullptr},
        {"5 0 %", 0, nullptr},
        // Faults of a description: reported, the evaluation goes on.
        {"1 store:20 9", 9, "Value out of bounds in opStore"},
        {"recall:-1 not", 1, "Value out of bounds in opRecall"},
        {"+", 0, "too few values"},
        {"4 in", 1, "too few values"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tokens);
        NamedExpression e("E");
        AddTokens(e, c.tokens);
        platform::log::Capture log;
        EXPECT_EQ(e.GetResult(0, 0), c.result);
        if (c.log)
            EXPECT_TRUE(log.Contains(c.log)) << log.Text();
        else
            EXPECT_EQ(log.Text(), "");
    }
}

TEST(Expression, UnknownTokenKindEvaluatesToZeroWithALogLine)
{
    NamedExpression e("E");
    e.AddToken(kExprConst, 5);
    e.AddToken(static_cast<_ExprType>(27), 0);
    platform::log::Capture log;
    EXPECT_EQ(e.GetResult(0, 0), 0);
    EXPECT_TRUE(log.Contains("illegal token kind 27"));
}

TEST(Expression, OperatorWordsCoverTheTable)
{
    struct Case {
        const char* word;
        int kind;
    } cases[] = {{"const", 1}, {"eq", 9}, {"=", 9}, {"ne", 10}, {"lte", 12}, {"%", 22}, {"min", 26},
                 {"EQ", 0},    {"", 0},   {"mod", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(OperatorKind(c.word), c.kind) << c.word;
}

TEST(Expression, ParameterChangePropagatesThroughCopy)
{
    Named a("A"), b("B");
    NamedExpression e("E");
    e.AddToken(&a);
    e.AddToken(kExprConst, 1);
    e.AddToken(kExprAdd, 0);
    e.AddToken(kExprCopy, &b);
    Recorder rec;
    b.AddSink(&rec);
    e.AddSink(&rec);
    e.GetResultObject(0)->AddSink(&rec);

    a.SetValue(0, 5, 4);
    EXPECT_EQ(b.GetValue(0), 6);
    EXPECT_EQ(e.GetLastResult(0), 6);
    EXPECT_EQ(rec.trace, "PC(B,0,f4) EC(E,0,f4) RC(E,0,f4)");
    rec.Clear();
    a.SetValue(0, 5, 0);
    EXPECT_EQ(rec.trace, "");
    // The copy target is not an operand: changing it evaluates nothing.
    b.SetValue(0, 50, 0);
    EXPECT_EQ(e.GetLastResult(0), 6);
}

TEST(Expression, FirstEvaluationNotifiesOnlyWhenTheResultIsNotZero)
{
    for (int value : {0, 1}) {
        NamedExpression e("E");
        e.AddToken(kExprConst, value);
        Recorder rec;
        e.AddSink(&rec);
        e.GetResult(0, 0);
        EXPECT_EQ(rec.trace, value ? "EC(E,0)" : "");
    }
}

TEST(Expression, ExprTokenReadsTheLastResultAndFollowsItsChanges)
{
    Named a("A");
    // Subscribed to A before the expression it reads: sees the old result,
    // then is evaluated again when that result changes.
    NamedExpression reader("Reader");
    NamedExpression source("Source");
    reader.AddToken(&a);
    reader.AddToken(&source);
    reader.AddToken(kExprAdd, 0);
    source.AddToken(&a);
    source.AddToken(kExprConst, 10);
    source.AddToken(kExprMul, 0);
    Recorder rec;
    reader.AddSink(&rec);
    a.SetValue(0, 2, 0);
    EXPECT_EQ(source.GetLastResult(0), 20);
    EXPECT_EQ(reader.GetLastResult(0), 22);
    EXPECT_EQ(rec.trace, "EC(Reader,0) EC(Reader,0)"); // 2 with the old result, then 22
}

TEST(Expression, EachInstanceReadsItsOwnInstances)
{
    Named a("A", 127, 2), b("B", 127, 2);
    NamedExpression e("E", 2);
    e.AddToken(&a);
    e.AddToken(&b);
    e.AddToken(kExprSub, 0);
    a.SetValue(1, 9, 0);
    b.SetValue(1, 4, 0);
    EXPECT_EQ(e.GetLastResult(1), 5);
    EXPECT_EQ(e.GetLastResult(0), 0);
    EXPECT_EQ(e.GetResult(2, 0), 0); // instance the expression lacks
    EXPECT_EQ(e.GetLastResult(-1), 0);
}

TEST(Expression, ParameterReadsEnabledFlagsFromItsExpression)
{
    Named mode("Mode", 127, 3), target("Target", 127, 3);
    NamedExpression on("On", 3);
    on.AddToken(&mode);
    on.AddToken(kExprConst, 1);
    on.AddToken(kExprEqual, 0);
    mode.SetValue(1, 1, 0);
    Recorder rec;
    target.AddSink(&rec);
    target.SetEnabledExpression(&on); // no notification while taking the flags
    EXPECT_EQ(rec.trace, "");
    EXPECT_FALSE(target.IsEnabled(0));
    EXPECT_TRUE(target.IsEnabled(1));
    mode.SetValue(2, 1, 6);
    EXPECT_TRUE(target.IsEnabled(2));
    EXPECT_EQ(rec.trace, "PE(Target,2,f6)");
    // Another expression's changes are not taken for the enabling one.
    NamedExpression other("Other", 3);
    other.AddSink(&target);
    other.AddToken(kExprConst, 1);
    other.GetResult(0, 0);
    EXPECT_FALSE(target.IsEnabled(0));
    // Removing the expression keeps the flags and stops following it.
    target.SetEnabledExpression(nullptr);
    mode.SetValue(2, 0, 0);
    EXPECT_TRUE(target.IsEnabled(2));
}

TEST(Expression, EnablingExpressionWithFewerInstancesLeavesTheRestAlone)
{
    Named p("P", 127, 3);
    NamedExpression off("Off", 1);
    off.AddToken(kExprConst, 0);
    p.SetEnabledExpression(&off);
    EXPECT_FALSE(p.IsEnabled(0));
    EXPECT_TRUE(p.IsEnabled(1));
    EXPECT_TRUE(p.IsEnabled(2));
}

// A copy onto the expression's own operand meets the expression again on
// its own path: followed once more, a third meeting is a loop, ended there
// with one log line (before, it ran 128 levels deep).
TEST(Expression, FeedbackThroughCopyStopsWithALogLine)
{
    Named a("A", 1000000000);
    NamedExpression loop("Loop");
    loop.AddToken(&a);
    loop.AddToken(kExprAddConst, 1);
    loop.AddToken(kExprCopy, &a);
    platform::log::Capture log;
    a.SetValue(0, 1, 0);
    EXPECT_EQ(log.Count("expression 'Loop' feeds back on its own operands"), 1u);
    EXPECT_EQ(a.GetValue(0), 1 + kMaxMeetingsOnAPath);
    // Two copies per evaluation would branch at every level: the third
    // meeting ends each branch.
    Named c("C", 1000000000);
    NamedExpression branch("Branch");
    branch.AddToken(&c);
    branch.AddToken(kExprAddConst, 1);
    branch.AddToken(kExprCopy, &c);
    branch.AddToken(kExprCopy, &c);
    log.Clear();
    c.SetValue(0, 1, 0);
    EXPECT_EQ(log.Count("expression 'Branch' feeds back"), 1u);
    // The next change starts with a fresh count.
    log.Clear();
    NamedExpression plain("Plain");
    plain.AddToken(kExprConst, 3);
    EXPECT_EQ(plain.GetResult(0, 0), 3);
    EXPECT_EQ(log.Text(), "");
    // A copy onto an operand that settles at the second meeting is an
    // ordinary nested evaluation: B's maximum stops it.
    Named b("B", 2);
    NamedExpression settle("Settle");
    settle.AddToken(&b);
    settle.AddToken(kExprAddConst, 1);
    settle.AddToken(kExprCopy, &b);
    platform::log::Capture quiet;
    b.SetValue(0, 1, 0);
    EXPECT_EQ(b.GetValue(0), 2);
    EXPECT_EQ(quiet.Text(), "");
}

} // namespace
