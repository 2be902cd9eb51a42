#pragma once
// The library's controls. A control's value is a signed 32-bit integer: a
// continuous control maps its range onto the whole integer range, an on/off
// control is on for values >= 0.
#include "platform/rtas/RtasTypes.h"

#include <cstdint>
#include <string>

class CPluginControl {
public:
    CPluginControl(OSType id, const char* name, bool automatable);
    virtual ~CPluginControl() = default;

    OSType GetID() const { return mID; }
    // The long name and its abbreviations, separated by newlines.
    const std::string& GetName() const { return mName; }
    bool IsAutomatable() const { return mAutomatable; }
    virtual int32_t GetDefaultValue() const = 0;
    // The control value as text, at most maxLength characters.
    virtual void GetValueString(char* text, int32_t maxLength, int32_t value) = 0;

private:
    OSType mID;
    std::string mName;
    bool mAutomatable;
};

class CPluginControl_OnOff : public CPluginControl {
public:
    CPluginControl_OnOff(OSType id, const char* name, bool defaultValue, bool automatable);

    static int32_t ConvertBoolToControl(bool on) { return on ? INT32_MAX : INT32_MIN; }
    static bool ConvertControlToBool(int32_t value) { return value >= 0; }

    int32_t GetDefaultValue() const override { return ConvertBoolToControl(mDefault); }
    void GetValueString(char* text, int32_t maxLength, int32_t value) override;

private:
    bool mDefault;
};

class CPluginControl_Continuous : public CPluginControl {
public:
    CPluginControl_Continuous(OSType id, const char* name, double min, double max, double defaultValue,
                              bool automatable);

    // The mapping of the range onto the integers, clamped to the range.
    int32_t ConvertContinuousToControl(double x) const;
    double ConvertControlToContinuous(int32_t value) const;

    double GetMin() const { return mMin; }
    double GetMax() const { return mMax; }
    int32_t GetDefaultValue() const override { return ConvertContinuousToControl(mDefault); }
    void GetValueString(char* text, int32_t maxLength, int32_t value) override;

private:
    double mMin, mMax, mDefault;
};

class CPluginControl_Linear : public virtual CPluginControl_Continuous {
public:
    CPluginControl_Linear(OSType id, const char* name, double min, double max, double step, double defaultValue,
                          bool automatable);
    double GetStep() const { return mStep; }

private:
    double mStep;
};
