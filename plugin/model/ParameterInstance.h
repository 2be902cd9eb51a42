#pragma once
// The value of one parameter for one part (or for every part of a parameter
// that has one value for the whole device). Setting a value clamps it,
// stores it, sends the parameter's MIDI message when asked to and notifies
// the listeners. The instance translates between the value the synthesizer
// uses, the list index the user sees, the normalised 0..1 value the host
// automates and the display text.
#include "plugin/model/NotificationCaster.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CMidiMessage;
class CMidiQueue;
class CModelGate;
class CValueListInstance;

class CParameterInstance : public CNotificationCaster {
public:
    static constexpr int kTableSize = 128;

    CParameterInstance();

    using CNotificationCaster::CatchSignal;
    // An entry of the parameter's value list changed: passed on when it
    // concerns this instance's part.
    void CatchSignal(CParameter* sender, int part, int entryIndex) override;

    virtual void init(CParameter* parameter, const std::string& name, int minimum, int maximum, int defaultValue,
                      int part, int range);
    virtual void setValueList(CValueListInstance* list);
    virtual void setMidiMessage(CMidiMessage* message);
    // Takes the index only when `message` is this instance's message.
    virtual void setControllerIndexFor(CMidiMessage* message, int index);
    virtual void setControllerIndex(int index);
    virtual void setMidiQueue(CMidiQueue* queue);
    // Null removes it.
    virtual void setAutomationObject(CVSTAutomationObject* object);
    virtual int getPart() const;
    virtual bool isEnabled() const;
    virtual void setEnabled(bool enabled);
    virtual std::string getFullName() const;
    virtual std::string getDisplayName() const;
    virtual std::string getShortName() const;
    virtual std::string getPartPrefixedName() const;
    virtual int getAutomationIndex() const;
    virtual void setCurrentValue(int value);
    virtual void setCurrentListIndex(int index);
    virtual int getCurrentListIndex() const;
    virtual void setValue(int value, bool send);
    virtual int getValue() const;
    virtual void setListIndex(int index, bool send);
    virtual void setNormalizedValue(float value, bool send);
    virtual void setValueFromString(const std::string& text, bool send);
    virtual void automateValue(int index);
    virtual void automateNormalizedValue(float value);
    virtual void automateValueFromString(const std::string& text);
    virtual void setValueAndAutomate(int value, bool send, bool first);
    virtual void sendToQueue(CMidiQueue* queue);
    virtual int getListIndex() const;
    virtual float getNormalizedValue() const;
    // List-index space.
    virtual int normalizedToValue(float value) const;
    virtual float valueToNormalized(int index) const;
    virtual float stringToNormalized(const std::string& text) const;
    // The normalised value a text names: one of the instance's own display
    // texts, a value-list entry's match, or a whole number without a list,
    // within the instance's range. False for any other text (nothing set).
    [[nodiscard]] virtual bool textToNormalized(const std::string& text, float& value) const;
    virtual std::string getDisplayText() const;
    virtual std::string getDisplayTextForValue(int index) const;
    virtual std::string getDisplayTextForNormalized(float value) const;
    virtual CParameter* getParameter() const;
    virtual CParameterInstance* getSiblingInstance(int part) const;
    virtual float getRange() const;
    virtual CValueListInstance* getValueList() const;
    virtual int getMaximum() const;
    virtual int getMinimum() const;
    virtual int getDefault() const;
    // Maximum := maximum and value += valueOffset (neither clamped nor cast).
    virtual void setMaximum(int maximum, int valueOffset);

    // The order the newest change that set the value reached the model in
    // (0 none), inside the model's gate; whether the synthesizer has the
    // value (it was sent, or came from there; a value the instance had
    // already went nowhere). `setValue` takes the number of the change whose
    // scope is open (`CModelGate::Change`) and leaves a value a newer change
    // set. A decoded `value` that reached the model at `order` (0:
    // unordered) is admitted unless a newer change set the instance, which
    // then keeps its value and, when that change was not sent and the
    // message carried another value, sends it again (at the end of the pass
    // over the incoming messages, `CResends`): the synthesizer holds the
    // message's. An admitted value's order becomes the instance's.
    bool admitDecoded(uint64_t order, int value);
    // A value decoded from the synthesizer, which holds `carried`: when the
    // instance took another (a value outside its range, limited to it), the
    // synthesizer is sent the instance's (as a value sent again at the end
    // of the pass over the incoming messages), so the two hold one value.
    void heldBySynthesizer(int carried);
    uint64_t getArrival() const { return mArrival; }
    // The gate of the model the instance lives in (none for an instance on
    // its own): the instance takes the change scopes and the resend pass of
    // that gate only, and a change of its value outside any scope of it is
    // reported in test builds (`CModelGate::reportUnordered`).
    void bindGate(CModelGate* gate) { mGate = gate; }
    CModelGate* getGate() const { return mGate; }

    bool getSendFlag() const { return mSendFlag; }
    void markDirty() { mDirty = true; }
    bool isTranslated() const { return mTranslated; }
    bool isAutomatable() const { return mAutomatable; }
    void setAutomatable(bool automatable) { mAutomatable = automatable; }
    void setCatchAlways(bool catchAlways) { mCatchAlways = catchAlways; }
    bool isPerformance() const { return mPerformance; }
    void setPerformance(bool performance) { mPerformance = performance; }

protected:
    // Brings a value into minimum..getMaximum(); the maximum is tested first.
    int clamp(int value) const;
    int indexOfValue(int value) const;
    int valueOfIndex(int index) const;

    int mValue = 0;
    int mCurrentValue = 0;
    int mMinimum = 0;
    int mMaximum = 127;
    int mDefault = 0;
    int mPart = -1;
    std::string mName = "not initialized";
    bool mEnabled = true;
    CParameter* mParameter = nullptr;
    CValueListInstance* mValueList = nullptr;
    int mValueToIndex[kTableSize];
    int mIndexToValue[kTableSize];
    bool mDirty = true;
    CMidiMessage* mMidiMessage = nullptr;
    int mControllerIndex = 0;
    CMidiQueue* mMidiQueue = nullptr;
    CVSTAutomationObject* mAutomationObject = nullptr;
    float mRange = 0.0f;
    bool mAutomatable = false;
    bool mTranslated = false;
    bool mSendFlag = true;
    bool mPerformance = false;
    bool mCatchAlways = true;
    uint64_t mArrival = 0;
    bool mArrivalUnsent = false;
    CModelGate* mGate = nullptr;

private:
    friend class CResends;
    void setArrival(uint64_t order, bool sent)
    {
        mArrival = order;
        mArrivalUnsent = !sent;
    }
    void sendAgain();
    // Sends the value unless the synthesizer has it already (a newer
    // message from there, or through there, set it since).
    void sendIfUnsent();
};

// One pass over the incoming messages of a model, for its scope, on the
// decoding thread: a value of that model (an instance bound to the pass's
// gate) the pass sends to the synthesizer (what a decoded message
// sets through a reaction, a soft knob or a listener; a host value sent
// nowhere that a decoded, older message left alone) goes at the pass's end,
// and only if no newer message decoded in the pass set it since. Sent at
// once, it would overtake such a message, which reached the synthesizer
// (from the host, or made on its panel) after the value's change reached the
// model. Outside a pass a value goes at once.
class CResends {
public:
    explicit CResends(const CModelGate& gate);
    ~CResends();
    CResends(const CResends&) = delete;
    CResends& operator=(const CResends&) = delete;
    // False outside a pass of the instance's model.
    static bool note(CParameterInstance* instance);
    // What is due so far, for the caller to send (`send`) instead of the
    // pass's end.
    std::vector<CParameterInstance*> take() { return std::exchange(mDue, {}); }
    // Sends each value the synthesizer does not have yet (a newer message
    // from there, or through there, set it since); with `again`, each value
    // as the model has it, whatever the synthesizer was sent.
    static void send(const std::vector<CParameterInstance*>& instances, bool again);

private:
    const CModelGate* mGate;
    std::vector<CParameterInstance*> mDue;
    CResends* mOuter;
    static inline thread_local CResends* tCurrent = nullptr;
};
