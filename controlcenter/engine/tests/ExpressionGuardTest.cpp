// The guard of one propagation (Expression.h), on engines built from
// descriptions: a loop is an expression met a third time on its own path,
// a chain without loop is followed up to the depth bound, a change that
// fans out past the work limits stops; each refusal is logged once per
// expression.
#include "controlcenter/engine/tests/LoadedEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Morvex::LogicEngine;
using enginetest::Doc;
using enginetest::Loaded;

// P, then E0 = P + 1 and Ek = E(k-1) + 1.
std::string Chain(int length)
{
    std::string body = "<set name=\"S\"><p name=\"P\" max=\"100000\"/></set>"
                       "<expression name=\"E0\"><t p=\"D/S/P\"/><t c=\"1\"/><t o=\"add\"/></expression>";
    for (int k = 1; k < length; ++k)
        body += "<expression name=\"E" + std::to_string(k) + "\"><t e=\"D/E" + std::to_string(k - 1) +
                "\"/><t c=\"1\"/><t o=\"add\"/></expression>";
    return Doc(body);
}

std::string E(int k)
{
    return "D/E" + std::to_string(k);
}

// A chain of expressions without loop is followed whole up to the depth
// bound; past it the deeper ones keep their results, logged as depth, not
// as a loop. (Before, the depth limit of 128 took E128 on for a loop.)
TEST(ExpressionGuard, AChainIsFollowedWholeUpToTheDepthBound)
{
    Loaded chain(Chain(200));
    ASSERT_TRUE(chain.ok);
    chain.P("D/S/P")->SetValue(0, 7, 0);
    for (int k : {0, 127, 128, 199})
        EXPECT_EQ(chain.E(E(k))->GetLastResult(0), 7 + k + 1) << k;
    EXPECT_EQ(chain.log.Text(), "");

    const int past = kMaxEvaluationDepth + 20;
    Loaded deep(Chain(past));
    deep.P("D/S/P")->SetValue(0, 7, 0);
    EXPECT_EQ(deep.E(E(kMaxEvaluationDepth - 1))->GetLastResult(0), 7 + kMaxEvaluationDepth);
    EXPECT_EQ(deep.E(E(kMaxEvaluationDepth))->GetLastResult(0), kMaxEvaluationDepth + 1); // its value at load
    EXPECT_EQ(deep.log.Count("nested deeper than 1024 evaluations"), 1u) << deep.log.Text();
    EXPECT_FALSE(deep.log.Contains("feeds back"));
}

// An expression that reads itself twice and flips: each instance's loop is
// found at once and ends; one log line for the expression, whatever the
// number of instances. (Before, every instance ran the evaluation limit of
// 100,000 and logged its own line.)
TEST(ExpressionGuard, ALoopIsEndedAtOnceAndLoggedOnce)
{
    Loaded l(Doc("<expression name=\"E\" m=\"64\"><t e=\"D/E\"/><t e=\"D/E\"/><t o=\"and\"/><t o=\"not\"/>"
                 "</expression>"));
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.log.Count("feeds back on its own operands"), 1u) << l.log.Text();
    for (int k : {0, 63})
        EXPECT_EQ(l.E("D/E")->GetLastResult(k), 1) << k; // the value of its last evaluation
}

// The application answers a change of an operation's condition inside the
// notification by resetting the trigger the condition reads: the
// expression, met a second time on its path, follows, and its result is the
// trigger's again (refusing that meeting would leave it 1, and the next
// trigger unheard).
class Resetter : public Notification::Sink {
public:
    explicit Resetter(Parameter* trigger) : mTrigger(trigger) {}
    void OnExpressionChanged(Expression* e, int instance, int, int, void*) override
    {
        if (e->GetLastResult(instance) != 0) {
            ++started;
            mTrigger->SetValue(instance, 0, 0);
        }
    }
    int started = 0;

private:
    Parameter* mTrigger;
};

TEST(ExpressionGuard, AReaderThatSetsAnOperandBackIsFollowed)
{
    Loaded l(Doc("<set name=\"S\"><p name=\"Trigger\" max=\"1\"/><p name=\"Ready\" max=\"1\" d=\"1\"/></set>"
                 "<expression name=\"Should\"><t p=\"D/S/Trigger\"/><t p=\"D/S/Ready\"/><t o=\"and\"/></expression>"));
    Resetter app(l.P("D/S/Trigger"));
    l.E("D/Should")->AddSink(&app);
    for (int run = 1; run <= 2; ++run) {
        l.P("D/S/Trigger")->SetValue(0, 1, 0);
        EXPECT_EQ(app.started, run);
        EXPECT_EQ(l.P("D/S/Trigger")->GetValue(0), 0);
        EXPECT_EQ(l.E("D/Should")->GetLastResult(0), 0);
    }
    EXPECT_EQ(l.log.Text(), "");
}

// One change that makes more than the work limit evaluate: one expression
// subscribed to P once per token, so each change of P evaluates it once
// per token. The evaluations past the limit are refused, logged once.
TEST(ExpressionGuard, AChangeThatFansOutPastTheLimitsStops)
{
    const int reads = 1100; // 1100 evaluations of 2199 tokens: past the token limit
    std::string tokens = "<t p=\"D/S/P\"/>";
    for (int i = 1; i < reads; ++i)
        tokens += "<t p=\"D/S/P\"/><t o=\"add\"/>";
    Loaded l(Doc("<set name=\"S\"><p name=\"P\" max=\"10\"/></set><expression name=\"Wide\">" + tokens +
                 "</expression>"));
    ASSERT_TRUE(l.ok);
    l.P("D/S/P")->SetValue(0, 1, 0);
    EXPECT_EQ(l.E("D/Wide")->GetLastResult(0), reads);
    EXPECT_EQ(l.log.Count("one change caused more than 100000 evaluations or 2000000 tokens"), 1u)
        << l.log.Text();
    l.P("D/S/P")->SetValue(0, 2, 0);
    EXPECT_EQ(l.E("D/Wide")->GetLastResult(0), 2 * reads);
    EXPECT_EQ(l.log.Count("one change caused"), 1u);
}

// The rule over every graph of three expressions a description can make:
// Ek reads any of P, the expressions before it and itself (after a first
// token), adds 1 and may copy its value into P. A graph without loop
// (nobody reads itself, nobody copies into a P it depends on) is followed
// whole: quiet, every result its formula of the final values. A graph with
// one logs each looping expression at most once and ends.
TEST(ExpressionGuard, EveryGraphOfThreeExpressionsEndsAndOnlyLoopsAreRefused)
{
    struct Node {
        bool self, p, copy;
        unsigned earlier; // bit j: reads Ej
    };
    auto formula = [](const Node& n, int k, int p, const std::vector<int>& results) {
        int sum = 1 + (n.p ? p : 0) + (n.self ? results[k] : 0);
        for (int j = 0; j < k; ++j)
            if (n.earlier & (1u << j))
                sum += results[j];
        return sum;
    };
    int graphs = 0, loops = 0;
    for (unsigned code = 0; code < 8u * 16u * 32u; ++code) {
        // E0: self, p, copy (8); E1: + reads E0 (16); E2: + reads E0, E1 (32).
        const unsigned parts[3] = {code % 8, (code / 8) % 16, code / 128};
        Node nodes[3];
        std::string body = "<set name=\"S\"><p name=\"P\" max=\"1000000\"/></set>";
        for (int k = 0; k < 3; ++k) {
            const unsigned bits = parts[k];
            nodes[k] = Node{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, bits >> 3};
            body += "<expression name=\"E" + std::to_string(k) + "\"><t c=\"1\"/>";
            if (nodes[k].p)
                body += "<t p=\"D/S/P\"/><t o=\"add\"/>";
            if (nodes[k].self)
                body += "<t e=\"D/E" + std::to_string(k) + "\"/><t o=\"add\"/>";
            for (int j = 0; j < k; ++j)
                if (nodes[k].earlier & (1u << j))
                    body += "<t e=\"D/E" + std::to_string(j) + "\"/><t o=\"add\"/>";
            if (nodes[k].copy)
                body += "<t o=\"copy\" p=\"D/S/P\"/>";
            body += "</expression>";
        }
        // Whether each expression depends on P, through the ones it reads.
        bool onP[3];
        bool loop = false;
        for (int k = 0; k < 3; ++k) {
            onP[k] = nodes[k].p;
            for (int j = 0; j < k; ++j)
                onP[k] = onP[k] || ((nodes[k].earlier & (1u << j)) && onP[j]);
            loop = loop || nodes[k].self || (nodes[k].copy && onP[k]);
        }
        SCOPED_TRACE(body);
        Loaded l(Doc(body));
        ASSERT_TRUE(l.ok);
        l.P("D/S/P")->SetValue(0, 5, 0);
        ++graphs;
        if (loop) {
            ++loops;
            EXPECT_GE(l.log.Count("feeds back"), 1u);
            for (int k = 0; k < 3; ++k)
                EXPECT_LE(l.log.Count("expression 'E" + std::to_string(k) + "' feeds back"), 1u);
            continue;
        }
        EXPECT_EQ(l.log.Text(), "");
        std::vector<int> results;
        for (int k = 0; k < 3; ++k)
            results.push_back(l.E(E(k))->GetLastResult(0));
        const int p = l.P("D/S/P")->GetValue(0);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(results[k], formula(nodes[k], k, p, results)) << "E" << k;
    }
    EXPECT_EQ(graphs, 4096);
    EXPECT_GT(loops, 0);
    EXPECT_LT(loops, graphs);
}

} // namespace
