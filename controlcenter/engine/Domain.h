#pragma once
// Sets of parameters and domains: a domain is a named namespace of sets,
// string lists and expressions (one list in order of creation, owned); a set
// is a named group of parameters (owned).
#include "controlcenter/engine/SingleList.h"

namespace Morvex::LogicEngine {

class Parameter;
class Stringlist;
class Expression;

class Set : public Morvex::Utils::SingleList::Node, public Morvex::Utils::SingleList::List {
public:
    Set() = default;
    ~Set() override { Purge(); }
    void AddParameter(Parameter* parameter);
};

class Domain : public Morvex::Utils::SingleList::List {
public:
    explicit Domain(const char* name) : mName(name) {}
    ~Domain() override { Purge(); }

    const char* GetName() const { return mName; }

    Set* AddSet(const char* name);
    // The new list still needs Initialize.
    Stringlist* AddStringlist(const char* name);
    Expression* AddExpression(const char* name, int count);
    // A new parameter named name in set; the caller initialises it.
    Parameter* AddParameter(Set* set, const char* name);
    // An existing, named parameter; the set takes it over.
    Parameter* AddParameter(Set* set, Parameter* parameter);

    // The first node of that name, when it is of the asked kind; else null.
    Set* GetSet(const char* name) const;
    Stringlist* GetStringlist(const char* name) const;
    Expression* GetExpression(const char* name) const;
    Parameter* GetParameter(const char* set, const char* name) const;
    // "Set/Name"; null without '/' or for a set part over kMaxSetName.
    Parameter* GetParameter(const char* path) const;

    static constexpr int kMaxSetName = 99;

private:
    const char* mName;
};

} // namespace Morvex::LogicEngine
