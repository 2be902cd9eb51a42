/*
 * Keeps a text in step with a row of child instances, one character each. Setting the text only
 * sets the children; a child that signals brings control back to CatchSignal, which rebuilds the
 * text and signals the composite's own listeners. The children are held by plain pointer and must
 * outlive their use here.
 */
#include "plugin/model/CompositeParameter.h"

void CCompositeParameter::init(const std::string& name, int minimum, int maximum, int defaultValue, bool perPart,
                               int range)
{
    mRange = givenOrSpan(range, minimum, maximum);
    setDefinition(name, minimum, maximum, defaultValue, perPart);
    buildInstances(name, minimum, maximum, defaultValue, perPart, 0, [] { return new CCompositeParameterInstance(); });
}

void CCompositeParameter::addChild(CParameter* child)
{
    if (!child)
        return;
    // Each part's instance gets the child's instance for the same part; a null one is ignored
    // there.
    forEachOwnInstance<CCompositeParameterInstance>(
        [&](CCompositeParameterInstance* instance, int part) { instance->addChild(child->getInstance(part)); });
}

void CCompositeParameterInstance::addChild(CParameterInstance* child)
{
    if (!child)
        return;
    // The order of adding fixes which character a child stands for.
    mChildren.push_back(child);
    child->addListener(this);
    addListener(child);
    rebuildText();
}

void CCompositeParameterInstance::rebuildText()
{
    mText.clear();
    for (const CParameterInstance* child : mChildren)
        mText += static_cast<char>(static_cast<signed char>(child->getListIndex()));
}

void CCompositeParameterInstance::CatchSignal(CParameterInstance*)
{
    rebuildText();
    CastSignal(this);
}

std::string CCompositeParameterInstance::padded(const std::string& text) const
{
    std::string copy(text);
    if (copy.size() < mChildren.size())
        copy.resize(mChildren.size(), ' ');
    return copy;
}

void CCompositeParameterInstance::setValueFromString(const std::string& text, bool send)
{
    // With three children "AB" sets 65, 66 and 32, the padding blank; characters beyond the last
    // child are ignored. The signed cast mirrors rebuildText, so byte 0xE9 becomes index -23 and
    // turns back into the same byte.
    const std::string characters = padded(text);
    for (size_t i = 0; i < mChildren.size(); ++i)
        mChildren[i]->setListIndex(static_cast<signed char>(characters[i]), send);
}

void CCompositeParameterInstance::automateValueFromString(const std::string& text)
{
    const std::string characters = padded(text);
    for (size_t i = 0; i < mChildren.size(); ++i)
        mChildren[i]->automateValue(static_cast<signed char>(characters[i]));
}

std::string CCompositeParameterInstance::getDisplayText() const
{
    return mText;
}
