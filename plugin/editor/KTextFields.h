#pragma once
// The editor's text views. KStaticText is a label that takes no mouse
// input. KTextEdit shows its parameter's value as text; a double click (and
// only a double click) opens the field for typing. KNameEdit holds a patch
// name: dragged, it carries "E<part>\t<name>" to another name field, which
// copies that part's patch; it also takes patches dropped from the patch
// browser. KTextSlider also follows a vertical drag and the arrow keys.
#include "plugin/editor/KControlEx.h"
#include "platform/vstgui/CFontDesc.h"
#include "platform/vstgui/CTextEdit.h"

#include <string>
#include <vector>

class KStaticText : public CView, public KControlEx {
public:
    KStaticText(const CRect& size, const char* text);
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override { return new KStaticText(*this); }
    void draw(CDrawContext* context) override;
    void setVisible(bool visible) override { KControlEx::setVisible(visible); }
    using KControlEx::isVisible;

    // Null clears the text.
    virtual void setText(const char* text);
    virtual const char* getText() const { return mHasText ? mText.c_str() : nullptr; }
    virtual void setFont(CFontRef font, int size, int style);
    virtual void setTextColor(const CColor& colour);
    virtual void setShadowColor(const CColor& colour);
    virtual void setShadow(bool shadow);
    // The label bits: 0x8 left, 0x10 right (wins), 0x20 top, 0x40 bottom
    // (wins); otherwise centred in the middle.
    virtual void setAlign(long flags);
    int getHorizontalAlign() const { return mHorizontalAlign; }
    int getVerticalAlign() const { return mVerticalAlign; }

private:
    KStaticText(const KStaticText& source);

    std::string mText;
    bool mHasText = false;
    int mHorizontalAlign = 1;
    int mVerticalAlign = 0;
    CFontRef mFont;
    int mFontSize = 0;
    int mFontStyle = 0;
    CColor mTextColor{255, 255, 255, 255};
    bool mShadow = false;
    CColor mShadowColor{0, 0, 0, 255};
};

class KTextEdit : public CTextEdit, public KControlEx {
public:
    KTextEdit(const CRect& size, CControlListener* listener, long tag, const char* text, CBitmap* background,
              long style);
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override { return new KTextEdit(*this); }

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override;
    // The press ends without its release: the press flag goes, and a text
    // slider's drag ends its edit (the kit's).
    CMouseEventResult onMouseCancel() override;
    // Neither a click nor the keyboard focus opens the field.
    void takeFocus() override {}
    void setVisible(bool visible) override { KControlEx::setVisible(visible); }
    using KControlEx::isVisible;

    // Draws the field's background and the text with the skin's bitmap
    // font, or with the kit's text drawing without one.
    virtual void drawTextInRect(CDrawContext* context, const std::string& text, const CRect& rect);
    // The text the field shows for its value.
    std::string shownText() const;

    // The typing's end: its value lands on the parameter, part and host
    // slot the field opened on (the edit bound then), whatever changed
    // while the user typed.
    void takeTypedText(const std::string& typed) override;

protected:
    KTextEdit(const KTextEdit& source);
    void drawText(CDrawContext* context, const std::string& text) override;
    // Opens the field for typing, 2 pixels taller while it opens; the
    // typing is bound to what the field edits now.
    void openEditor();

private:
    CParameter* mTypingParameter = nullptr;
    std::vector<KEditTarget> mTypingTargets;
};

class KNameEdit : public KTextEdit {
public:
    KNameEdit(const CRect& size, CControlListener* listener, long tag, const char* text, CBitmap* background,
              long style);
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override { return new KNameEdit(*this); }

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const long& buttons) override;
    void setValue(float value) override;

    void onDragEnter(CDragContainer* drag, const CPoint& where) override;
    void onDragMove(CDragContainer* drag, const CPoint& where) override;
    void onDragLeave(CDragContainer* drag, const CPoint& where) override;
    bool onDrop(CDragContainer* drag, const CPoint& where) override;

    virtual void setDragSource(bool source) { mDragSource = source; }
    bool isDragSource() const { return mDragSource; }
    virtual void startDrag(const CPoint& where);

private:
    KNameEdit(const KNameEdit& source) = default;
    // The part the field stands for: its own, or the panel part for -1.
    int targetPart() const;
    void dropText(const std::string& text);

    CPoint mPressPoint;
    bool mDragSource = false;
};

class KTextSlider : public KTextEdit {
public:
    KTextSlider(const CRect& size, CControlListener* listener, long tag, const char* text, CBitmap* background,
                long style);
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override { return new KTextSlider(*this); }

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override;
    // Arrows step by one wheel increment (a tenth with Shift); a hidden or
    // disabled slider takes no key.
    int32_t onKeyDown(CKeyCode& key) override;

    virtual void setFineDivisor(float divisor) { mFineDivisor = divisor; }
    // The text as drawn: cut at its end to the view's width with a bitmap
    // font.
    std::string fittedText() const;

private:
    KTextSlider(const KTextSlider& source) = default;

    CPoint mFirstPoint;
    CPoint mLastPoint;
    float mStartValue = 0.f;
    long mDragButtons = 0;
    float mFineDivisor = 10.f;
};
