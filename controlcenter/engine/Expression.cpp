#include "controlcenter/engine/Expression.h"

#include "controlcenter/engine/Parameter.h"

#include "platform/system/Log.h"

#include <syslog.h>

namespace Morvex::LogicEngine {

Expression::~Expression()
{
    for (Result* r : mResults)
        delete r;
}

int Expression::Initialize(int count)
{
    for (Result* r : mResults)
        delete r;
    mResults.clear();
    for (int k = 0; k < count; ++k) {
        mResults.push_back(new Result());
        mResults.back()->SetParent(this, k);
    }
    return count;
}

void Expression::AddToken(_ExprType kind, int constant) { mTokens.emplace_back(kind, constant); }

void Expression::AddToken(_ExprType kind, Parameter* parameter) { mTokens.emplace_back(kind, parameter); }

void Expression::AddToken(Parameter* parameter)
{
    mTokens.emplace_back(kExprParam, parameter);
    if (parameter)
        parameter->AddSink(this);
}

void Expression::AddToken(Expression* expression)
{
    mTokens.emplace_back(kExprExpr, expression);
    if (expression)
        expression->AddSink(this);
}

Result* Expression::GetResultObject(int instance) const
{
    if (instance < 0 || instance >= GetInstanceCount())
        return nullptr;
    return mResults[instance];
}

int Expression::GetResult(int instance, int flags)
{
    Result* r = GetResultObject(instance);
    return r ? r->GetResult(flags) : 0;
}

int Expression::GetLastResult(int instance) const
{
    Result* r = GetResultObject(instance);
    return r ? r->GetLastResult() : 0;
}

void Expression::OnParameterChanged(Parameter*, int instance, int flags, int, void*)
{
    if (Result* r = GetResultObject(instance))
        r->GetResult(flags);
}

void Expression::OnExpressionChanged(Expression*, int instance, int flags, int, void*)
{
    if (Result* r = GetResultObject(instance))
        r->GetResult(flags);
}

void Expression::OnResultChanged(Result* result, int flags, int, void*)
{
    CastOnExpressionChanged(this, result->GetInstance(), flags);
}

void Result::SetParent(Expression* parent, int instance)
{
    mParent = parent;
    mInstance = instance;
}

int Result::Evaluate(int flags)
{
    return mParent ? EvaluateRuleSet(mParent->GetTokens(), mInstance, flags) : 0;
}

namespace {

// The propagation running on this thread: how deep evaluations are nested
// and how many ran since the outermost one began.
struct Propagation {
    int depth = 0;
    int evaluations = 0;
    bool reported = false;
};
thread_local Propagation tPropagation;

class NestedEvaluation {
public:
    NestedEvaluation() { ++tPropagation.depth; }
    ~NestedEvaluation() { --tPropagation.depth; }
};

} // namespace

int Result::GetResult(int flags)
{
    Propagation& run = tPropagation;
    if (run.depth == 0) {
        run.evaluations = 0;
        run.reported = false;
    }
    if (run.depth >= kMaxEvaluationDepth || run.evaluations >= kMaxEvaluationsPerChange) {
        if (!run.reported) {
            run.reported = true;
            platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                                  "ERROR: expression '%s' feeds back on its own operands; evaluation stopped\n",
                                  mParent && mParent->GetName() ? mParent->GetName() : "");
        }
        return mLastResult;
    }
    ++run.evaluations;
    NestedEvaluation nested;
    int value = Evaluate(flags);
    if (value != mLastResult) {
        mLastResult = value;
        if (mParent)
            mParent->OnResultChanged(this, flags);
        CastOnResultChanged(this, flags);
    }
    return value;
}

} // namespace Morvex::LogicEngine
