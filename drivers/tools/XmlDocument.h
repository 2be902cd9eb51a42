#pragma once
// A small XML document model: elements with attributes under a document
// node, a one-pass reader working in place on a modifiable text, and a writer
// producing tab-indented text. Attribute values are escaped and unescaped;
// element text is read (the last run wins) but never written.
#include "drivers/tools/QvCollection.h"
#include "drivers/tools/QvString.h"
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

namespace XML {

class Doc;

class Attribute : public QvObject {
public:
    explicit Attribute(const char* name);
    Attribute(const char* name, const char* value);
    Attribute(const char* name, int value);
    Attribute(const char* name, float value);
    Attribute(const char* name, bool value);

    void setName(const char* name) { mName.assign(name); }
    const char* getName() const { return mName; }
    const char* getValue() const { return mValue; }

    void setValue(const char* text) { mValue.assign(text); }
    void setValue(int value);
    void setValue(unsigned value);
    void setValue(float value);
    void setValue(bool value);

    int getValueLong() const;
    bool getValueBool() const;
    unsigned getValueULong() const;
    float getValueFloat() const;

    void buildXML(QvString& out) const;

private:
    QvString mName;
    QvString mValue;
};

class Node : public QvObject {
public:
    explicit Node(Doc* doc);
    Node(Doc* doc, const QvString& name);
    Node(Doc* doc, const char* name);
    ~Node() override;

    // Reader hooks: a processing instruction's text, a comment's text.
    virtual bool onTagHeader(char* text);
    virtual bool onTagComment(char* text);

    void setName(const QvString& name) { mName.assign(name); }
    const QvString& getName() const { return mName; }
    const char* getText() const { return mText; }
    Doc* getDoc() const { return mDoc; }

    Attribute* addAttribute(const QvString& name, int value);
    Attribute* addAttribute(const QvString& name, float value);
    Attribute* addAttribute(const QvString& name, const QvString& value);
    Attribute* addAttribute(Attribute* a);
    Node* addNode(const QvString& name);
    Node* addNode(const char* name);
    Node* addNode(Node* n);
    void releaseNode(Node* n) { mChildren.remove(n); }
    void releaseAttribute(Attribute* a) { mAttributes.remove(a); }

    // Exact name (string object) or ASCII case ignored (C text).
    Node* getNode(const QvString& name);
    Node* getNode(const char* name);
    Node* getNode(int i) { return static_cast<Node*>(mChildren.atPos(i)); }
    int getCountNodes() const { return mChildren.count(); }
    Node* getOrCreateNode(const QvString& name);
    Node* getOrCreateNode(const char* name);

    Attribute* getAttribute(const char* name, bool create);
    Attribute* getAttribute(int i) { return static_cast<Attribute*>(mAttributes.atPos(i)); }
    int getCountAttributes() const { return mAttributes.count(); }
    const char* getAttributeValue(const char* name);
    void getAttributeValue(const char* name, QvString& out, const char* def);
    void getAttributeValue(const char* name, int& out, int def);
    void getAttributeValue(const char* name, bool& out, bool def);
    void getAttributeValue(const char* name, unsigned& out, unsigned def);
    void getAttributeValue(const char* name, float& out, float def);

    void removeChilds() { mChildren.removeAll(); }
    void removeAttributes() { mAttributes.removeAll(); }
    void clear();

    void countNodesAndAttributes(int& nodes, int& attributes) const;
    void buildXML(QvString& out, int level) const;

    // Nesting deeper than this is refused by the reader, so hostile input
    // cannot exhaust the stack.
    static constexpr int kMaxDepth = 256;

protected:
    // The reader's parts; each returns the position reached, null on failure.
    char* doParse(char* text);
    char* parseNode(char* text, int depth);
    static char* skipNodeName(char* text);
    static char* skipAttrName(char* text);
    static char* skipAttrValue(char* text);
    // Reads the element whose '<' stands at p as a new child, with its
    // content at the given depth.
    char* parseChild(char* p, int depth);

    Doc* mDoc;
    QvString mName;
    QvString mText;
    QvCollection mChildren;
    QvCollection mAttributes;
};

class Doc : public Node {
public:
    Doc();
    explicit Doc(const QvString& text);

    bool onTagHeader(char* text) override;

    // Parse a copy of text / the text itself, in place. Neither reports
    // failure: the tree then holds what was read before it.
    void load(const QvString& text);
    void parse(QvString& text);
    void buildXML(QvString& out) const;
    const QvString& getDocBase() const { return mDocBase; }

    // The parse result, for callers that want to know (the reader itself
    // reports nothing).
    bool lastParseSucceeded() const { return mLastParseOk; }
    // The text ended inside an element: accepted as read, but a text its
    // writer cut short ends so.
    bool lastParseEndedInsideElement() const { return mLastParseEndedOpen; }

private:
    friend class Node;
    QvString mDocBase;
    bool mLastParseOk = true;
    bool mLastParseEndedOpen = false;
};

// Escape / unescape the five special characters in place.
void preStreaming(QvString& text);
void postStreaming(QvString& text);

} // namespace XML

TALVO_DRIVER_END
