#pragma once
// Test support: a notification sink that writes every call into one line.
#include "controlcenter/engine/Expression.h"
#include "controlcenter/engine/Parameter.h"

#include <string>

namespace enginetest {

class Recorder : public Morvex::LogicEngine::Notification::Sink {
public:
    std::string trace;
    void Clear() { trace.clear(); }

    void OnInstanceChanged(Morvex::LogicEngine::Instance* i, int flags, int cookie, void* user) override
    {
        Add("IC", Name(i->GetParent()), i->GetNumber(), flags, cookie, user);
    }
    void OnParameterChanged(Morvex::LogicEngine::Parameter* p, int instance, int flags, int cookie,
                            void* user) override
    {
        Add("PC", Name(p), instance, flags, cookie, user);
    }
    void OnInstanceEnabled(Morvex::LogicEngine::Instance* i, int flags, int cookie, void* user) override
    {
        Add("IE", Name(i->GetParent()), i->GetNumber(), flags, cookie, user);
    }
    void OnParameterEnabled(Morvex::LogicEngine::Parameter* p, int instance, int flags, int cookie,
                            void* user) override
    {
        Add("PE", Name(p), instance, flags, cookie, user);
    }
    void OnExpressionChanged(Morvex::LogicEngine::Expression* e, int instance, int flags, int cookie,
                             void* user) override
    {
        Add("EC", Name(e), instance, flags, cookie, user);
    }
    void OnResultChanged(Morvex::LogicEngine::Result* r, int flags, int cookie, void* user) override
    {
        Add("RC", Name(r->GetParent()), r->GetInstance(), flags, cookie, user);
    }

private:
    static std::string Name(const Morvex::Utils::SingleList::Node* n)
    {
        return n && n->GetName() ? n->GetName() : "?";
    }
    // "PC(A,0,f7)"; cookie and user data only when set.
    void Add(const char* what, const std::string& name, int instance, int flags, int cookie, void* user)
    {
        std::string s = std::string(what) + "(" + name + "," + std::to_string(instance);
        if (flags)
            s += ",f" + std::to_string(flags);
        if (cookie || user)
            s += ",c" + std::to_string(cookie) + (user ? "+u" : "");
        s += ")";
        trace += trace.empty() ? s : " " + s;
    }
};

} // namespace enginetest
