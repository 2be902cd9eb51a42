#pragma once
// Expressions of the logic engine: integer formulas in postfix order over
// parameters, other expressions' results and constants, with one result per
// instance. An expression subscribes to the operands it reads and
// re-evaluates the instance whose operand changed; a changed result is cast
// to the expression's subscribers.
#include "controlcenter/engine/Notification.h"
#include "controlcenter/engine/SingleList.h"

#include <cstdint>
#include <vector>

namespace Morvex::LogicEngine {

class Parameter;
class Expression;

enum _ExprType : uint8_t {
    kExprNone = 0,
    kExprConst = 1,
    kExprOr = 2,
    kExprAnd = 3,
    kExprParam = 4,
    kExprCopy = 5,
    kExprExpr = 6,
    kExprIn = 7,
    kExprOut = 8,
    kExprEqual = 9,
    kExprNotEqual = 10,
    kExprLess = 11,
    kExprLessEqual = 12,
    kExprGreater = 13,
    kExprGreaterEqual = 14,
    kExprNot = 15,
    kExprAdd = 16,
    kExprAddConst = 17,
    kExprSub = 18,
    kExprSubConst = 19,
    kExprMul = 20,
    kExprDiv = 21,
    kExprMod = 22,
    kExprStore = 23,
    kExprRecall = 24,
    kExprMax = 25,
    kExprMin = 26,
};

struct OperatorWord {
    const char* word;
    int kind;
};
// Operator words of the engine description, ended by an empty row.
extern const OperatorWord kStringsToOperators[];
// The kind of an operator word, 0 when the table has none.
int OperatorKind(const char* word);

struct Token {
    Token(_ExprType k, int c) : kind(k) { operand.constant = c; }
    Token(_ExprType k, Parameter* p) : kind(k) { operand.parameter = p; }
    Token(_ExprType k, Expression* e) : kind(k) { operand.expression = e; }

    _ExprType kind;
    union {
        int32_t constant;
        Parameter* parameter;
        Expression* expression;
    } operand;
};

// Memory slots of one evaluation (store/recall).
constexpr int kExprMemorySlots = 20;

// The guard of one propagation (everything one change causes, synchronously,
// on this thread: a Propagation scope), checked before each evaluation:
// | the evaluation meets                     | it is                                  | test                                   |
// |------------------------------------------|----------------------------------------|----------------------------------------|
// | its expression's instance a third time   | refused, a loop: the result stays;     | ExpressionGuard.ALoopIsEndedAtOnce...  |
// | on its own path                          | logged once per expression ("feeds     | GeneratedDescriptions.Looping          |
// |                                          | back on its own operands")             |                                        |
// | its instance a second time on its path   | run: a reader that answers a change by | ExpressionGuard.AReaderThatSetsAn...   |
// | (a reader set an operand back, as the    | setting an operand back is followed,   |                                        |
// | application does when it starts an       | and the result is the operand's again  |                                        |
// | operation and resets its trigger)        |                                        |                                        |
// | kMaxEvaluationDepth evaluations nested   | refused, too deep for the thread's     | ExpressionGuard.AChainIsFollowed...    |
// | (a chain without loop)                   | stack; logged once per expression      | GeneratedDescriptions.Looping          |
// |                                          | ("nested deeper")                      |                                        |
// | kMaxEvaluationsPerChange evaluations or  | refused; logged once per expression    | ExpressionGuard.AChangeThatFansOut...  |
// | kMaxTokensPerChange tokens evaluated     | ("one change caused more than")        |                                        |
// | since the change                         |                                        |                                        |
// | none of these                            | run                                    | every row over every graph of three    |
// |                                          |                                        | expressions: ExpressionGuard.Every...  |
// A loop is told by identity, not by depth: a chain of any length up to the
// depth bound is followed whole. The second meeting is allowed because the
// application's handlers answer an expression's change inside its
// notification by resetting what the expression reads (an operation's
// trigger, Busy); refusing it would leave the expression's result stale
// and the next trigger unheard. A third meeting comes only from a cycle
// that changed again what it read: it does not settle by itself.
constexpr int kMaxMeetingsOnAPath = 2;
constexpr int kMaxEvaluationDepth = 1024;
constexpr int kMaxEvaluationsPerChange = 100000;
constexpr long long kMaxTokensPerChange = 2000000;

// A propagation's scope: a parameter's change opens one around its casts,
// an evaluation around itself; the guard's counts start when the outermost
// scope on the thread opens.
class Propagation {
public:
    Propagation();
    ~Propagation();
    Propagation(const Propagation&) = delete;
    Propagation& operator=(const Propagation&) = delete;
};

int EvaluateRuleSet(const std::vector<Token>& tokens, int instance, int flags);

class Result : public Morvex::Utils::SingleList::Node,
               public Notification::Sink,
               public Notification::Source {
public:
    Result() = default;
    ~Result() override = default;

    void SetParent(Expression* parent, int instance);
    int Evaluate(int flags);
    // Evaluates; a changed value is stored and announced (first to the
    // parent expression, then to this result's subscribers).
    int GetResult(int flags);
    int GetLastResult() const { return mLastResult; }
    int GetInstance() const { return mInstance; }
    Expression* GetParent() const { return mParent; }

private:
    int mLastResult = 0;
    int mInstance = 0;
    Expression* mParent = nullptr;
    int mOnPath = 0; // evaluations of this instance running on the current path
};

class Expression : public Morvex::Utils::SingleList::Node,
                   public Notification::Sink,
                   public Notification::Source {
public:
    Expression() = default;
    ~Expression() override;

    int Initialize(int count);
    void AddToken(_ExprType kind, int constant);
    // Without subscription (a copy target).
    void AddToken(_ExprType kind, Parameter* parameter);
    // A param token; subscribes to the parameter.
    void AddToken(Parameter* parameter);
    // An expr token; subscribes to the expression.
    void AddToken(Expression* expression);

    // Evaluates instance now; 0 for an instance the expression lacks.
    int GetResult(int instance, int flags);
    // Without evaluating; 0 for an instance the expression lacks.
    int GetLastResult(int instance) const;
    Result* GetResultObject(int instance) const;
    int GetInstanceCount() const { return static_cast<int>(mResults.size()); }
    const std::vector<Token>& GetTokens() const { return mTokens; }

    void OnParameterChanged(Parameter* parameter, int instance, int flags, int cookie,
                            void* userData) override;
    void OnExpressionChanged(Expression* expression, int instance, int flags, int cookie,
                             void* userData) override;
    void OnResultChanged(Result* result, int flags, int cookie = 0, void* userData = nullptr) override;

    // Drops every token and the subscriptions they made: the expression
    // then evaluates to 0.
    void RemoveTokens();

    // Why the guard refused an evaluation of this expression.
    enum class Refusal { kLoop, kTooDeep, kTooMany };
    // Logs the refusal the first time this expression meets it.
    void ReportOnce(Refusal refusal);

private:
    std::vector<Token> mTokens;
    std::vector<Result*> mResults;
    unsigned mReported = 0; // one bit per Refusal logged
};

} // namespace Morvex::LogicEngine
