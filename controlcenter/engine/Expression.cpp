/*
 * Connects expressions to their operands and turns one change into the evaluations that depend on
 * it. Adding a param or expr token subscribes to the operand, whose callback evaluates the
 * matching instance through Result::GetResult. A different value is stored and then announced, so
 * dependent expressions follow within the same call stack. Counters kept per thread span the whole
 * propagation and let GetResult refuse one that loops or grows too large. Initialize has to create
 * the results first, because a missing instance reads as 0 and ignores changes.
 */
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
    // The old results go together with the subscriptions held on them, so pointers from
    // GetResultObject end here. The new ones start at 0 and are not evaluated yet.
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
    // A null operand still gets its token, which evaluates to 0, so the operators after it find
    // their values.
    if (parameter)
        parameter->AddSink(this);
}

void Expression::AddToken(Expression* expression)
{
    mTokens.emplace_back(kExprExpr, expression);
    // An operand added twice is subscribed twice, and each of its changes then evaluates this
    // expression twice.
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
    // The operand's instance number is used as this expression's own. With one instance here and
    // four in the parameter, only changes of instance 0 have an effect.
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
    // Called directly by Result::GetResult, not through a subscription; it replaces the result by
    // its expression and instance number for the expression's subscribers.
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

void Expression::RemoveTokens()
{
    // RemoveSink drops all subscriptions to an operand at once, so a repeated operand does no
    // harm. Copy targets are passed over because they were never subscribed. Stored results stay
    // until the next evaluation.
    for (const Token& token : mTokens) {
        if (token.kind == kExprParam && token.operand.parameter)
            token.operand.parameter->RemoveSink(this);
        else if (token.kind == kExprExpr && token.operand.expression)
            token.operand.expression->RemoveSink(this);
    }
    mTokens.clear();
}

void Expression::ReportOnce(Refusal refusal)
{
    // kLoop, kTooDeep and kTooMany give the bits 1, 2 and 4. Nothing clears them, so each reason
    // is logged once in the expression's lifetime, even after its tokens are replaced.
    const unsigned bit = 1u << static_cast<unsigned>(refusal);
    if (mReported & bit)
        return;
    mReported |= bit;
    const char* name = GetName() ? GetName() : "";
    switch (refusal) {
    case Refusal::kLoop:
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                              "ERROR: expression '%s' feeds back on its own operands (met a third time on its "
                              "own path); evaluation stopped\n",
                              name);
        break;
    case Refusal::kTooDeep:
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                              "ERROR: expression '%s' nested deeper than %d evaluations; evaluation stopped\n", name,
                              kMaxEvaluationDepth);
        break;
    case Refusal::kTooMany:
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                              "ERROR: expression '%s': one change caused more than %d evaluations or %lld tokens; "
                              "evaluation stopped\n",
                              name, kMaxEvaluationsPerChange, kMaxTokensPerChange);
        break;
    }
}

namespace {

// The propagation running on this thread: how many scopes are open, how
// deep evaluations are nested and how much was evaluated since the
// outermost scope opened.
struct Run {
    int open = 0;
    int depth = 0;
    int evaluations = 0;
    long long tokens = 0;
};
thread_local Run tRun;

// One evaluation on the path: nested one deeper, its instance met once more.
class PathStep {
public:
    explicit PathStep(int& onPath) : mOnPath(onPath)
    {
        ++tRun.depth;
        ++mOnPath;
    }
    ~PathStep()
    {
        --mOnPath;
        --tRun.depth;
    }
    PathStep(const PathStep&) = delete;
    PathStep& operator=(const PathStep&) = delete;

private:
    // This is the Result's own counter, so the Result must outlive the step.
    int& mOnPath;
};

} // namespace

Propagation::Propagation()
{
    // depth is not reset here because each PathStep takes back its own increment.
    if (tRun.open++ == 0) {
        tRun.evaluations = 0;
        tRun.tokens = 0;
    }
}

Propagation::~Propagation()
{
    --tRun.open;
}

int Result::GetResult(int flags)
{
    // Opened before the checks: a direct call starts counting from zero, while a call inside a
    // parameter's change adds to the counts of that change.
    Propagation scope;
    Run& run = tRun;
    // mOnPath counts the evaluations already running for this instance: at 0 and 1 this one runs,
    // at 2 it would be the third and is refused.
    const bool loop = mOnPath >= kMaxMeetingsOnAPath;
    const bool deep = run.depth >= kMaxEvaluationDepth;
    const bool many = run.evaluations >= kMaxEvaluationsPerChange || run.tokens >= kMaxTokensPerChange;
    if (loop || deep || many) {
        if (mParent)
            mParent->ReportOnce(loop   ? Expression::Refusal::kLoop
                                : deep ? Expression::Refusal::kTooDeep
                                       : Expression::Refusal::kTooMany);
        // Nothing is evaluated or cast, which is what ends the recursion.
        return mLastResult;
    }
    ++run.evaluations;
    // Charged after the check, so the last evaluation admitted may pass the bound: at 1999990
    // tokens, an expression of 50 still runs.
    run.tokens += mParent ? static_cast<long long>(mParent->GetTokens().size()) : 0;
    // Lives until the return, so evaluations caused by the casts below count as nested in this
    // one. Without that a feedback loop would not be recognised.
    PathStep step(mOnPath);
    int value = Evaluate(flags);
    // Results start at 0, so a first evaluation that gives 0 announces nothing.
    if (value != mLastResult) {
        // Stored before the casts, because dependent expressions read it through GetLastResult.
        mLastResult = value;
        if (mParent)
            mParent->OnResultChanged(this, flags);
        CastOnResultChanged(this, flags);
    }
    return value;
}

} // namespace Morvex::LogicEngine
