#pragma once
// Finds a parameter of the model by its path ("<bank>/<name>").
#include <string>

class CParameter;

class CParameterLookup {
public:
    virtual ~CParameterLookup() = default;
    // Null when no parameter has that path.
    virtual CParameter* getParameter(const std::string& path) = 0;
};
