#pragma once
// Conditions: named tests over parameter values, evaluated separately for
// each of the sixteen parts. A condition drives the enabled state of the
// parameters that listen to it.
#include "plugin/model/NotificationCaster.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class CConditionInstance : public CNotificationCaster {
public:
    enum TestType { kEqual = 0, kInside = 1, kOutside = 2 };

    CConditionInstance(int part, bool inverted, bool all);

    // Computes the result; casts it on the first evaluation and on change.
    bool evaluate();

    void addTest(int type, CParameterInstance* instance, int minimum, int maximum);
    int getPart() const { return mPart; }
    bool getResult() const { return mResult; }
    bool getSendFlag() const { return mSendFlag; }
    void setSendFlag(bool send) { mSendFlag = send; }

private:
    struct Test {
        int type;
        CParameterInstance* instance;
        int minimum;
        int maximum;
    };
    static bool passes(const Test& test);

    int mPart;
    bool mFirst = true;
    bool mResult = false;
    bool mInverted;
    bool mAll;
    std::vector<Test> mTests;
    bool mSendFlag = true;
};

class CCondition : public CNotificationCaster {
public:
    static constexpr int kParts = 16;

    CCondition() = default;
    ~CCondition() override;

    // Creates the sixteen instances; once only.
    void init(const std::string& name, bool inverted, bool all);
    // Adds the test to every part's instance (each on the parameter's
    // instance of that part) and listens to the parameter.
    void addTest(CParameter* parameter, int type, int minimum, int maximum);

    const std::string& getName() const { return mName; }
    // The instance of a part 0..15, null for any other part or before init.
    CConditionInstance* getInstance(int part) const;
    bool getSendFlag() const { return mSendFlag; }

    using CNotificationCaster::CatchSignal;
    // A tested parameter changed for `part`.
    void CatchSignal(CNotificationCaster* sender, int part) override;
    // An instance's result changed.
    void CatchSignal(CConditionInstance* sender, bool result) override;

private:
    std::array<std::unique_ptr<CConditionInstance>, kParts> mInstances;
    std::string mName;
    bool mSendFlag = true;
};
