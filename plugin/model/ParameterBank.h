#pragma once
// A named group of parameters; its name is the first component of a
// parameter's path. The bank does not own its parameters.
#include <map>
#include <string>

class CParameter;

class CParameterBank {
public:
    virtual ~CParameterBank() = default;

    void setName(const std::string& name) { mName = name; }
    const std::string& getName() const { return mName; }
    // Makes the bank the parameter's group and enters it under its name; a
    // later parameter of the same name takes the earlier one's place.
    void addParameter(CParameter* parameter);
    const std::map<std::string, CParameter*>& getParameters() const { return mParameters; }

private:
    std::map<std::string, CParameter*> mParameters;
    std::string mName;
};
