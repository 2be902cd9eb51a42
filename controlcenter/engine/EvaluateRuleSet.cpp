// The evaluation of an expression's tokens on a value stack.
#include "controlcenter/engine/Expression.h"
#include "controlcenter/engine/Parameter.h"
#include "controlcenter/engine/Stack.h"

#include "platform/system/Log.h"

#include <climits>
#include <cstring>
#include <syslog.h>

namespace Morvex::LogicEngine {

// Runs one postfix formula for one instance: EvaluateRuleSet walks the tokens in order, operands
// push ints, operators pop their inputs and push a result, and the value on top at the end is
// returned. The stack and the memory slots are local to a call, so nothing carries over between
// evaluations. Outside effects are log lines and the parameter written by a copy token, and that
// write can run other evaluations before the next token is read. OperatorKind stands apart from
// this path and maps words to kinds through the table, whose last row stops the search, so new
// words go above it.
const OperatorWord kStringsToOperators[] = {
    {"const", kExprConst},  {"or", kExprOr},
    {"and", kExprAnd},      {"param", kExprParam},
    {"copy", kExprCopy},    {"expr", kExprExpr},
    {"in", kExprIn},        {"out", kExprOut},
    {"=", kExprEqual},      {"eq", kExprEqual},
    {"equals", kExprEqual}, {"!=", kExprNotEqual},
    {"ne", kExprNotEqual},  {"<", kExprLess},
    {"lt", kExprLess},      {"<=", kExprLessEqual},
    {"lte", kExprLessEqual}, {">", kExprGreater},
    {"gt", kExprGreater},   {">=", kExprGreaterEqual},
    {"gte", kExprGreaterEqual}, {"not", kExprNot},
    {"+", kExprAdd},        {"add", kExprAdd},
    {"addc", kExprAddConst}, {"-", kExprSub},
    {"sub", kExprSub},      {"subc", kExprSubConst},
    {"*", kExprMul},        {"/", kExprDiv},
    {"%", kExprMod},        {"store", kExprStore},
    {"recall", kExprRecall}, {"max", kExprMax},
    {"min", kExprMin},      {"", 0},
};

// The first matching row wins and case matters. The 0 for a null or unknown word equals kExprNone,
// which EvaluateRuleSet rejects as an illegal token.
int OperatorKind(const char* word)
{
    if (!word)
        return 0;
    for (const OperatorWord* row = kStringsToOperators; row->word[0]; ++row)
        if (std::strcmp(row->word, word) == 0)
            return row->kind;
    return 0;
}

namespace {

void LogError(const char* text) { platform::log::Write(platform::log::Channel::Debug, LOG_ERR, text); }

// 32-bit wrap-around arithmetic without signed overflow.
int Wrap(long long value) { return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

int Divide(int b, int a)
{
    if (a == 0)
        return 0;
    // INT_MIN / -1 does not fit an int and is undefined in C++, so the negation is done in 64 bits
    // and wrapped, which gives INT_MIN again.
    if (a == -1)
        return Wrap(-static_cast<long long>(b));
    return b / a;
}

int Remainder(int b, int a)
{
    // The remainder by -1 is 0 for every b, yet INT_MIN % -1 is undefined in C++, so it is
    // answered without dividing.
    if (a == 0 || a == -1)
        return 0;
    // The result takes the sign of the dividend: -7 and 3 give -1.
    return b % a;
}

// A value stack that reports once per evaluation when an operator finds too
// few values; missing values read as 0.
class ValueStack {
public:
    void push(int value) { mStack.push(value); }
    int pop()
    {
        if (mStack.empty() && !mUnderflow) {
            mUnderflow = true;
            LogError("ERROR: too few values on the expression stack\n");
        }
        return mStack.pop();
    }
    // Taken once at the end. Unlike pop(), it reports nothing on an empty stack, so an expression
    // without tokens ends quietly.
    int result() { return mStack.pop(); }

private:
    Morvex::Utils::stack<int> mStack{20};
    bool mUnderflow = false;
};

} // namespace

int EvaluateRuleSet(const std::vector<Token>& tokens, int instance, int flags)
{
    ValueStack stack;
    int memory[kExprMemorySlots] = {};
    for (const Token& t : tokens) {
        const int c = t.operand.constant;
        // a is popped first and is therefore the right operand: the tokens 7, 2, - leave a = 2 and
        // b = 7 and push 5.
        int a, b, first;
        switch (t.kind) {
        case kExprConst: stack.push(c); break;
        // Both values are popped before the test; popping inside the || would skip the second one
        // and leave it on the stack for later operators.
        case kExprOr: a = stack.pop(); b = stack.pop(); stack.push(b != 0 || a != 0); break;
        case kExprAnd: a = stack.pop(); b = stack.pop(); stack.push(b != 0 && a != 0); break;
        case kExprParam: stack.push(t.operand.parameter ? t.operand.parameter->GetValue(instance) : 0); break;
        case kExprCopy:
            // The value is pushed back as computed, not as the parameter keeps it: 150 copied to
            // an unmapped parameter with maximum 100 is stored as 100, while the formula goes on
            // with 150.
            a = stack.pop();
            if (t.operand.parameter)
                t.operand.parameter->SetValue(instance, a, flags);
            stack.push(a);
            break;
        case kExprExpr:
            // Reads the stored result without evaluating the other expression. It is current
            // because a changed result is stored before its subscribers are called.
            stack.push(t.operand.expression ? t.operand.expression->GetLastResult(instance) : 0);
            break;
        case kExprIn:
            a = stack.pop(); b = stack.pop(); first = stack.pop();
            stack.push(first <= b && first <= a);
            break;
        case kExprOut:
            a = stack.pop(); b = stack.pop(); first = stack.pop();
            stack.push(b < first || a < first);
            break;
        case kExprEqual: a = stack.pop(); b = stack.pop(); stack.push(b == a); break;
        case kExprNotEqual: a = stack.pop(); b = stack.pop(); stack.push(b != a); break;
        case kExprLess: a = stack.pop(); b = stack.pop(); stack.push(b < a); break;
        case kExprLessEqual: a = stack.pop(); b = stack.pop(); stack.push(b <= a); break;
        case kExprGreater: a = stack.pop(); b = stack.pop(); stack.push(b > a); break;
        case kExprGreaterEqual: a = stack.pop(); b = stack.pop(); stack.push(b >= a); break;
        case kExprNot: a = stack.pop(); stack.push(a == 0); break;
        // Summed in 64 bits and then wrapped: 2147483647 + 1 gives -2147483648.
        case kExprAdd: a = stack.pop(); b = stack.pop(); stack.push(Wrap(static_cast<long long>(b) + a)); break;
        case kExprAddConst: a = stack.pop(); stack.push(Wrap(static_cast<long long>(c) + a)); break;
        case kExprSub: a = stack.pop(); b = stack.pop(); stack.push(Wrap(static_cast<long long>(b) - a)); break;
        // The constant is the right operand and only one value is popped: 10 with constant 3 gives
        // 7.
        case kExprSubConst: a = stack.pop(); stack.push(Wrap(static_cast<long long>(a) - c)); break;
        case kExprMul: a = stack.pop(); b = stack.pop(); stack.push(Wrap(static_cast<long long>(b) * a)); break;
        case kExprDiv: a = stack.pop(); b = stack.pop(); stack.push(Divide(b, a)); break;
        case kExprMod: a = stack.pop(); b = stack.pop(); stack.push(Remainder(b, a)); break;
        case kExprStore:
            // Popped even when the slot is out of range, so the stack depth after a store does not
            // depend on the slot number.
            a = stack.pop();
            if (c >= 0 && c < kExprMemorySlots)
                memory[c] = a;
            else
                LogError("Value out of bounds in opStore\n");
            break;
        case kExprRecall:
            if (c >= 0 && c < kExprMemorySlots) {
                // Slots start at 0 in each evaluation, so recalling one that was not stored yet
                // gives 0.
                stack.push(memory[c]);
            } else {
                LogError("Value out of bounds in opRecall\n");
                stack.push(0);
            }
            break;
        case kExprMax: a = stack.pop(); b = stack.pop(); stack.push(a > b ? a : b); break;
        case kExprMin: a = stack.pop(); b = stack.pop(); stack.push(a < b ? a : b); break;
        // Gives up on the whole expression, but parameters already set by earlier copy tokens keep
        // their new values.
        default:
            platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                                  "ERROR: illegal token kind %d; expression evaluated as 0\n",
                                  static_cast<int>(t.kind));
            return 0;
        }
    }
    // Only the top value counts; others left below it are dropped.
    return stack.result();
}

} // namespace Morvex::LogicEngine
