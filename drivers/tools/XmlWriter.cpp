#include "drivers/tools/XmlDocument.h"

namespace XML {

void preStreaming(QvString& text)
{
    text.replace("&", "&amp;");
    text.replace("'", "&apos;");
    text.replace(">", "&gt;");
    text.replace("<", "&lt;");
    text.replace("\"", "&quot;");
}

void postStreaming(QvString& text)
{
    text.replace("&quot;", "\"");
    text.replace("&lt;", "<");
    text.replace("&gt;", ">");
    text.replace("&apos;", "'");
    text.replace("&amp;", "&");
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
