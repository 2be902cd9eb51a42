#pragma once
// A parameter that joins the values of several child parameters into one
// text, one character per child (a patch name made of one parameter per
// character).
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"

#include <vector>

class CCompositeParameterInstance : public CParameterInstance {
public:
    using CParameterInstance::CatchSignal;
    // A child was set: rebuild the text and pass the news on.
    void CatchSignal(CParameterInstance* sender) override;

    void setValueFromString(const std::string& text, bool send) override;
    void automateValueFromString(const std::string& text) override;
    std::string getDisplayText() const override;
    // A text names no normalised value here.
    bool textToNormalized(const std::string&, float&) const override { return false; }
    virtual void addChild(CParameterInstance* child);

private:
    void rebuildText();
    // The text padded with blanks to one character per child.
    std::string padded(const std::string& text) const;

    std::vector<CParameterInstance*> mChildren;
    std::string mText;
};

class CCompositeParameter : public CParameter {
public:
    // Like the base, but sets only the name, keeps the default as given and
    // gives a shared instance part 0.
    void init(const std::string& name, int minimum, int maximum, int defaultValue, bool perPart, int range) override;
    virtual void addChild(CParameter* child);
};
