/*
 * Evaluates a set of value tests separately per part and reports changes of the outcome. A
 * parameter's signal reaches CCondition, which passes its send flag to that part's instance and
 * has it evaluate; a new result comes back from the instance as a signal and goes on to the
 * condition's listeners with the part number. init must precede addTest, which otherwise only
 * logs.
 */
#include "plugin/model/Condition.h"

#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/util/DebugLog.h"

CConditionInstance::CConditionInstance(int part, bool inverted, bool all)
    : mPart(part), mInverted(inverted), mAll(all)
{
}

void CConditionInstance::addTest(int type, CParameterInstance* instance, int minimum, int maximum)
{
    if (instance)
        mTests.push_back(Test {type, instance, minimum, maximum});
}

bool CConditionInstance::passes(const Test& test)
{
    // Both bounds belong to the inside: with 2 to 5, a value of 5 passes kInside and fails
    // kOutside. kEqual looks at `minimum` alone.
    const int v = test.instance->getValue();
    switch (test.type) {
    case kEqual:
        return v == test.minimum;
    case kInside:
        return v >= test.minimum && v <= test.maximum;
    case kOutside:
        return v < test.minimum || v > test.maximum;
    default:
        return false;
    }
}

bool CConditionInstance::evaluate()
{
    // Without tests this start value stands: true when all must pass, false when one is enough,
    // before any inversion.
    bool combined = mAll;
    for (const Test& test : mTests) {
        const bool r = passes(test);
        if (mAll && !r) {
            combined = false;
            break;
        }
        if (!mAll && r) {
            combined = true;
            break;
        }
    }
    const bool result = mInverted ? !combined : combined;
    if (mFirst || result != mResult) {
        // Stored before the cast, so that a listener asking getResult() sees the new result.
        // mFirst makes even an initial false known.
        mFirst = false;
        mResult = result;
        CastSignal(this, result);
    }
    return result;
}

CCondition::~CCondition() = default;

void CCondition::init(const std::string& name, bool inverted, bool all)
{
    if (mInstances[0]) {
        debug("CCondition::init(): condition %s is initialised already\n", mName.c_str());
        return;
    }
    mName = name;
    for (int p = 0; p < kParts; ++p) {
        mInstances[static_cast<size_t>(p)] = std::make_unique<CConditionInstance>(p, inverted, all);
        mInstances[static_cast<size_t>(p)]->addListener(this);
    }
}

CConditionInstance* CCondition::getInstance(int part) const
{
    return part >= 0 && part < kParts ? mInstances[static_cast<size_t>(part)].get() : nullptr;
}

void CCondition::addTest(CParameter* parameter, int type, int minimum, int maximum)
{
    if (!parameter || !mInstances[0] || !parameter->getInstance(0)) {
        debug("CCondition::addTest(): condition %s cannot test an uninitialised parameter\n", mName.c_str());
        return;
    }
    for (int p = 0; p < kParts; ++p)
        mInstances[static_cast<size_t>(p)]->addTest(type, parameter->getInstance(p), minimum, maximum);
    parameter->addListener(this);
}

void CCondition::CatchSignal(CNotificationCaster* sender, int part)
{
    CConditionInstance* instance = getInstance(part);
    if (!instance)
        return;
    if (auto* parameter = dynamic_cast<CParameter*>(sender))
        mSendFlag = parameter->getSendFlag();
    // The flag has to be in place before evaluate(), because the cast inside it calls the other
    // CatchSignal, which reads the flag back. A sender that is no parameter leaves the last flag
    // in force.
    instance->setSendFlag(mSendFlag);
    instance->evaluate();
}

void CCondition::CatchSignal(CConditionInstance* sender, bool result)
{
    if (!sender)
        return;
    mSendFlag = sender->getSendFlag();
    CastSignal(this, sender->getPart(), result);
}
