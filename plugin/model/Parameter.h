#pragma once
// A sound or system parameter of the synthesizer: its definition (name,
// range, default, value list, MIDI message) and its instances, sixteen for
// a parameter that exists once per part, one shared instance otherwise.
#include "plugin/model/NotificationCaster.h"

#include <array>
#include <functional>
#include <string>

class CMidiMessage;
class CMidiQueue;
class CModelGate;
class CParameterBank;
class CValueListInstance;

class CParameter : public CNotificationCaster {
public:
    static constexpr int kParts = 16;

    CParameter() = default;
    ~CParameter() override;

    using CNotificationCaster::CatchSignal;
    // One of the instances was set / enabled or disabled.
    void CatchSignal(CParameterInstance* sender) override;
    void CatchSignal(CParameterInstance* sender, bool enabled) override;
    // A condition driving the parameter changed its result for `part`.
    void CatchSignal(CCondition* sender, int part, bool result) override;
    // An entry of the value list changed for `part`.
    void CatchSignal(CValueList* sender, int part, int entryIndex) override;

    // Per-part operations: parts 0..15 (and -1 for a parameter without the
    // per-part flag); any other part reaches no instance and does nothing.
    [[nodiscard]] virtual CParameterInstance* createInstance();
    virtual void setCurrentListIndex(int part, int index);
    virtual void setCurrentValue(int part, int value);
    virtual int getCurrentListIndex(int part) const;
    virtual int getValue(int part) const;
    virtual int getListIndex(int part) const;
    virtual float getNormalizedValue(int part) const;
    virtual std::string getDisplayText(int part) const;
    virtual std::string getDisplayTextForValue(int part, int listIndex) const;
    virtual void setValue(int part, int value, bool send);
    virtual void setListIndex(int part, int index, bool send);
    virtual void setValueFromString(int part, const std::string& text, bool send);
    virtual void automateValue(int part, int index);
    virtual void automateNormalizedValue(int part, float value);
    virtual void automateValueFromString(int part, const std::string& text);
    virtual void setValueAndAutomate(int part, int value, bool send, bool first);
    virtual int getMaximum(int part) const;
    virtual int getMinimum(int part) const;
    virtual int getDefault(int part) const;
    virtual float getNormalizedDefault(int part) const;
    virtual bool isEnabled(int part) const;
    virtual float getRange() const;
    virtual std::string getName() const;
    virtual std::string getShortName() const;
    virtual std::string getDisplayName() const;
    virtual std::string getPath() const;
    virtual void setGroup(CParameterBank* bank);
    virtual CParameterInstance* getInstance(int part) const;
    virtual CValueListInstance* getValueList(int part) const;
    // A negative range means maximum - minimum.
    virtual void init(const std::string& name, int minimum, int maximum, int defaultValue, bool perPart, int range);
    virtual void setValueList(CValueList* list);
    virtual void setMidiMessage(CMidiMessage* message);
    virtual void setControllerIndexFor(CMidiMessage* message, int index);
    virtual void setMidiQueue(CMidiQueue* queue);
    virtual void setControllerIndex(int index);

    void setAutomatable(bool automatable);
    // Sets catch-always on every instance and the parameter's automatable flag.
    void setCatchAlways(bool catchAlways);
    void setPerformance(bool performance);
    void markAllDirty();
    // The gate of the model the parameter lives in, for its instances now
    // and later (CParameterInstance::bindGate).
    void bindGate(CModelGate* gate);

    void setShortName(const std::string& name) { mShortName = name; }
    void setDisplayName(const std::string& name) { mDisplayName = name; }
    bool isPerPart() const { return mPerPart; }
    bool isAutomatable() const { return mAutomatable; }
    bool isPerformance() const { return mPerformance; }
    bool getSendFlag() const { return mSendFlag; }
    int getControllerIndex() const { return mControllerIndex; }
    CParameterBank* getGroup() const { return mGroup; }

protected:
    // Name, limits and default as given, per-part flag; not automatable.
    void setDefinition(const std::string& name, int minimum, int maximum, int defaultValue, bool perPart);
    // The range given, or maximum - minimum when it is negative.
    static float givenOrSpan(int range, int minimum, int maximum);
    // Deletes the instances (the shared one once) and forgets them.
    void deleteInstances();
    // Creates and initialises the instances (with the default as given):
    // sixteen with parts 0..15, or one for every part with `sharedPart`.
    // Each instance hears the parameter and the parameter hears it, so the
    // parameter's own instances are its first listeners.
    void buildInstances(const std::string& name, int minimum, int maximum, int defaultValue, bool perPart,
                        int sharedPart, const std::function<CParameterInstance*()>& make);
    // Every entry of the instance list (the shared instance sixteen times).
    template <class Call>
    void forEachInstance(const Call& call);
    // Each instance once with the part whose instance of another parameter
    // it pairs with: parts 0..15, or the shared instance with part 0.
    template <class Instance, class Call>
    void forEachOwnInstance(const Call& call);

    int mMinimum = 0;
    int mMaximum = 127;
    int mDefault = 0;
    std::string mName;
    std::string mShortName;
    std::string mDisplayName;
    bool mPerPart = false;
    std::array<CParameterInstance*, kParts> mInstances {};
    int mControllerIndex = 0;
    float mRange = 0.0f;
    bool mAutomatable = false;
    CParameterBank* mGroup = nullptr;
    CMidiQueue* mMidiQueue = nullptr;
    CValueList* mValueList = nullptr;
    bool mSendFlag = true;
    bool mPerformance = false;
    CModelGate* mGate = nullptr;
};

template <class Call>
void CParameter::forEachInstance(const Call& call)
{
    for (CParameterInstance* instance : mInstances)
        if (instance)
            call(instance);
}

template <class Instance, class Call>
void CParameter::forEachOwnInstance(const Call& call)
{
    for (int p = 0; p < (mPerPart ? kParts : 1); ++p)
        if (mInstances[static_cast<size_t>(p)])
            call(static_cast<Instance*>(mInstances[static_cast<size_t>(p)]), p);
}
