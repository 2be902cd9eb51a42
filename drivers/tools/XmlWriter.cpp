/*
 * Writes a tree of nodes as indented XML text, and escapes or restores five XML entities in a
 * string. Doc::buildXML replaces the output with the XML declaration and then walks its top nodes;
 * a node appends its own tag and recurses into its children one level deeper.
 */
#include "drivers/tools/XmlDocument.h"

#include <iterator>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

namespace XML {

namespace {
// Escaping runs this table forward, unescaping backward: the ampersand is
// escaped first and unescaped last.
const char* const kEntities[][2] = {
    {"&", "&amp;"}, {"'", "&apos;"}, {">", "&gt;"}, {"<", "&lt;"}, {"\"", "&quot;"},
};
} // namespace

void preStreaming(QvString& text)
{
    for (const auto& e : kEntities)
        text.replace(e[0], e[1]);
}

void postStreaming(QvString& text)
{
    // The index is tested before it is decremented, so it runs from 4 to 0 without wrapping. With
    // the ampersand last, "&amp;lt;" ends as the text "&lt;" and not as "<".
    for (size_t i = std::size(kEntities); i-- > 0;)
        text.replace(kEntities[i][1], kEntities[i][0]);
}

namespace {
void Indent(QvString& out, int level)
{
    for (int i = 0; i < level; ++i)
        out += '\t';
}
} // namespace

void Node::buildXML(QvString& out, int level) const
{
    // A node without a name drops its whole subtree, as its children are reached only further
    // down.
    if (mName.isEmpty())
        return;
    Indent(out, level);
    out += "<";
    out += mName;
    for (int i = 0; i < mAttributes.count(); ++i)
        static_cast<const Attribute*>(mAttributes.atPos(i))->buildXML(out);
    if (mChildren.count() == 0) {
        out += "/>\n";
        return;
    }
    out += ">\n";
    for (int i = 0; i < mChildren.count(); ++i)
        static_cast<const Node*>(mChildren.atPos(i))->buildXML(out, level + 1);
    Indent(out, level);
    out += "</";
    out += mName;
    out += ">\n";
}

void Doc::buildXML(QvString& out) const
{
    int nodes = 0;
    int attributes = 0;
    countNodesAndAttributes(nodes, attributes);
    out.setSize((nodes + attributes) * 32);
    out.assign("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n");
    for (int i = 0; i < mChildren.count(); ++i)
        static_cast<const Node*>(mChildren.atPos(i))->buildXML(out, 0);
}

} // namespace XML

TALVO_DRIVER_END
