/*
 * Lets a knob act as a proxy for another parameter, separately for each part. A signal from the
 * selector instance makes the knob's instance look up the selected number in the manager's table,
 * move its listener to the parameter found and copy that one's limits, value list and value. From
 * then on reads and writes go through to the destination, and its signals are passed on to the
 * knob's own listeners. The manager must be set before a selector signal can find a destination.
 */
#include "plugin/model/Softknob.h"

#include "plugin/model/ValueList.h"

#include <cstdio>

void CSoftknobHandlerInstance::init(CParameter* parameter, const std::string& name, int minimum, int maximum,
                                    int defaultValue, int part, int range)
{
    CParameterInstance::init(parameter, name, minimum, maximum, defaultValue, part, range);
    setAutomatable(true);
}

int CSoftknobHandlerInstance::getValue() const
{
    return mDestination ? mDestination->getValue() : mValue;
}

void CSoftknobHandlerInstance::setValue(int value, bool send)
{
    if (mDestination) {
        mDestination->setValue(value, send);
        // A newer change kept the destination's value: the soft knob shows it.
        value = mDestination->getValue();
    }
    CParameterInstance::setValue(value, send);
}

void CSoftknobHandlerInstance::CatchSignal(CParameterInstance* sender)
{
    // Without a destination mDestination is null too, so a null sender would match it below and
    // takeDestinationValue would dereference null.
    if (!sender)
        return;
    if (sender == mDestination) {
        takeDestinationValue();
        CastSignal(this);
    } else if (sender == mDestinationSelector) {
        followSelector();
    }
}

void CSoftknobHandlerInstance::setDestinationSelector(CParameterInstance* selector)
{
    // Leaving the old selector first keeps its later signals from reaching this knob.
    if (mDestinationSelector)
        mDestinationSelector->removeListener(this);
    mDestinationSelector = selector;
    if (selector) {
        selector->addListener(this);
        mMinimum = selector->getMinimum();
        mMaximum = selector->getMaximum();
        mRange = selector->getRange();
    }
    setAutomatable(true);
    CastSignal(this);
}

// Called only from CatchSignal after the sender matched mDestinationSelector, so the selector is
// not null here.
void CSoftknobHandlerInstance::followSelector()
{
    if (mDestination)
        mDestination->removeListener(this);
    // Cleared before the lookup: if the number has no parameter, or the parameter no instance for
    // this part, the knob falls back to its own mValue, which keeps the last value stored, along
    // with the last limits.
    mDestination = nullptr;
    CParameter* parameter = mManager ? mManager->findParameter(mDestinationSelector->getValue()) : nullptr;
    if (!parameter)
        return;
    mDestination = parameter->getInstance(mPart);
    if (!mDestination)
        return;
    mDestination->addListener(this);
    mMinimum = mDestination->getMinimum();
    mMaximum = mDestination->getMaximum();
    mRange = mDestination->getRange();
    setValueList(mDestination->getValueList());
    // The value is copied before the cast, so listeners find the new destination's limits, list
    // and value together.
    takeDestinationValue();
    CastSignal(this);
}

void CSoftknobHandlerInstance::takeDestinationValue()
{
    mValue = mDestination->getValue();
}

CParameterInstance* CSoftknobHandler::createInstance()
{
    return new CSoftknobHandlerInstance();
}

void CSoftknobHandler::init(const std::string& name, int minimum, int maximum, int defaultValue, bool perPart,
                            int range)
{
    CParameter::init(name, minimum, maximum, defaultValue, perPart, range);
    // Hands the stored manager to the instances present after the base init. During
    // CSoftknobManager's constructor it is still null, and the setManager call after init supplies
    // it.
    setManager(mManager);
}

void CSoftknobHandler::setManager(CSoftknobManager* manager)
{
    mManager = manager;
    forEachInstance([&](CParameterInstance* instance) {
        // The cast relies on createInstance making only CSoftknobHandlerInstance objects.
        static_cast<CSoftknobHandlerInstance*>(instance)->setManager(manager);
    });
}

void CSoftknobHandler::setDestinationSelector(CParameter* selector)
{
    for (int p = 0; p < kParts; ++p) {
        auto* instance = static_cast<CSoftknobHandlerInstance*>(getInstance(p));
        if (instance)
            instance->setDestinationSelector(selector ? selector->getInstance(p) : nullptr);
    }
}

CSoftknobManager::CSoftknobManager(int count)
{
    for (int n = 1; n <= count; ++n) {
        auto* handler = new CSoftknobHandler();
        char name[32];
        std::snprintf(name, sizeof name, "Softknob %d", n);
        handler->init(name, 0, 127, 0, true, -1);
        handler->setManager(this);
        handler->setAutomatable(true);
        mHandlers.push_back(handler);
    }
}

CSoftknobManager::~CSoftknobManager()
{
    // Only the handlers are owned here; the mapped parameters are not deleted.
    for (CSoftknobHandler* handler : mHandlers)
        delete handler;
}

void CSoftknobManager::addMapping(int index, const std::string& path, CParameter* parameter)
{
    mMappings.emplace(index, Mapping {path, parameter});
}

CParameter* CSoftknobManager::findParameter(int index) const
{
    const auto found = mMappings.find(index);
    return found == mMappings.end() ? nullptr : found->second.parameter;
}

int CSoftknobManager::findIndex(const CParameter* parameter) const
{
    // The map is walked in ascending index order, so a parameter mapped under 5 and 9 yields 5.
    for (const auto& [index, mapping] : mMappings)
        if (mapping.parameter == parameter)
            return index;
    return -1;
}

CSoftknobHandler* CSoftknobManager::getHandler(int n) const
{
    return n >= 0 && n < static_cast<int>(mHandlers.size()) ? mHandlers[static_cast<size_t>(n)] : nullptr;
}
