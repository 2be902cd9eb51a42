#pragma once
// The layout's description of one view and the maker of its control. Its
// properties are the attributes of one layout element, whose name is the
// control type ("Control Type Table"); the type decides which further
// properties the object has. createView builds the control, binds it to the
// remote model's parameter and condition, and configures it from the
// properties and the skin; destroyView ends it again.
#include "plugin/editor/KObject.h"

#include <string>

class CControlListener;
class CFrame;
class CNotificationListener;
class CParameterInstance;
class CView;
class KBitmapManager;
class KControlEx;
class KRemoteModel;

class KViewObject : public KObject {
public:
    explicit KViewObject(const std::string& type);
    // All properties ("Type" included) and the text-value table; no view.
    KViewObject(const KViewObject& other);
    KViewObject& operator=(const KViewObject& other);
    // Destroys the view first.
    ~KViewObject() override;

    // Copies the properties; the view is forgotten (neither destroyed nor
    // released) and the table dropped.
    void assign(const KObject& other) override;
    // Registers the base properties with their defaults, so every read
    // starts from them.
    void prepareReadFromXML(xmlNodePtr element) override;
    // False, and nothing read, unless the element's name is a control type.
    [[nodiscard]] bool readFromXML(xmlNodePtr element) override;
    // Setting "Type" also updates the type's properties.
    void setStringProperty(const std::string& name, const std::string& value) override;

    virtual void copyFrom(const KViewObject& other);

    // The table that labels the control's values (not owned).
    virtual void setTextValueTable(CTextValueTable* table) { mTextValueTable = table; }
    virtual bool hasTextValueTable() const { return mTextValueTable != nullptr; }
    virtual size_t tableCount() const;
    virtual std::string tableTextAt(int64_t position) const;
    virtual std::string tableTextOf(int64_t value) const;
    virtual int64_t tableValueAt(int64_t position) const;
    virtual int64_t tableIndexOf(int64_t value) const;
    [[nodiscard]] virtual bool tableFindValue(const std::string& text, int64_t& value) const;
    [[nodiscard]] virtual bool tableFindIndex(const std::string& text, int64_t& position) const;

    virtual CView* getView() const { return mView; }
    virtual KControlEx* getControl() const { return mControl; }

    // Builds, binds and configures the control. Returns the new view still
    // holding its creation reference (the caller releases it); the object
    // keeps a reference of its own. Null when the type makes no view.
    [[nodiscard]] virtual CView* createView(CFrame* frame, CControlListener* controlListener, KRemoteModel* remote,
                              CNotificationListener* listener, KBitmapManager* skin);
    virtual void applyProperties(KBitmapManager* skin);
    virtual void bindParameters(KRemoteModel* remote, CNotificationListener* listener);
    virtual void bindCondition(KRemoteModel* remote, CNotificationListener* listener);
    // Children first; the container holding the view removes it with
    // release, a view in no container is released by the object.
    virtual void destroyView();
    virtual void updateTypeProperties();
    virtual void updateSkinProperties();

    // The position of the type in the "Control Type Table", or -1.
    int64_t typeValue() const;

    // The text procedures the configuration installs into text-showing
    // controls, with the view object as user data.
    // A value's text (always true): the bound parameter's display text for
    // the control's part (a text over 255 characters leaves the buffer as
    // it is), else a text field's own text, else the value as a whole
    // number.
    [[nodiscard]] static bool valueToString(float value, char text[256], void* object);
    // A typed text's value, normalised through the instance the field's
    // edit lands on (typedValue); false (logged) for a text that names no
    // value of it, so the field keeps its value. A field without a
    // parameter takes the number the text begins with (its listener reads
    // the text itself: the layout editor's panel).
    [[nodiscard]] static bool stringToValue(const char* text, float& value, void* object);
    // The normalised value a text typed for the instance names: one of its
    // display texts or value-list entries, or a whole number in its range
    // (the model's own reading); without a value list also a decimal number
    // outside the range or with a fraction, taken as its whole part and
    // limited to the range. False for anything else ("", blanks, "abc",
    // "nan", "off", "12abc").
    [[nodiscard]] static bool typedValue(const CParameterInstance& instance, const std::string& text, float& value);

private:
    CView* mView = nullptr;
    KControlEx* mControl = nullptr;
    CTextValueTable* mTextValueTable = nullptr;
};

// The only class the layout and the prototypes are made of.
class KViewPrototype : public KViewObject {
public:
    KViewPrototype() : KViewObject("Knob") {}
};
