#include "controlcenter/engine/Domain.h"

#include "controlcenter/engine/Expression.h"
#include "controlcenter/engine/Parameter.h"
#include "controlcenter/engine/PathSplit.h"
#include "controlcenter/engine/Stringlist.h"

namespace Morvex::LogicEngine {

void Set::AddParameter(Parameter* parameter) { Add(parameter); }

Set* Domain::AddSet(const char* name)
{
    Set* set = new Set();
    set->SetNameRef(name);
    Add(set);
    return set;
}

Stringlist* Domain::AddStringlist(const char* name)
{
    Stringlist* list = new Stringlist();
    list->SetNameRef(name);
    Add(list);
    return list;
}

Expression* Domain::AddExpression(const char* name, int count)
{
    Expression* expression = new Expression();
    expression->SetNameRef(name);
    expression->Initialize(count);
    Add(expression);
    return expression;
}

Parameter* Domain::AddParameter(Set* set, const char* name)
{
    if (!set)
        return nullptr;
    Parameter* parameter = new Parameter();
    parameter->SetNameRef(name);
    set->AddParameter(parameter);
    return parameter;
}

Parameter* Domain::AddParameter(Set* set, Parameter* parameter)
{
    if (!set || !parameter)
        return nullptr;
    set->AddParameter(parameter);
    return parameter;
}

Set* Domain::GetSet(const char* name) const { return dynamic_cast<Set*>(Get(name)); }

Stringlist* Domain::GetStringlist(const char* name) const { return dynamic_cast<Stringlist*>(Get(name)); }

Expression* Domain::GetExpression(const char* name) const { return dynamic_cast<Expression*>(Get(name)); }

Parameter* Domain::GetParameter(const char* set, const char* name) const
{
    Set* s = GetSet(set);
    return s ? dynamic_cast<Parameter*>(s->Get(name)) : nullptr;
}

Parameter* Domain::GetParameter(const char* path) const
{
    char set[kMaxSetName + 1];
    const char* name = SplitPath(path, set, sizeof(set));
    return name ? GetParameter(set, name) : nullptr;
}

} // namespace Morvex::LogicEngine
