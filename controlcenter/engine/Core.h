#pragma once
// The logic engine: domains found by name, each holding sets of parameters,
// string lists and expressions, with every name in one pool. The engine is
// built from its XML description (it is the tokenizer's receiver) and read
// by paths: "Domain/Set/Name" for parameters, "Domain/Name" for expressions.
#include "controlcenter/engine/DescriptionTotals.h"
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

    // The limits the reader holds, and what a description past each gets
    // (each row tested; GeneratedDescriptions.* loads descriptions past
    // every one through the application's start-up in a child process):
    // | limit                                  | value        | past it                                     | test                                       |
    // |----------------------------------------|--------------|---------------------------------------------|--------------------------------------------|
    // | elements open at once (the tokenizer)  | 256          | error 12 logged; the rest is not read,      | XMLParser.NestingPastTheBoundIs...,        |
    // |                                        |              | what was built stays                        | GeneratedDescriptions.Nested               |
    // | tag or attribute name; value or text   | 255; 1023    | error 9; error 10; as above                 | XMLParser.OverlongNamesValues...           |
    // | instances of a parameter or expression | 4096         | logged ("out of range"), 4096 taken         | CoreLoad.FaultyDescriptionsAreLogged...,   |
    // | entries or values of one list          | 65536        | logged, 65536 taken (a negative count: 0)   | GeneratedDescriptions.Huge                 |
    // | capacity of one text parameter         | 65536        | logged, 65536 taken                         | GeneratedDescriptions.Huge                 |
    // | names (the name pool)                  | 65536 bytes  | logged; the object needing the name is not  | CoreLoad.FullNamePoolLeavesObjects...      |
    // |                                        |              | built                                       |                                            |
    // | instances in all (DescriptionTotals)   | 65536        | logged; the parameter, text parameter or    | CoreLoad.TotalsRefuseTheElementPastThem,   |
    // |                                        |              | expression is not built                     | GeneratedDescriptions.Huge                 |
    // | list slots in all                      | 1048576      | logged; the list is not built (its entries  | same                                       |
    // |                                        |              | go with it)                                 |                                            |
    // | text capacity in all                   | 1048576      | logged; the text parameter is not built     | same                                       |
    // | tokens x instances in all              | 1048576      | logged; the expression keeps no token (0)   | same                                       |
    // | one change: loops, evaluations nested, | Expression.h | the evaluation is refused (its result       | ExpressionGuard.*,                         |
    // | evaluations and tokens in all          | (the guard)  | stays), logged once per expression          | GeneratedDescriptions.Looping              |
    // Counts of one element, so a damaged number cannot make the engine
    // allocate without end:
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
        bool refused = false;       // the element's object was refused by the totals (logged once)
        bool tokensRefused = false; // the current expression's tokens past the totals (logged once)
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
    // Counts what an element asks for against the totals; false, logged,
    // when it does not fit.
    template <int N>
    [[nodiscard]] bool Budget(const DescriptionTotals::Ask (&asks)[N], const char* element, const char* name);

    std::unique_ptr<Morvex::Utils::Staticpool> mPool;
    std::map<std::string, Domain*> mDomains;
    std::vector<std::unique_ptr<Domain>> mOwnedDomains;
    DescriptionTotals mTotals;
    XmlTemp _xmlTemp;
};

} // namespace Morvex::LogicEngine
