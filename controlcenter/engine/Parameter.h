#pragma once
// Named integer parameters of the logic engine. A parameter has a fixed
// number of instances, each with its own value and enabled flag; values are
// bounded to the parameter's range and, when its string list maps, stored as
// mapped values while callers see list indices. Changes are cast to the
// subscribers of the instance and of the parameter.
#include "controlcenter/engine/Notification.h"
#include "controlcenter/engine/SingleList.h"

namespace Morvex::LogicEngine {

class Stringlist;

class Instance : public Notification::Source, public Notification::Sink {
public:
    Instance(Parameter* parent, int number, int value, bool maps);
    virtual ~Instance() = default;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    Parameter* GetParent() const { return mParent; }
    int GetNumber() const { return mNumber; }

    // The stored value; when the instance maps, its index in the parent's list.
    int GetValue() const;
    void SetValue(int value, int flags);
    // Bounds (unless mapping), stores and notifies when the value changed.
    void SetValueRaw(int value, int flags);
    // With a string list the index of the entry equal to text (-1 when none),
    // otherwise the number in text.
    virtual void SetValue(const char* text, int flags);

    float GetValueAsFloat() const;
    void SetValueAsFloat(float fraction, int flags);

    bool IsEnabled() const { return mEnabled; }
    void SetEnabled(bool enabled, int flags);
    // Sets the flag without notifying anybody.
    void InitEnabled(bool enabled) { mEnabled = enabled; }
    // The parent was set up again: the stored value (unbounded, unmapped,
    // like a first value) and the mapping, without notifying anybody.
    void Reset(int value, bool maps)
    {
        mValue = value;
        mMaps = maps;
    }

private:
    Parameter* mParent;
    int mValue;
    int mNumber;
    bool mMaps;
    bool mEnabled = true;
};

class Parameter : public Morvex::Utils::SingleList::Node,
                  public Notification::Sink,
                  public Notification::Source {
public:
    Parameter() = default;
    ~Parameter() override;

    // Stores the settings; each of count instances (a negative count gives
    // none) holds defaultValue unchanged. Set up again, the parameter keeps
    // the instances it had up to count (subscribers and enabled flags with
    // them) and announces each as changed.
    virtual int Initialize(int minimum, int maximum, int defaultValue, int center, Stringlist* list,
                           int count);

    // An instance number outside 0..count-1 reads 0 / disabled / 0.0 and is
    // ignored by the setters.
    int GetValue(int instance) const;
    bool IsEnabled(int instance) const;
    void SetValue(int instance, int value, int flags);
    virtual void SetValue(int instance, const char* text, int flags);
    float GetValueAsFloat(int instance) const;
    void SetValueAsFloat(int instance, float fraction, int flags);
    // With a string list its entry for the instance's value, otherwise null.
    virtual const char* GetValueText(int instance);
    // With a string list its entry value (instance unused), otherwise null.
    virtual const char* GetValueText(int instance, int value);

    // Subscribes to expression and takes each instance's enabled flag from
    // its last result (no notification); null only unsubscribes. Instances
    // the expression has no result for keep their flag.
    void SetEnabledExpression(Expression* expression);
    Expression* GetEnabledExpression() const { return mEnablingExpression; }

    Instance* GetInstance(int instance) const;
    int GetInstanceCount() const { return mCount; }
    int GetMinimum() const { return mMinimum; }
    int GetMaximum() const { return mMaximum; }
    int GetDefault() const { return mDefault; }
    int GetCenter() const { return mCenter; }
    Stringlist* GetStringlist() const { return mList; }

    // Called by an instance after it changed.
    void OnInstanceChanged(Instance* instance, int flags, int cookie = 0, void* userData = nullptr) override;
    void OnInstanceEnabled(Instance* instance, int flags, int cookie = 0, void* userData = nullptr) override;
    void OnExpressionChanged(Expression* expression, int instance, int flags, int cookie,
                             void* userData) override;

protected:
    Stringlist* mList = nullptr;

private:
    void ReleaseInstances();

    int mMinimum = 0;
    int mMaximum = 0;
    int mDefault = 0;
    int mCenter = 0;
    int mCount = 0;
    Instance** mInstances = nullptr;
    Expression* mEnablingExpression = nullptr;
};

} // namespace Morvex::LogicEngine
