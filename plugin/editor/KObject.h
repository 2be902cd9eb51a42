#pragma once
// The editor's persistent object: a "Type" text and typed, named properties
// (bool, colour, rect, string, long) read from and written to one element of
// the layout XML. Only registered names (the add operations) can be set, so
// the registered names are at the same time the object's XML schema. A long
// may carry a value table: it is then written and read as the table's text.
// Objects also form a tree (parent and ordered children, not owned) that
// mirrors the nesting of views.
#include "plugin/editor/Composite.h"
#include "plugin/editor/CTextValueTable.h"
#include "plugin/xmlprops/XmlProps.h"
#include "platform/vstgui/CGeometry.h"

#include <libxml/tree.h>

#include <cstdint>
#include <map>
#include <string>

// Edges in layout coordinates; written as left, top, width and height.
using KRect = XMLRect;

class KObject : public Composite<KObject> {
public:
    explicit KObject(const std::string& type);
    // Copies the properties; the copy has no parent and no children.
    KObject(const KObject& other);
    ~KObject() override;

    virtual void assign(const KObject& other);
    // Called first by readFromXML; subclasses prepare for reading here.
    virtual void prepareReadFromXML(xmlNodePtr element);
    // False for a text node or an element named "text"; otherwise sets
    // "Type" to the element's name and overlays every registered property
    // present in the element.
    [[nodiscard]] virtual bool readFromXML(xmlNodePtr element);
    virtual void writeToXML(xmlNodePtr element);
    // Appends a child element named after "Type" and writes this object
    // into it; null for a null parent.
    virtual xmlNodePtr writeChild(xmlNodePtr parent);

    virtual bool hasProperty(const std::string& name) const;

    virtual void addBoolProperty(const std::string& name, bool value);
    virtual void removeBoolProperty(const std::string& name);
    virtual void setBoolProperty(const std::string& name, bool value);
    virtual bool getBoolProperty(const std::string& name) const;

    virtual void addColorProperty(const std::string& name, const CColor& value);
    virtual void removeColorProperty(const std::string& name);
    virtual void setColorProperty(const std::string& name, const CColor& value);
    virtual CColor getColorProperty(const std::string& name) const;

    virtual void addRectProperty(const std::string& name, const KRect& value);
    virtual void removeRectProperty(const std::string& name);
    virtual void setRectProperty(const std::string& name, const KRect& value);
    virtual KRect getRectProperty(const std::string& name) const;

    virtual void addStringProperty(const std::string& name, const std::string& value);
    virtual void removeStringProperty(const std::string& name);
    virtual void setStringProperty(const std::string& name, const std::string& value);
    virtual std::string getStringProperty(const std::string& name) const;

    virtual void addLongProperty(const std::string& name, int64_t value, CTextValueTable* table = nullptr);
    virtual void removeLongProperty(const std::string& name);
    virtual void setLongProperty(const std::string& name, int64_t value);
    virtual int64_t getLongProperty(const std::string& name) const;
    // The table's text of the value; empty without a table.
    virtual std::string getLongPropertyText(const std::string& name) const;
    // The table's position of the value; the value itself without a table.
    virtual int64_t getLongPropertyIndex(const std::string& name) const;

    std::string getType() const { return getStringProperty("Type"); }

protected:
    const std::map<std::string, bool>& boolProperties() const { return mBools; }
    const std::map<std::string, std::string>& stringProperties() const { return mStrings; }
    const std::map<std::string, int64_t>& longProperties() const { return mLongs; }
    CTextValueTable* longTable(const std::string& name) const;

private:
    std::map<std::string, bool> mBools;
    std::map<std::string, CColor> mColors;
    std::map<std::string, KRect> mRects;
    std::map<std::string, std::string> mStrings;
    std::map<std::string, int64_t> mLongs;
    std::map<std::string, CTextValueTable*> mTables;
};
