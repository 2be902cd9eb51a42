#pragma once
// What the editor asks of the synthesizer's remote model: parameters by
// path and conditions by name. The remote device answers it; tests answer
// it from a small set of their own parameters.
#include <string>

class CParameter;
class CCondition;

class KRemoteModel {
public:
    virtual ~KRemoteModel() = default;
    // Null for an empty path or one the model does not define.
    virtual CParameter* getParameter(const std::string& path) = 0;
    // Null for an empty name; a name the model does not define is logged
    // by the model and gives null.
    virtual CCondition* getCondition(const std::string& name) = 0;
};
