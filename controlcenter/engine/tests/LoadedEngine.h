#pragma once
// Test support: an engine loaded from a description's text, with the log of
// its loading.
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Expression.h"
#include "controlcenter/engine/Parameter.h"
#include "platform/system/Log.h"

#include <string>

namespace enginetest {

struct Loaded {
    Morvex::LogicEngine::Core core;
    platform::log::Capture log;
    bool ok = false;
    explicit Loaded(const std::string& text, unsigned long pool = 65536)
    {
        core.Init(pool);
        ok = core.LoadFromText(text.data(), text.size());
    }
    Morvex::LogicEngine::Parameter* P(const char* path) { return core.GetParameter(path); }
    Morvex::LogicEngine::Expression* E(const char* path) { return core.GetExpression(path); }
    Morvex::LogicEngine::Parameter* P(const std::string& path) { return P(path.c_str()); }
    Morvex::LogicEngine::Expression* E(const std::string& path) { return E(path.c_str()); }
};

// A description of one domain "D" holding domainBody.
inline std::string Doc(const std::string& domainBody)
{
    return "<pe><domain name=\"D\">" + domainBody + "</domain></pe>";
}

} // namespace enginetest
