/*
 * Holds the data side of the XML tree. An attribute keeps its value as text, which the typed
 * setters format and the typed getters parse on each call. The addAttribute and addNode variants
 * build an object and pass it to the pointer overload, where adding and clean-up are decided.
 * Look-ups walk the collections in order and return the first match. A Doc is the root node and
 * hands its own pointer down to the nodes below it.
 */
#include "drivers/tools/QvCharacters.h"
#include "drivers/tools/XmlDocument.h"

#include <cstdio>
#include <cstdlib>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

namespace XML {

Attribute::Attribute(const char* name) : mName(name) {}

Attribute::Attribute(const char* name, const char* value) : mName(name), mValue(value) {}

Attribute::Attribute(const char* name, int value) : mName(name) { setValue(value); }

Attribute::Attribute(const char* name, float value) : mName(name) { setValue(value); }

Attribute::Attribute(const char* name, bool value) : mName(name) { setValue(value); }

void Attribute::setValue(int value) { mValue.printf("%d", value); }

void Attribute::setValue(unsigned value) { mValue.printf("%u", value); }

// Scientific notation with six decimals: 0.5 is stored as 5.000000e-01.
void Attribute::setValue(float value) { mValue.printf("%e", double(value)); }

void Attribute::setValue(bool value) { mValue.assign(value ? "1" : "0"); }

int Attribute::getValueLong() const { return int(std::atol(mValue)); }

// Just a leading number other than 0 counts as true: "1" and "-3" do, the word "true" does not.
bool Attribute::getValueBool() const { return std::atol(mValue) != 0; }

unsigned Attribute::getValueULong() const { return unsigned(std::strtoul(mValue, nullptr, 10)); }

float Attribute::getValueFloat() const { return float(std::atof(mValue)); }

void Attribute::buildXML(QvString& out) const
{
    if (mName.isEmpty())
        return;
    // preStreaming escapes in place, so it gets a copy and the stored value stays unescaped.
    QvString value(mValue);
    preStreaming(value);
    out += " ";
    out += mName;
    out += "=\"";
    out += value;
    out += "\"";
}

Node::Node(Doc* doc) : mDoc(doc) {}

Node::Node(Doc* doc, const QvString& name) : mDoc(doc), mName(name) {}

Node::Node(Doc* doc, const char* name) : mDoc(doc), mName(name) {}

Node::~Node() = default;

// The reader gives up when a hook answers false, so a plain node refuses processing instructions;
// Doc overrides this to accept them.
bool Node::onTagHeader(char*) { return false; }

bool Node::onTagComment(char*) { return true; }

Attribute* Node::addAttribute(const QvString& name, int value)
{
    return addAttribute(new Attribute(name, value));
}

Attribute* Node::addAttribute(const QvString& name, float value)
{
    return addAttribute(new Attribute(name, value));
}

Attribute* Node::addAttribute(const QvString& name, const QvString& value)
{
    return addAttribute(new Attribute(name, static_cast<const char*>(value)));
}

Attribute* Node::addAttribute(Attribute* a)
{
    if (!a || mAttributes.findSame(a))
        return nullptr;
    // When the add is refused, an object that nobody references is deleted here. After a null
    // answer a caller must therefore not use an attribute it has just created.
    if (!mAttributes.add(a)) {
        if (a->getReferences() == 0)
            delete a;
        return nullptr;
    }
    return a;
}

Node* Node::addNode(const QvString& name) { return addNode(new Node(mDoc, name)); }

Node* Node::addNode(const char* name) { return addNode(new Node(mDoc, name)); }

Node* Node::addNode(Node* n)
{
    if (!n || mChildren.findSame(n))
        return nullptr;
    if (!mChildren.add(n)) {
        if (n->getReferences() == 0)
            delete n;
        return nullptr;
    }
    // The reader records an open end through mDoc, so a node made with another document, or with
    // none, is switched to this one.
    n->mDoc = mDoc;
    return n;
}

Node* Node::getNode(const QvString& name)
{
    for (int i = 0; i < mChildren.count(); ++i) {
        auto* n = static_cast<Node*>(mChildren.atPos(i));
        if (n->mName.strcmp(name) == 0)
            return n;
    }
    return nullptr;
}

Node* Node::getNode(const char* name)
{
    for (int i = 0; i < mChildren.count(); ++i) {
        auto* n = static_cast<Node*>(mChildren.atPos(i));
        if (cfStricmp(n->mName, name) == 0)
            return n;
    }
    return nullptr;
}

// The two overloads can differ: with a child named "item", asking for "Item" as a QvString adds a
// second child, while asking as C text returns the existing one.
Node* Node::getOrCreateNode(const QvString& name)
{
    Node* n = getNode(name);
    return n ? n : addNode(name);
}

Node* Node::getOrCreateNode(const char* name)
{
    Node* n = getNode(name);
    return n ? n : addNode(name);
}

// Case is ignored and the first match wins; addAttribute does not compare names, so a later one of
// the same name stays hidden from this look-up. With create, a missing attribute is added with its
// name alone.
Attribute* Node::getAttribute(const char* name, bool create)
{
    for (int i = 0; i < mAttributes.count(); ++i) {
        auto* a = static_cast<Attribute*>(mAttributes.atPos(i));
        if (cfStricmp(a->getName(), name) == 0)
            return a;
    }
    return create ? addAttribute(new Attribute(name)) : nullptr;
}

// A missing attribute gives an empty text, not null, so it looks the same as one with an empty
// value. The text belongs to the attribute and should not be kept once that is changed or removed.
const char* Node::getAttributeValue(const char* name)
{
    Attribute* a = getAttribute(name, false);
    return a ? a->getValue() : "";
}

void Node::getAttributeValue(const char* name, QvString& out, const char* def)
{
    Attribute* a = getAttribute(name, false);
    out.assign(a ? a->getValue() : def);
}

// The default stands in for a missing attribute only: with a default of 5, a value of "abc" still
// gives 0.
void Node::getAttributeValue(const char* name, int& out, int def)
{
    Attribute* a = getAttribute(name, false);
    out = a ? a->getValueLong() : def;
}

void Node::getAttributeValue(const char* name, bool& out, bool def)
{
    Attribute* a = getAttribute(name, false);
    out = a ? a->getValueBool() : def;
}

void Node::getAttributeValue(const char* name, unsigned& out, unsigned def)
{
    Attribute* a = getAttribute(name, false);
    out = a ? a->getValueULong() : def;
}

void Node::getAttributeValue(const char* name, float& out, float def)
{
    Attribute* a = getAttribute(name, false);
    out = a ? a->getValueFloat() : def;
}

// Name, text and document pointer are kept.
void Node::clear()
{
    removeAttributes();
    removeChilds();
}

// Adds to both counters without resetting them, so the caller starts them at 0. The node itself is
// not counted: a document whose root has two children and one attribute gives 3 nodes and 1
// attribute.
void Node::countNodesAndAttributes(int& nodes, int& attributes) const
{
    nodes += mChildren.count();
    attributes += mAttributes.count();
    for (int i = 0; i < mChildren.count(); ++i)
        static_cast<const Node*>(mChildren.atPos(i))->countNodesAndAttributes(nodes, attributes);
}

// The base constructor merely stores the pointer, so passing the unfinished object is fine.
Doc::Doc() : Node(this) {}

// Hooks called during this load are Doc's own; a derived class's overrides are not active yet
// inside the constructor.
Doc::Doc(const QvString& text) : Node(this) { load(text); }

bool Doc::onTagHeader(char*) { return true; }

} // namespace XML

TALVO_DRIVER_END
