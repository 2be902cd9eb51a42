// The core as receiver of the tokenizer: builds domains, string lists, sets,
// parameters, text parameters and expressions from the engine description
// while its events arrive.
#include "controlcenter/engine/Core.h"

#include "controlcenter/engine/Domain.h"
#include "controlcenter/engine/Expression.h"
#include "controlcenter/engine/Parameter.h"
#include "controlcenter/engine/Staticpool.h"
#include "controlcenter/engine/StringParameter.h"
#include "controlcenter/engine/Stringlist.h"
#include "framework/text/Char.h"
#include "platform/system/Log.h"

#include <syslog.h>

namespace Morvex::LogicEngine {

namespace {

// Reader states.
enum : int {
    kInDocument = 1,
    kInRoot = 2,
    kInDomain = 3,
    kInList = 4,
    kInEntry = 5,
    kInSet = 6,
    kInParameter = 7,
    kInTextParameter = 8,
    kInExpression = 9,
    kInToken = 10,
};

// List attribute flags.
enum : uint32_t {
    kListName = 1,
    kListEntries = 2,
    kListValues = 4,
    kListComplete = kListName | kListEntries | kListValues,
    kEntryIndex = 8,
    kEntryValue = 16,
    kEntryText = 32,
};

using Morvex::Char::Equal;
using Morvex::Char::ToInt;

bool Prefix(const char* attribute, const char* word) { return Morvex::Char::EqualToShorter(attribute, word); }
bool Begins(const char* name, char letter) { return name[0] == letter; }
const char* Shown(const char* name) { return name ? name : ""; }

void Error(const char* format, const char* a = "", const char* b = "")
{
    platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, format, a, b);
}

} // namespace

const char* Core::PoolName(const char* value)
{
    const char* name = mPool ? mPool->Add(value) : nullptr;
    if (!name)
        Error("ERROR: engine name pool full; '%s' stays without name\n", value);
    return name;
}

int Core::Count(const char* value, int limit, const char* what)
{
    int count = ToInt(value);
    if (count < 0 || count > limit) {
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                              "ERROR: %s %s out of range; %d taken\n", what, value, count < 0 ? 0 : limit);
        return count < 0 ? 0 : limit;
    }
    return count;
}

template <int N>
bool Core::Budget(const DescriptionTotals::Ask (&asks)[N], const char* element, const char* name)
{
    DescriptionTotals::Kind refused = DescriptionTotals::kKinds;
    if (mTotals.Take(asks, refused))
        return true;
    platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                          "ERROR: %s '%s' not built: the engine's descriptions ask for more than %lld %s in all\n",
                          element, Shown(name), DescriptionTotals::kLimit[refused], DescriptionTotals::kWhat[refused]);
    return false;
}

void Core::OnXMLInit(const char*)
{
    _xmlTemp = XmlTemp{};
    _xmlTemp.state = kInDocument;
}

void Core::OnXMLError(long, const char* message) { Error("%s\n", message); }

void Core::OnXMLEOF() {}

void Core::OnXMLTag(const char* name, long depth)
{
    XmlTemp& t = _xmlTemp;
    if (depth == 1 && t.state == kInDocument && Equal(name, "pe")) {
        t.state = kInRoot;
    } else if (depth == 2 && t.state == kInRoot && Equal(name, "domain")) {
        t.state = kInDomain;
        // Nothing of an earlier domain is filled by this one.
        t.domain = nullptr;
        t.domainName = nullptr;
    } else if (depth == 3 && t.state == kInDomain && Equal(name, "list")) {
        t.state = kInList;
        t.flags = 0;
        t.list = nullptr;
        t.listName = nullptr;
        t.refused = false;
    } else if (depth == 3 && t.state == kInDomain && Equal(name, "set")) {
        t.state = kInSet;
        t.set = nullptr;
        t.setName = nullptr;
    } else if (depth == 3 && t.state == kInDomain && Equal(name, "expression")) {
        t.state = kInExpression;
        t.expression = nullptr;
        t.expressionName = nullptr;
        t.count = 1;
        t.tokenExpression = nullptr;
        t.tokenConstant = 0;
        t.refused = false;
        t.tokensRefused = false;
    } else if (depth == 4 && t.state == kInExpression && Begins(name, 't')) {
        t.state = kInToken;
        OnTokenStart();
    } else if (depth == 4 && t.state == kInSet && Begins(name, 'p')) {
        t.state = kInParameter;
        t.minimum = 0;
        t.maximum = 127;
        t.defaultValue = 0;
        t.center = 0;
        t.count = 1;
        t.parameter = nullptr;
        t.parameterName = nullptr;
        t.list = nullptr;
        t.enableName = "";
    } else if (depth == 4 && t.state == kInSet && Begins(name, 's')) {
        t.state = kInTextParameter;
        t.list = nullptr;
        t.maximum = 0;
        t.parameter = nullptr;
        t.parameterName = nullptr;
        t.enableName = "";
        t.content = "";
    } else if (depth == 4 && t.state == kInList && Begins(name, 'e')) {
        t.state = kInEntry;
        t.flags &= kListComplete; // an entry inherits nothing of the one before
    }
}

void Core::OnTokenStart()
{
    XmlTemp& t = _xmlTemp;
    if (!t.expression && !t.refused && t.domain && t.expressionName) {
        const DescriptionTotals::Ask results[] = {{DescriptionTotals::kInstances, t.count}};
        if (Budget(results, "expression", t.expressionName))
            t.expression = t.domain->AddExpression(t.expressionName, t.count);
        else
            t.refused = true;
    }
    t.tokenKind = 0;
    t.tokenConstant = 0;
    t.tokenExpression = nullptr;
}

void Core::OnXMLAttribute(const char* attribute, const char* value, const char*)
{
    switch (_xmlTemp.state) {
    case kInDomain:
        if (Prefix(attribute, "name"))
            OnDomainAttribute(value);
        break;
    case kInList: OnListAttribute(attribute, value); break;
    case kInEntry: OnEntryAttribute(attribute, value); break;
    case kInSet:
        if (Equal(attribute, "name")) {
            _xmlTemp.setName = PoolName(value);
            if (!_xmlTemp.domain)
                Error("ERROR: set '%s' outside a named domain; ignored\n", value);
            else if (_xmlTemp.setName)
                _xmlTemp.set = _xmlTemp.domain->AddSet(_xmlTemp.setName);
        }
        break;
    case kInParameter: OnParameterAttribute(attribute, value); break;
    case kInTextParameter: OnTextParameterAttribute(attribute, value); break;
    case kInExpression: OnExpressionAttribute(attribute, value); break;
    case kInToken: OnTokenAttribute(attribute, value); break;
    default: break;
    }
}

void Core::OnDomainAttribute(const char* value)
{
    XmlTemp& t = _xmlTemp;
    t.domainName = PoolName(value);
    t.domain = nullptr;
    if (!t.domainName)
        return;
    mOwnedDomains.push_back(std::make_unique<Domain>(t.domainName));
    t.domain = mOwnedDomains.back().get();
    if (!mDomains.emplace(t.domainName, t.domain).second)
        Error("ERROR: domain '%s' defined twice; paths reach the first one only\n", value);
}

void Core::OnListAttribute(const char* attribute, const char* value)
{
    XmlTemp& t = _xmlTemp;
    if (Prefix(attribute, "name")) {
        t.listName = PoolName(value);
        t.flags |= kListName;
    } else if (Prefix(attribute, "i")) {
        t.listEntries = Count(value, kMaxListSize, "list entry count");
        t.flags |= kListEntries;
    } else if (Prefix(attribute, "v")) {
        t.listValues = Count(value, kMaxListSize, "list value count");
        t.flags |= kListValues;
    } else {
        return;
    }
    if ((t.flags & kListComplete) != kListComplete || t.list)
        return;
    if (!t.domain || !t.listName) {
        Error("ERROR: list '%s' without name or outside a named domain; ignored\n", Shown(t.listName));
        return;
    }
    if (t.refused)
        return;
    const DescriptionTotals::Ask slots[] = {
        {DescriptionTotals::kListSlots, t.listEntries + 1LL + t.listValues + 1LL}};
    if (!Budget(slots, "list", t.listName)) {
        t.refused = true;
        return;
    }
    t.list = t.domain->AddStringlist(t.listName);
    t.list->Initialize(t.listEntries, t.listValues);
}

void Core::OnEntryAttribute(const char* attribute, const char* value)
{
    XmlTemp& t = _xmlTemp;
    if (Prefix(attribute, "i")) {
        t.entryIndex = ToInt(value);
        t.flags |= kEntryIndex;
        if (!(t.flags & kEntryValue))
            t.entryValue = t.entryIndex;
    } else if (Prefix(attribute, "v")) {
        t.entryValue = ToInt(value);
        t.flags |= kEntryValue;
        if (!(t.flags & kEntryIndex))
            t.entryIndex = t.entryValue;
    } else if (Prefix(attribute, "s")) {
        t.entryText = PoolName(value);
        if (t.entryText)
            t.flags |= kEntryText;
    }
}

void Core::OnParameterAttribute(const char* attribute, const char* value)
{
    XmlTemp& t = _xmlTemp;
    if (Equal(attribute, "name"))
        t.parameterName = PoolName(value);
    else if (Equal(attribute, "min"))
        t.minimum = ToInt(value);
    else if (Equal(attribute, "max"))
        t.maximum = ToInt(value);
    else if (Prefix(attribute, "d"))
        t.defaultValue = ToInt(value);
    else if (Prefix(attribute, "c"))
        t.center = ToInt(value);
    else if (Prefix(attribute, "m"))
        t.count = Count(value, kMaxInstances, "instance count");
    else if (Prefix(attribute, "l")) {
        t.list = t.domain ? t.domain->GetStringlist(value) : nullptr;
        if (!t.list)
            Error("ERROR: string list '%s' not found\n", value);
    } else if (Prefix(attribute, "e"))
        t.enableName = value ? value : "";
}

void Core::OnTextParameterAttribute(const char* attribute, const char* value)
{
    XmlTemp& t = _xmlTemp;
    if (Equal(attribute, "name"))
        t.parameterName = PoolName(value);
    else if (Equal(attribute, "max"))
        t.maximum = Count(value, kMaxTextCapacity, "text capacity");
    else if (Prefix(attribute, "e"))
        t.enableName = value ? value : "";
}

void Core::OnExpressionAttribute(const char* attribute, const char* value)
{
    XmlTemp& t = _xmlTemp;
    if (Equal(attribute, "name"))
        t.expressionName = PoolName(value);
    else if (Prefix(attribute, "m"))
        t.count = Count(value, kMaxInstances, "instance count");
}

void Core::OnTokenAttribute(const char* attribute, const char* value)
{
    XmlTemp& t = _xmlTemp;
    if (Prefix(attribute, "o")) {
        if (int kind = OperatorKind(value))
            t.tokenKind = kind;
        else if (t.tokenKind == 0)
            Error("ERROR: illegal token\n");
    } else if (Prefix(attribute, "c")) {
        t.tokenConstant = ToInt(value);
        if (t.tokenKind == 0)
            t.tokenKind = kExprConst;
    } else if (Prefix(attribute, "p")) {
        t.parameter = GetParameter(value);
        if (!t.parameter)
            Error("ERROR: parameter '%s' not found\n", value);
        if (t.tokenKind == 0)
            t.tokenKind = kExprParam;
    } else if (Prefix(attribute, "e")) {
        t.tokenExpression = GetExpression(value);
        if (!t.tokenExpression)
            Error("ERROR: expression '%s' not found\n", value);
        if (t.tokenKind == 0)
            t.tokenKind = kExprExpr;
    }
}

void Core::OnXMLValue(const char* value, const char*)
{
    if (_xmlTemp.state == kInTextParameter)
        _xmlTemp.content = value;
}

void Core::OnXMLTagClosed(const char* name, long)
{
    XmlTemp& t = _xmlTemp;
    switch (t.state) {
    case kInRoot:
        if (Equal(name, "pe"))
            t.state = kInDocument;
        break;
    case kInDomain:
        if (Equal(name, "domain"))
            EndDomain();
        break;
    case kInList:
        if (Equal(name, "list") || Equal(name, "set"))
            t.state = kInDomain;
        break;
    case kInEntry:
        if (Begins(name, 'e'))
            EndEntry();
        break;
    case kInSet:
        if (Equal(name, "set"))
            t.state = kInDomain;
        break;
    case kInParameter:
        if (Begins(name, 'p'))
            EndParameter();
        break;
    case kInTextParameter:
        if (Begins(name, 's'))
            EndTextParameter();
        break;
    case kInExpression:
        if (Equal(name, "expression"))
            EndExpression();
        break;
    case kInToken:
        if (Begins(name, 't'))
            EndToken();
        break;
    default: break;
    }
}

void Core::EndDomain()
{
    XmlTemp& t = _xmlTemp;
    for (auto& [parameter, expressionName] : t.links) {
        Expression* expression = t.domain ? t.domain->GetExpression(expressionName.c_str()) : nullptr;
        if (!expression) {
            Error("ERROR: enabling expression '%s' of '%s' not found\n", expressionName.c_str(),
                  Shown(parameter->GetName()));
        } else if (expression->GetInstanceCount() < parameter->GetInstanceCount()) {
            Error("ERROR: enabling expression '%s' has fewer instances than '%s'\n", expressionName.c_str(),
                  Shown(parameter->GetName()));
        }
        parameter->SetEnabledExpression(expression);
    }
    t.links.clear();
    t.state = kInRoot;
}

void Core::EndEntry()
{
    XmlTemp& t = _xmlTemp;
    if ((t.flags & kListComplete) == kListComplete && t.list && (t.flags & kEntryText) &&
        (t.flags & (kEntryIndex | kEntryValue))) {
        if (!t.list->AddEntry(t.entryText, t.entryIndex, t.entryValue))
            platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                                  "ERROR: entry '%s' (index %d, value %d) outside list '%s'; ignored\n",
                                  t.entryText, t.entryIndex, t.entryValue, Shown(t.list->GetName()));
    }
    t.flags &= kListComplete;
    t.state = kInList;
}

void Core::EndParameter()
{
    XmlTemp& t = _xmlTemp;
    t.state = kInSet;
    if (!t.set || !t.parameterName) {
        Error("ERROR: parameter '%s' without name or outside a named set; ignored\n", Shown(t.parameterName));
        return;
    }
    const DescriptionTotals::Ask instances[] = {{DescriptionTotals::kInstances, t.count}};
    if (!Budget(instances, "parameter", t.parameterName))
        return;
    t.parameter = t.domain->AddParameter(t.set, t.parameterName);
    t.parameter->Initialize(t.minimum, t.maximum, t.defaultValue, t.center, t.list, t.count);
    if (!t.enableName.empty())
        t.links.emplace_back(t.parameter, t.enableName);
}

void Core::EndTextParameter()
{
    XmlTemp& t = _xmlTemp;
    t.state = kInSet;
    if (!t.set || !t.parameterName) {
        Error("ERROR: text parameter '%s' without name or outside a named set; ignored\n", Shown(t.parameterName));
        return;
    }
    const DescriptionTotals::Ask text[] = {{DescriptionTotals::kInstances, 1},
                                           {DescriptionTotals::kTextBytes, t.maximum + 1LL}};
    if (!Budget(text, "text parameter", t.parameterName))
        return;
    auto* parameter = new StringParameter();
    parameter->Initialize(t.content, static_cast<unsigned long>(t.maximum));
    parameter->SetNameRef(t.parameterName);
    t.parameter = t.domain->AddParameter(t.set, parameter);
    if (!t.enableName.empty())
        t.links.emplace_back(t.parameter, t.enableName);
}

void Core::EndExpression()
{
    XmlTemp& t = _xmlTemp;
    t.state = kInDomain;
    if (!t.expression) {
        if (!t.refused)
            Error("ERROR: expression '%s' not built: no name, no named domain or no token\n",
                  Shown(t.expressionName));
        return;
    }
    for (int k = 0; k < t.expression->GetInstanceCount(); ++k)
        t.expression->GetResult(k, 0);
}

void Core::EndToken()
{
    XmlTemp& t = _xmlTemp;
    t.state = kInExpression;
    if (!t.expression || t.tokensRefused || t.tokenKind == 0)
        return;
    // Each token is evaluated once per instance whenever all of them are.
    const DescriptionTotals::Ask cells[] = {{DescriptionTotals::kTokenCells, t.expression->GetInstanceCount()}};
    if (!Budget(cells, "tokens of expression", t.expressionName)) {
        // A formula cut short would compute something else: none is kept.
        t.expression->RemoveTokens();
        t.tokensRefused = true;
        return;
    }
    switch (t.tokenKind) {
    case kExprParam:
    case kExprCopy:
        if (!t.parameter)
            Error("ERROR: token without parameter in expression '%s'; dropped\n", Shown(t.expressionName));
        else if (t.tokenKind == kExprParam)
            t.expression->AddToken(t.parameter);
        else
            t.expression->AddToken(kExprCopy, t.parameter);
        break;
    case kExprExpr:
        if (!t.tokenExpression)
            Error("ERROR: token without expression in expression '%s'; dropped\n", Shown(t.expressionName));
        else
            t.expression->AddToken(t.tokenExpression);
        break;
    default: t.expression->AddToken(static_cast<_ExprType>(t.tokenKind), t.tokenConstant); break;
    }
}

} // namespace Morvex::LogicEngine
