#pragma once
// Test support: a layout document parsed from text, and an element's
// attribute as text ("<absent>" when missing).
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <string>

namespace edittest {

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

inline Doc Parse(const std::string& text)
{
    return Doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "test.xml", nullptr, 0));
}

inline xmlNodePtr Root(const Doc& doc) { return xmlDocGetRootElement(doc.get()); }

inline std::string Attr(xmlNodePtr element, const char* name)
{
    xmlChar* value = xmlGetProp(element, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return "<absent>";
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// A new document with one root element of that name.
inline Doc NewDoc(const char* rootName, xmlNodePtr& root)
{
    Doc doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    root = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>(rootName));
    xmlDocSetRootElement(doc.get(), root);
    return doc;
}

} // namespace edittest
