#include "controlcenter/engine/Core.h"

#include "controlcenter/engine/Domain.h"
#include "controlcenter/engine/PathSplit.h"
#include "controlcenter/engine/Staticpool.h"
#include "controlcenter/engine/XMLParser.h"
#include "framework/resources/Resource.h"
#include "platform/system/Log.h"

#include <syslog.h>

namespace Morvex::LogicEngine {

Core::Core() = default;

Core::~Core()
{
    mDomains.clear();
    mOwnedDomains.clear();
}

void Core::Init(unsigned long poolSize) { mPool = std::make_unique<Morvex::Utils::Staticpool>(poolSize); }

Domain* Core::GetDomain(const char* name) const
{
    if (!name)
        return nullptr;
    auto it = mDomains.find(name);
    return it == mDomains.end() ? nullptr : it->second;
}

Parameter* Core::GetParameter(const char* path) const
{
    char domain[kMaxDomainName + 1];
    const char* rest = SplitPath(path, domain, sizeof(domain));
    Domain* d = rest ? GetDomain(domain) : nullptr;
    return d ? d->GetParameter(rest) : nullptr;
}

Expression* Core::GetExpression(const char* path) const
{
    char domain[kMaxDomainName + 1];
    const char* rest = SplitPath(path, domain, sizeof(domain));
    Domain* d = rest ? GetDomain(domain) : nullptr;
    return d ? d->GetExpression(rest) : nullptr;
}

bool Core::LoadFromXML(const Morvex::IO::Resource& resource)
{
    if (!resource.IsOpen())
        return false;
    // The resource's accessors are not const; reading them changes nothing.
    auto& r = const_cast<Morvex::IO::Resource&>(resource);
    return LoadFromText(reinterpret_cast<const char*>(r.GetMemory()), static_cast<std::size_t>(r.GetMemorySize()));
}

bool Core::LoadFromText(const char* text, std::size_t length)
{
    if (!mPool) {
        platform::log::Write(platform::log::Channel::Debug, LOG_ERR,
                             "ERROR: the engine description is loaded before the name pool exists\n");
        return false;
    }
    Morvex::XML::Parser parser(this);
    return parser.ParseMemory(text ? text : "", text ? length : 0);
}

} // namespace Morvex::LogicEngine
