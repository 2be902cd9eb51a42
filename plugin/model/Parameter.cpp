/*
 * Holds one instance per part, or one shared instance in all sixteen slots, and works as a router
 * around them. Calls for a part go down to the instance that getInstance picks, settings are
 * fanned out to every instance, and what the instances, the conditions and the value list signal
 * comes back through the CatchSignal overrides and is cast on to the parameter's listeners by
 * part. The send flag travels along as state that listeners can read during a cast. init must run
 * before the settings, because they reach only instances that exist.
 */
#include "plugin/model/Parameter.h"

#include "plugin/model/Condition.h"
#include "plugin/model/ParameterBank.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/ValueList.h"

CParameter::~CParameter()
{
    deleteInstances();
}

void CParameter::deleteInstances()
{
    CParameterInstance* previous = nullptr;
    for (CParameterInstance*& instance : mInstances) {
        // A shared instance fills neighbouring slots, so comparing with the previous pointer is
        // enough to delete it once. It leaves the listener list before it is deleted, or the next
        // cast would call a dangling pointer.
        if (instance && instance != previous) {
            removeListener(instance);
            previous = instance;
            delete instance;
        }
        instance = nullptr;
    }
}

void CParameter::buildInstances(const std::string& name, int minimum, int maximum, int defaultValue, bool perPart,
                                int sharedPart, const std::function<CParameterInstance*()>& make)
{
    // A second init replaces the instances instead of leaking them.
    deleteInstances();
    // The range is read from the member, so callers have to set mRange before they build.
    const int instanceRange = static_cast<int>(mRange);
    auto adopt = [&](int part) {
        CParameterInstance* instance = make();
        instance->init(this, name, minimum, maximum, defaultValue, part, instanceRange);
        instance->bindGate(mGate);
        instance->addListener(this);
        addListener(instance);
        return instance;
    };
    if (perPart) {
        for (int p = 0; p < kParts; ++p)
            mInstances[static_cast<size_t>(p)] = adopt(p);
    } else {
        // The instance is made once and its pointer copied to all slots, so it is registered as a
        // listener once and hears each cast once.
        mInstances.fill(adopt(sharedPart));
    }
}

void CParameter::bindGate(CModelGate* gate)
{
    // Kept as well as passed on, so that instances built later are bound to the same gate.
    mGate = gate;
    forEachInstance([gate](CParameterInstance* instance) { instance->bindGate(gate); });
}

CParameterInstance* CParameter::createInstance()
{
    return new CParameterInstance();
}

float CParameter::givenOrSpan(int range, int minimum, int maximum)
{
    // Zero counts as given: with limits 0 and 127, a range of -1 yields 127 but a range of 0
    // yields 0.
    return static_cast<float>(range >= 0 ? range : maximum - minimum);
}

void CParameter::setDefinition(const std::string& name, int minimum, int maximum, int defaultValue, bool perPart)
{
    mName = name;
    mMinimum = minimum;
    mMaximum = maximum;
    mDefault = defaultValue;
    mPerPart = perPart;
    mAutomatable = false;
}

void CParameter::init(const std::string& name, int minimum, int maximum, int defaultValue, bool perPart, int range)
{
    mRange = givenOrSpan(range, minimum, maximum);
    setDefinition(name, minimum, maximum, defaultValue, perPart);
    // Both names come from the path, which needs the name that setDefinition has just stored.
    mShortName = getPath();
    mDisplayName = getPath();
    // Only the parameter's own default is limited. With limits 0..127 and a default of 200,
    // mDefault becomes 127 while the instances are initialised with 200, and getDefault returns
    // the instance's number wherever one exists.
    if (defaultValue > maximum)
        mDefault = maximum;
    else if (defaultValue < minimum)
        mDefault = minimum;
    buildInstances(name, minimum, maximum, defaultValue, perPart, -1, [this] { return createInstance(); });
}

CParameterInstance* CParameter::getInstance(int part) const
{
    // For a shared parameter parts 0..15 all lead to the same instance, and -1 does too. A
    // per-part parameter yields null for -1, and before init every part yields null, so callers
    // must test the result.
    if (part >= 0 && part < kParts)
        return mInstances[static_cast<size_t>(part)];
    if (part == -1 && !mPerPart)
        return mInstances[0];
    return nullptr;
}

void CParameter::setCurrentListIndex(int part, int index)
{
    if (CParameterInstance* instance = getInstance(part))
        instance->setCurrentListIndex(index);
}

void CParameter::setCurrentValue(int part, int value)
{
    if (CParameterInstance* instance = getInstance(part))
        instance->setCurrentValue(value);
}

int CParameter::getCurrentListIndex(int part) const
{
    const CParameterInstance* instance = getInstance(part);
    return instance ? instance->getCurrentListIndex() : 0;
}

int CParameter::getValue(int part) const
{
    const CParameterInstance* instance = getInstance(part);
    return instance ? instance->getValue() : 0;
}

int CParameter::getListIndex(int part) const
{
    const CParameterInstance* instance = getInstance(part);
    return instance ? instance->getListIndex() : 0;
}

float CParameter::getNormalizedValue(int part) const
{
    const CParameterInstance* instance = getInstance(part);
    return instance ? instance->getNormalizedValue() : 0.0f;
}

std::string CParameter::getDisplayText(int part) const
{
    const CParameterInstance* instance = getInstance(part);
    return instance ? instance->getDisplayText() : std::string();
}

std::string CParameter::getDisplayTextForValue(int part, int listIndex) const
{
    const CParameterInstance* instance = getInstance(part);
    return instance ? instance->getDisplayTextForValue(listIndex) : std::string();
}

void CParameter::setValue(int part, int value, bool send)
{
    // Stored before the instance is set, because setting it casts back through this parameter and
    // listeners may ask for the flag. It is stored even when the part reaches no instance.
    mSendFlag = send;
    if (CParameterInstance* instance = getInstance(part))
        instance->setValue(value, send);
}

void CParameter::setListIndex(int part, int index, bool send)
{
    if (CParameterInstance* instance = getInstance(part))
        instance->setListIndex(index, send);
}

void CParameter::setValueFromString(int part, const std::string& text, bool send)
{
    if (CParameterInstance* instance = getInstance(part))
        instance->setValueFromString(text, send);
}

void CParameter::automateValue(int part, int index)
{
    // Takes a list index, not a value; the instance hands it to its automation object if it has
    // one and otherwise sets it directly with sending on.
    if (CParameterInstance* instance = getInstance(part))
        instance->automateValue(index);
}

void CParameter::automateNormalizedValue(int part, float value)
{
    if (CParameterInstance* instance = getInstance(part))
        instance->automateNormalizedValue(value);
}

void CParameter::automateValueFromString(int part, const std::string& text)
{
    if (CParameterInstance* instance = getInstance(part))
        instance->automateValueFromString(text);
}

void CParameter::setValueAndAutomate(int part, int value, bool send, bool first)
{
    if (CParameterInstance* instance = getInstance(part))
        instance->setValueAndAutomate(value, send, first);
}

int CParameter::getMaximum(int part) const
{
    const CParameterInstance* instance = getInstance(part);
    // Without an instance the limit of the definition is returned; the minimum and the default
    // fall back in the same way.
    return instance ? instance->getMaximum() : mMaximum;
}

int CParameter::getMinimum(int part) const
{
    const CParameterInstance* instance = getInstance(part);
    return instance ? instance->getMinimum() : mMinimum;
}

int CParameter::getDefault(int part) const
{
    const CParameterInstance* instance = getInstance(part);
    return instance ? instance->getDefault() : mDefault;
}

float CParameter::getNormalizedDefault(int part) const
{
    const CParameterInstance* instance = getInstance(part);
    // A zero range would divide by zero. Otherwise a default of 0 with minimum -64 and range 127
    // gives 64 / 127, about 0.504.
    if (!instance || instance->getRange() == 0.0f)
        return 0.0f;
    return static_cast<float>(instance->getDefault() - instance->getMinimum()) / instance->getRange();
}

bool CParameter::isEnabled(int part) const
{
    const CParameterInstance* instance = getInstance(part);
    return instance && instance->isEnabled();
}

float CParameter::getRange() const { return mRange; }
std::string CParameter::getName() const { return mName; }
std::string CParameter::getShortName() const { return mShortName; }
std::string CParameter::getDisplayName() const { return mDisplayName; }

std::string CParameter::getPath() const
{
    // A bank named "A" and a parameter named "B" give "A/B"; without a bank the bare name is the
    // path.
    return mGroup ? mGroup->getName() + "/" + mName : mName;
}

void CParameter::setGroup(CParameterBank* bank)
{
    // Entering a bank overwrites the short and the display name, so custom ones have to be set
    // afterwards.
    mGroup = bank;
    mShortName = getPath();
    mDisplayName = getPath();
}

CValueListInstance* CParameter::getValueList(int part) const
{
    // A shared parameter ignores the part altogether, even one out of range, while a per-part one
    // returns null for it.
    const CParameterInstance* instance = getInstance(mPerPart ? part : 0);
    return instance ? instance->getValueList() : nullptr;
}

void CParameter::setValueList(CValueList* list)
{
    mValueList = list;
    // Instance p is paired with the list's instance p, a shared one with the list's instance 0. A
    // null list detaches the instances from theirs.
    if (mPerPart) {
        for (int p = 0; p < kParts; ++p)
            if (mInstances[static_cast<size_t>(p)])
                mInstances[static_cast<size_t>(p)]->setValueList(list ? list->getInstance(p) : nullptr);
    } else if (mInstances[0]) {
        mInstances[0]->setValueList(list ? list->getInstance(0) : nullptr);
    }
    // Text changes in the list arrive through this registration and are passed on by the last
    // CatchSignal below.
    if (list)
        list->addListener(this);
}

void CParameter::setMidiMessage(CMidiMessage* message)
{
    // The message is not kept in the parameter, so a later init builds instances that do not
    // receive it from here.
    forEachInstance([&](CParameterInstance* instance) { instance->setMidiMessage(message); });
}

void CParameter::setControllerIndexFor(CMidiMessage* message, int index)
{
    // The parameter takes the index in any case, but an instance takes it only if the message is
    // its own, so setMidiMessage has to come first.
    mControllerIndex = index;
    forEachInstance([&](CParameterInstance* instance) { instance->setControllerIndexFor(message, index); });
}

void CParameter::setMidiQueue(CMidiQueue* queue)
{
    mMidiQueue = queue;
    forEachInstance([&](CParameterInstance* instance) { instance->setMidiQueue(queue); });
}

void CParameter::setControllerIndex(int index)
{
    mControllerIndex = index;
    forEachInstance([&](CParameterInstance* instance) { instance->setControllerIndex(index); });
}

void CParameter::setAutomatable(bool automatable)
{
    // init clears this flag, so it has to be set after it.
    mAutomatable = automatable;
    forEachInstance([&](CParameterInstance* instance) { instance->setAutomatable(automatable); });
}

void CParameter::setCatchAlways(bool catchAlways)
{
    mAutomatable = catchAlways;
    forEachInstance([&](CParameterInstance* instance) { instance->setCatchAlways(catchAlways); });
}

void CParameter::setPerformance(bool performance)
{
    mPerformance = performance;
    forEachInstance([&](CParameterInstance* instance) { instance->setPerformance(performance); });
}

void CParameter::markAllDirty()
{
    // A shared instance is visited sixteen times, here and in the setters above, so whatever is
    // called this way must bear repetition.
    forEachInstance([](CParameterInstance* instance) { instance->markDirty(); });
}

void CParameter::CatchSignal(CParameterInstance* sender)
{
    if (!sender)
        return;
    // Taken over before casting, so that listeners asking the parameter see the flag of this very
    // change.
    mSendFlag = sender->getSendFlag();
    if (mPerPart) {
        CastSignal(static_cast<CNotificationCaster*>(this), sender->getPart());
    } else {
        // Listeners think in parts, so one change of a shared instance is reported sixteen times,
        // for parts 0..15.
        for (int p = 0; p < kParts; ++p)
            CastSignal(static_cast<CNotificationCaster*>(this), p);
    }
}

void CParameter::CatchSignal(CParameterInstance* sender, bool enabled)
{
    if (!sender)
        return;
    const int part = sender->getPart();
    // Unlike a value change, this is cast once: the shared instance's part of -1 is reported as
    // part 0.
    CastSignal(this, part < 0 ? 0 : part, enabled);
}

void CParameter::CatchSignal(CCondition* sender, int part, bool result)
{
    // A shared parameter follows the condition's result for part 0 only; otherwise the results of
    // the other parts would overwrite each other on its single instance.
    if (part > 0 && !mPerPart)
        return;
    CParameterInstance* instance = getInstance(part);
    if (!sender || !instance)
        return;
    // Must precede setEnabled, which reads the flag back from this parameter to decide whether an
    // instance being enabled again sends the value it kept.
    if (const CConditionInstance* conditionInstance = sender->getInstance(part))
        mSendFlag = conditionInstance->getSendFlag();
    instance->setEnabled(result);
}

void CParameter::CatchSignal(CValueList*, int part, int entryIndex)
{
    // The parameter takes the list's place as sender. Its instances hear this too, and those whose
    // part matches or is negative tell their own listeners.
    CastSignal(this, part, entryIndex);
}
