#include "plugin/model/ParameterInstance.h"

#include "plugin/model/AutomationObject.h"
#include "plugin/model/MidiMessage.h"
#include "plugin/model/ModelGate.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ValueList.h"
#include "plugin/util/DebugLog.h"
#include "plugin/util/NumberText.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>

CParameterInstance::CParameterInstance()
{
    for (int i = 0; i < kTableSize; ++i)
        mValueToIndex[i] = mIndexToValue[i] = i;
}

void CParameterInstance::CatchSignal(CParameter*, int part, int entryIndex)
{
    if (mPart == part || mPart < 0)
        CastSignal(this, entryIndex);
}

void CParameterInstance::init(CParameter* parameter, const std::string& name, int minimum, int maximum,
                              int defaultValue, int part, int range)
{
    mDirty = true;
    mParameter = parameter;
    mPart = part;
    mMinimum = minimum;
    mMaximum = maximum;
    mDefault = defaultValue;
    mCurrentValue = defaultValue;
    mValue = defaultValue;
    mName = name;
    mEnabled = true;
    mAutomatable = false;
    if (range >= 0)
        mRange = static_cast<float>(range);
}

void CParameterInstance::setValueList(CValueListInstance* list)
{
    mValueList = list;
    mTranslated = false;
    if (!list || mMaximum > 127)
        return;
    for (int v = 0; v < kTableSize; ++v) {
        const int i = list->getIndexOfValue(v);
        if (i < 0)
            continue;
        if (i < kTableSize)
            mIndexToValue[i] = v;
        mValueToIndex[v] = i;
        if (i != v)
            mTranslated = true;
    }
}

void CParameterInstance::setMidiMessage(CMidiMessage* message) { mMidiMessage = message; }

void CParameterInstance::setControllerIndexFor(CMidiMessage* message, int index)
{
    if (message == mMidiMessage)
        mControllerIndex = index;
}

void CParameterInstance::setControllerIndex(int index) { mControllerIndex = index; }
void CParameterInstance::setMidiQueue(CMidiQueue* queue) { mMidiQueue = queue; }
void CParameterInstance::setAutomationObject(CVSTAutomationObject* object) { mAutomationObject = object; }
int CParameterInstance::getPart() const { return mPart; }
bool CParameterInstance::isEnabled() const { return mEnabled; }

void CParameterInstance::setEnabled(bool enabled)
{
    mSendFlag = mParameter ? mParameter->getSendFlag() : mSendFlag;
    const bool changed = mEnabled != enabled;
    mEnabled = enabled;
    if (changed && mSendFlag && mEnabled) {
        // Sends the value that the disabled instance kept.
        mDirty = true;
        setValue(mValue, mSendFlag);
    }
    CastSignal(this, enabled);
}

std::string CParameterInstance::getFullName() const
{
    return mPart >= 0 ? mName + " " + std::to_string(mPart) : mName;
}

std::string CParameterInstance::getDisplayName() const
{
    const std::string path = mParameter ? mParameter->getPath() : mName;
    return mPart >= 0 ? path + " #" + std::to_string(mPart + 1) : path;
}

std::string CParameterInstance::getShortName() const
{
    const std::string name = mParameter ? mParameter->getDisplayName() : mName;
    return mPart >= 0 ? name + " #" + std::to_string(mPart + 1) : name;
}

std::string CParameterInstance::getPartPrefixedName() const
{
    const std::string name = mParameter ? mParameter->getShortName() : mName;
    return mPart >= 0 ? "[" + std::to_string(mPart + 1) + "] " + name : name;
}

int CParameterInstance::getAutomationIndex() const
{
    return mAutomationObject ? mAutomationObject->getIndex() : -1;
}

int CParameterInstance::clamp(int value) const
{
    if (value > getMaximum())
        value = mMaximum < 0 ? 0 : getMaximum();
    if (value < mMinimum)
        value = mMinimum;
    return value;
}

// The tables cover values and indices 0..127; anything outside them (only
// reachable with unusual definitions) passes through unchanged.
int CParameterInstance::indexOfValue(int value) const
{
    return value >= 0 && value < kTableSize ? mValueToIndex[value] : value;
}

int CParameterInstance::valueOfIndex(int index) const
{
    return index >= 0 && index < kTableSize ? mIndexToValue[index] : index;
}

void CParameterInstance::setCurrentValue(int value)
{
    mCurrentValue = mTranslated ? value : clamp(value);
}

void CParameterInstance::setCurrentListIndex(int index)
{
    index = clamp(index);
    mCurrentValue = mTranslated ? valueOfIndex(index) : index;
}

int CParameterInstance::getCurrentListIndex() const
{
    return mTranslated ? indexOfValue(mCurrentValue) : mCurrentValue;
}

void CParameterInstance::setValue(int value, bool send)
{
    // The change this value comes from (its door's scope, of this model's
    // gate); a value a newer change set stays, whatever an older one would
    // set through a reaction, a soft knob, a meta parameter or a listener.
    const uint64_t order = CModelGate::Change::order(mGate);
    const int next = mTranslated ? value : clamp(value);
    if (order != 0 && order < mArrival && next != mValue)
        return;
    mSendFlag = send;
    const int old = mValue;
    if (!mEnabled && !mCatchAlways)
        return;
#ifdef TALVO_ORDER_CHECKS
    // A door into the model holds its gate; inside, every value it changes
    // takes the scope of the change it comes from (or is marked a refresh).
    if (mGate && next != old && mGate->heldHere() && !CModelGate::Change::open(mGate))
        CModelGate::reportUnordered(getDisplayName().c_str());
#endif
    mValue = next;
    bool sent = false;
    if (mValue != old || mDirty) {
        mDirty = false;
        // What a decoded message sets goes to the synthesizer at the end of
        // the pass over the incoming messages, unless a newer message set it
        // meanwhile (sent now, it would overtake that one).
        if (send && mEnabled && mMidiMessage && !(order != 0 && CResends::note(this))) {
            sendToQueue(mMidiQueue);
            sent = true;
        }
    }
    // The value is the newest change's, even one it had already (sent
    // nowhere: an older message decoded later sends it again).
    if (order > mArrival)
        setArrival(order, sent);
    else if (order == mArrival && sent)
        mArrivalUnsent = false;
    CastSignal(this);
}

int CParameterInstance::getValue() const { return mValue; }

bool CParameterInstance::admitDecoded(uint64_t order, int value)
{
    if (order == 0)
        return true;
    if (mArrival > order) {
        const int carried = mTranslated ? value : clamp(value);
        if (mArrivalUnsent && carried != mValue && mEnabled && mMidiMessage)
            sendAgain();
        return false;
    }
    setArrival(order, true);
    return true;
}

void CParameterInstance::heldBySynthesizer(int carried)
{
    if (mTranslated || !mEnabled || !mMidiMessage || mValue == carried || clamp(carried) != mValue)
        return;
    // Inside a pass over the incoming messages only: a loaded state, decoded
    // as the synthesizer would send it, reaches the synthesizer through the
    // recall, as the model has it.
    if (!CResends::note(this))
        return;
    debug("ERROR: %s: the synthesizer's value %d lies outside %d..%d; it is sent %d\n", getDisplayName().c_str(),
          carried, mMinimum, getMaximum(), mValue);
    mArrivalUnsent = true;
}

void CParameterInstance::sendAgain()
{
    // Inside a pass over the incoming messages, at the pass's end: a newer
    // message behind this one (the synthesizer's, sent after the value the
    // instance holds) would otherwise be overtaken on the synthesizer.
    if (CResends::note(this))
        return;
    sendToQueue(mMidiQueue);
    mArrivalUnsent = false;
}

void CParameterInstance::sendIfUnsent()
{
    if (!mArrivalUnsent || !mEnabled || !mMidiMessage)
        return;
    sendToQueue(mMidiQueue);
    mArrivalUnsent = false;
}

CResends::CResends(const CModelGate& gate) : mGate(&gate), mOuter(tCurrent) { tCurrent = this; }

CResends::~CResends()
{
    tCurrent = mOuter;
    send(mDue, false);
}

void CResends::send(const std::vector<CParameterInstance*>& instances, bool again)
{
    for (CParameterInstance* instance : instances) {
        if (!again) {
            instance->sendIfUnsent();
        } else if (instance->mEnabled && instance->mMidiMessage) {
            instance->sendToQueue(instance->mMidiQueue);
            instance->mArrivalUnsent = false;
        }
    }
}

bool CResends::note(CParameterInstance* instance)
{
    const CModelGate* gate = instance->getGate();
    for (CResends* pass = tCurrent; pass; pass = pass->mOuter)
        if (!gate || pass->mGate == gate) {
            pass->mDue.push_back(instance);
            return true;
        }
    return false;
}

void CParameterInstance::setListIndex(int index, bool send)
{
    if (mTranslated)
        setValue(valueOfIndex(clamp(index)), send);
    else
        setValue(index, send);
}

void CParameterInstance::setNormalizedValue(float value, bool send)
{
    setListIndex(normalizedToValue(value), send);
}

void CParameterInstance::setValueFromString(const std::string& text, bool send)
{
    if (!mValueList) {
        setListIndex(stringToInt(text.c_str()), send);
        return;
    }
    int index = 0;
    if (mValueList->parseText(text, index))
        setListIndex(index, send);
}

void CParameterInstance::automateValue(int index)
{
    if (mAutomationObject)
        mAutomationObject->touch(false, valueToNormalized(index));
    else
        setListIndex(index, true);
}

void CParameterInstance::automateNormalizedValue(float value)
{
    if (mAutomationObject)
        mAutomationObject->touch(false, value);
    else
        setNormalizedValue(value, true);
}

void CParameterInstance::automateValueFromString(const std::string& text)
{
    if (!mValueList) {
        automateValue(stringToInt(text.c_str()));
        return;
    }
    int index = 0;
    if (mValueList->parseText(text, index))
        automateValue(index);
}

void CParameterInstance::setValueAndAutomate(int value, bool send, bool first)
{
    setValue(value, send);
    if (mAutomationObject)
        mAutomationObject->touch(first, valueToNormalized(mTranslated ? indexOfValue(value) : value));
}

void CParameterInstance::sendToQueue(CMidiQueue* queue)
{
    if (mMidiMessage && queue)
        mMidiMessage->sendParameter(queue, mPart, mControllerIndex, mValue);
}

int CParameterInstance::getListIndex() const
{
    return mTranslated ? indexOfValue(mValue) : mValue;
}

float CParameterInstance::getNormalizedValue() const
{
    return valueToNormalized(getListIndex());
}

int CParameterInstance::normalizedToValue(float value) const
{
    float scaled = static_cast<float>(mMinimum) + value * mRange + 0.5f;
    // A host may send anything: keep the conversion to int defined.
    if (std::isnan(scaled))
        scaled = static_cast<float>(mMinimum);
    int n;
    if (scaled >= 2147483520.0f) // the largest float below 2^31
        n = INT_MAX;
    else if (scaled <= -2147483648.0f)
        n = INT_MIN;
    else
        n = static_cast<int>(scaled);
    if (mMinimum < mMaximum) {
        n = std::max(n, mMinimum);
        n = std::min(n, mMaximum);
    } else {
        n = std::max(n, mMaximum);
        if (n >= mMinimum)
            n = mMinimum;
    }
    return n;
}

float CParameterInstance::valueToNormalized(int index) const
{
    if (index >= mMaximum)
        return 1.0f;
    if (mRange == 0.0f)
        return 0.0f;
    const float x = static_cast<float>(int64_t(index) - mMinimum) * (1.0f / mRange);
    return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
}

float CParameterInstance::stringToNormalized(const std::string& text) const
{
    if (!mValueList)
        return valueToNormalized(stringToInt(text.c_str()));
    int index = 0;
    return mValueList->matchText(text, index) ? valueToNormalized(index) : getNormalizedValue();
}

namespace {

// A whole decimal integer, spaces around it allowed ("%3d" writes them).
bool WholeInteger(const std::string& text, int& value)
{
    size_t at = text.find_first_not_of(' ');
    const size_t end = text.find_last_not_of(' ');
    if (at == std::string::npos)
        return false;
    bool negative = false;
    if (text[at] == '+' || text[at] == '-')
        negative = text[at++] == '-';
    if (at > end)
        return false;
    long long n = 0;
    for (; at <= end; ++at) {
        if (text[at] < '0' || text[at] > '9')
            return false;
        n = n * 10 + (text[at] - '0');
        if (n > INT_MAX)
            return false;
    }
    value = static_cast<int>(negative ? -n : n);
    return true;
}

// Texts compared against the instance's own display texts: no more entries
// than a value list holds (a number range is parsed instead).
constexpr int kLargestShownRange = 4096;

} // namespace

bool CParameterInstance::textToNormalized(const std::string& text, float& value) const
{
    if (text.empty())
        return false;
    const int low = std::min(mMinimum, getMaximum());
    const int high = std::max(mMinimum, getMaximum());
    int index = 0;
    bool found = false;
    if (mValueList) {
        // The instance's own texts first, so that every text it shows
        // converts back to its value; then the list's tolerant match (a
        // bare number for an entry around the centre, 0 and 1 for a switch).
        if (int64_t(high) - low < kLargestShownRange)
            for (int i = low; i <= high && !found; ++i)
                if (getDisplayTextForValue(i) == text)
                    index = i, found = true;
        found = found || mValueList->matchText(text, index);
    } else {
        found = WholeInteger(text, index);
    }
    if (!found || index < low || index > high)
        return false;
    value = valueToNormalized(index);
    return true;
}

std::string CParameterInstance::getDisplayText() const
{
    return getDisplayTextForValue(getListIndex());
}

std::string CParameterInstance::getDisplayTextForValue(int index) const
{
    if (mValueList)
        return mValueList->getText(index);
    char text[16];
    snprintf(text, sizeof(text), "%3d", index);
    return text;
}

std::string CParameterInstance::getDisplayTextForNormalized(float value) const
{
    return getDisplayTextForValue(normalizedToValue(value));
}

CParameter* CParameterInstance::getParameter() const { return mParameter; }

CParameterInstance* CParameterInstance::getSiblingInstance(int part) const
{
    return mParameter ? mParameter->getInstance(part) : nullptr;
}

float CParameterInstance::getRange() const { return mRange; }
CValueListInstance* CParameterInstance::getValueList() const { return mValueList; }
int CParameterInstance::getMaximum() const { return mMaximum; }
int CParameterInstance::getMinimum() const { return mMinimum; }
int CParameterInstance::getDefault() const { return mDefault; }

void CParameterInstance::setMaximum(int maximum, int valueOffset)
{
    mMaximum = maximum;
    mValue += valueOffset;
    mRange = static_cast<float>(mMaximum - mMinimum);
}
