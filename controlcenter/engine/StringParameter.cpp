/*
 * Keeps a text in one buffer that is also entry 0 of the parameter's string list. The list stores
 * the buffer's address, so overwriting the buffer in place changes the entry as well. Setup
 * completes buffer and list before passing the list to the base class.
 */
#include "controlcenter/engine/StringParameter.h"

#include "controlcenter/engine/Expression.h"
#include "controlcenter/engine/Stringlist.h"
#include "platform/system/Log.h"

#include <cstring>
#include <syslog.h>

namespace Morvex::LogicEngine {

StringParameter::~StringParameter()
{
    delete mList;
    delete[] mText;
}

int StringParameter::Initialize(int, int, int, Stringlist*, int)
{
    platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                          "ERROR: text parameter '%s' cannot take a number range\n",
                          GetName() ? GetName() : "");
    return 0;
}

void StringParameter::Initialize(const char* text, unsigned long capacity)
{
    delete mList;
    delete[] mText;
    // One below the 32-bit maximum, so that adding 1 for the terminator cannot wrap to 0.
    mCapacity = capacity > UINT32_MAX - 1 ? UINT32_MAX - 1 : static_cast<uint32_t>(capacity);
    mList = new Stringlist();
    mList->Initialize(0, 0);
    mText = new char[mCapacity + 1];
    CopyText(text);
    platform::log::LogIfFailed(mList->AddEntry(mText, 0, 0), "AddEntry");
    Parameter::Initialize(0, 0, 0, 0, mList, 1);
}

void StringParameter::CopyText(const char* text)
{
    // A null text becomes the empty text; with capacity 4, "Volume" is stored as "Volu".
    std::size_t length = text ? strnlen(text, mCapacity) : 0;
    if (length)
        std::memcpy(mText, text, length);
    mText[length] = 0;
}

void StringParameter::SetValue(int instance, const char* text, int flags)
{
    if (!mText)
        return;
    CopyText(text);
    Propagation change;
    // The new text is already in place when the parameter's subscribers, and then the instance's,
    // are told.
    CastOnParameterChanged(this, 0, flags);
    if (Instance* i = GetInstance(0))
        i->CastOnInstanceChanged(i, flags);
    (void)instance;
}

const char* StringParameter::GetValueText(int) { return mText; }

const char* StringParameter::GetValueText(int, int) { return mText; }

} // namespace Morvex::LogicEngine
