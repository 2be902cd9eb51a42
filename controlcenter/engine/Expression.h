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
// Limits on one propagation (everything a change causes, synchronously):
// evaluations nested deeper, or more evaluations in all, are refused with a
// log line, so an expression that feeds back on its own operands ends.
constexpr int kMaxEvaluationDepth = 128;
constexpr int kMaxEvaluationsPerChange = 100000;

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

private:
    std::vector<Token> mTokens;
    std::vector<Result*> mResults;
};

} // namespace Morvex::LogicEngine
