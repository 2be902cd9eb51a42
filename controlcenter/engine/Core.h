#pragma once
// The logic engine: domains found by name, each holding sets of parameters,
// string lists and expressions, with every name in one pool. The engine is
// built from its XML description (it is the tokenizer's receiver) and read
// by paths: "Domain/Set/Name" for parameters, "Domain/Name" for expressions.
#include "controlcenter/engine/SingleList.h"
#include "controlcenter/engine/XMLEventSink.h"
#include "framework/text/FixedString.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Morvex::IO {
class Resource;
}
namespace Morvex::Utils {
class Staticpool;
}

namespace Morvex::LogicEngine {

class Domain;
class Set;
class Stringlist;
class Parameter;
class Expression;

class Core : public Morvex::Utils::SingleList::List, private Morvex::XML::EventSink {
public:
    Core();
    ~Core() override;

    // Creates the name pool (the application passes 65536).
    void Init(unsigned long poolSize);

    Domain* GetDomain(const char* name) const;
    // "Domain/Set/Name"; null when a part is missing, too long or not found.
    Parameter* GetParameter(const char* path) const;
    // "Domain/Name"; null when not found.
    Expression* GetExpression(const char* path) const;

    // Builds the engine from the description in resource. False when the
    // resource is not open or Init was not called; syntax errors are logged
    // and what was built before them stays.
    [[nodiscard]] bool LoadFromXML(const Morvex::IO::Resource& resource);
    // The same from length bytes of text.
    [[nodiscard]] bool LoadFromText(const char* text, std::size_t length);

    static constexpr int kMaxDomainName = 199;
    // Limits on counts read from the description, so a damaged number cannot
    // make the engine allocate without end.
    static constexpr int kMaxInstances = 4096;
    static constexpr int kMaxListSize = 65536;
    static constexpr int kMaxTextCapacity = 65536;

    // The reader's working record.
    struct XmlTemp {
        int state = 0;
        const char* domainName = nullptr;
        Domain* domain = nullptr;
        Stringlist* list = nullptr;
        const char* listName = nullptr;
        uint32_t flags = 0;
        int listEntries = 0;
        int listValues = 0;
        int entryIndex = 0;
        int entryValue = 0;
        const char* entryText = nullptr;
        Set* set = nullptr;
        const char* setName = nullptr;
        const char* parameterName = nullptr;
        int minimum = 0;
        int maximum = 127;
        int defaultValue = 0;
        int center = 0;
        int count = 1;
        Parameter* parameter = nullptr;
        std::string enableName; // held whole: a cut name could name another expression
        Morvex::Char::FixedString<1024> content;
        Expression* expression = nullptr;
        Expression* tokenExpression = nullptr;
        const char* expressionName = nullptr;
        int tokenConstant = 0;
        int tokenKind = 0;
        std::vector<std::pair<Parameter*, std::string>> links;
    };

private:
    void OnXMLInit(const char* name) override;
    void OnXMLError(long code, const char* message) override;
    void OnXMLEOF() override;
    void OnXMLTag(const char* name, long depth) override;
    void OnXMLTagClosed(const char* name, long depth) override;
    void OnXMLAttribute(const char* attribute, const char* value, const char* tag) override;
    void OnXMLValue(const char* value, const char* tag) override;

    // Reader steps, one per kind of element.
    void OnDomainAttribute(const char* value);
    void OnListAttribute(const char* attribute, const char* value);
    void OnEntryAttribute(const char* attribute, const char* value);
    void OnParameterAttribute(const char* attribute, const char* value);
    void OnTextParameterAttribute(const char* attribute, const char* value);
    void OnExpressionAttribute(const char* attribute, const char* value);
    void OnTokenAttribute(const char* attribute, const char* value);
    void OnTokenStart();
    void EndDomain();
    void EndEntry();
    void EndParameter();
    void EndTextParameter();
    void EndExpression();
    void EndToken();
    const char* PoolName(const char* value);
    int Count(const char* value, int limit, const char* what);

    std::unique_ptr<Morvex::Utils::Staticpool> mPool;
    std::map<std::string, Domain*> mDomains;
    std::vector<std::unique_ptr<Domain>> mOwnedDomains;
    XmlTemp _xmlTemp;
};

} // namespace Morvex::LogicEngine
