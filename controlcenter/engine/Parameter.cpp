/*
 * Keeps one value and one enabled flag per instance and announces real changes. The setters for
 * texts and fractions convert to an int and go through Instance::SetValue to SetValueRaw, which
 * stores the value, then has the parent cast to the parameter's subscribers, and last casts to the
 * instance's own. The enabled flag takes a similar path, driven by the results of the enabling
 * expression. The Parameter methods address instances by number; a number out of range reads as 0,
 * false or null and ignores writes.
 */
#include "controlcenter/engine/Parameter.h"

#include "controlcenter/engine/Expression.h"
#include "controlcenter/engine/Stringlist.h"
#include "controlcenter/engine/ValueMath.h"
#include "framework/text/Char.h"

namespace Morvex::LogicEngine {

using Morvex::Utils::Bound;

Instance::Instance(Parameter* parent, int number, int value, bool maps)
    : mParent(parent), mValue(value), mNumber(number), mMaps(maps)
{
}

int Instance::GetValue() const
{
    // With a mapping list mValue holds the list's value while callers see its index, so reading
    // converts back what SetValue converted.
    Stringlist* list = mParent->GetStringlist();
    if (mMaps && list)
        return list->GetIndexByValue(mValue);
    return mValue;
}

void Instance::SetValue(int value, int flags)
{
    Stringlist* list = mParent->GetStringlist();
    if (mMaps && list) {
        // For a mapping list the range limits the index, not the stored value: with 0 to 3, an
        // index of 9 becomes 3 and the value of entry 3 is stored.
        int index = Bound(value, mParent->GetMinimum(), mParent->GetMaximum());
        SetValueRaw(list->GetValueByIndex(index), flags);
        return;
    }
    SetValueRaw(value, flags);
}

void Instance::SetValueRaw(int value, int flags)
{
    // A mapped value is left alone here, because the range applies to indexes.
    if (!mMaps)
        value = Bound(value, mParent->GetMinimum(), mParent->GetMaximum());
    // Compared after limiting: setting 150 on an unmapped instance already at its maximum of 100
    // casts nothing. This also lets a chain of changes come to rest.
    if (mValue == value)
        return;
    // Must precede the casts, since subscribers read the new value back from the instance.
    mValue = value;
    // Holds one scope open over both casts, so all evaluations they cause share the same limits.
    Propagation change;
    mParent->OnInstanceChanged(this, flags);
    CastOnInstanceChanged(this, flags);
}

void Instance::SetValue(const char* text, int flags)
{
    Stringlist* list = mParent->GetStringlist();
    // With a list the text is looked up as an entry and its index is set; without one it is read
    // as a number.
    int value = list ? list->GetIndexByEntry(text) : Morvex::Char::ToInt(text);
    SetValue(value, flags);
}

float Instance::GetValueAsFloat() const
{
    const Parameter& p = *mParent;
    // Only a center above 0 selects the conversion through three points; 0 or less means the plain
    // range. SetValueAsFloat makes the same choice, so both directions match.
    if (p.GetCenter() > 0)
        return Morvex::Utils::ToFloat(GetValue(), p.GetMinimum(), p.GetCenter(), p.GetMaximum());
    return Morvex::Utils::ToFloat(GetValue(), p.GetMinimum(), p.GetMaximum());
}

void Instance::SetValueAsFloat(float fraction, int flags)
{
    const Parameter& p = *mParent;
    int value = p.GetCenter() > 0
                    ? Morvex::Utils::FromFloat(fraction, p.GetMinimum(), p.GetCenter(), p.GetMaximum())
                    : Morvex::Utils::FromFloat(fraction, p.GetMinimum(), p.GetMaximum());
    SetValue(value, flags);
}

void Instance::SetEnabled(bool enabled, int flags)
{
    if (mEnabled == enabled)
        return;
    mEnabled = enabled;
    Propagation change;
    mParent->OnInstanceEnabled(this, flags);
    CastOnInstanceEnabled(this, flags);
}

Parameter::~Parameter() { ReleaseInstances(); }

void Parameter::ReleaseInstances()
{
    for (int k = 0; k < mCount; ++k)
        delete mInstances[k];
    delete[] mInstances;
    mInstances = nullptr;
    mCount = 0;
}

// A parameter set up again while it is in use (the application gives the
// ROM source and target parameters a device's banks) keeps the instances it
// keeps, with their subscribers and enabled flags, and announces each of
// them as changed: its value, range and texts are new, and whoever follows
// it (an expression deciding the Burn button's visibility, a view) must not
// keep what it read of the old ones.
int Parameter::Initialize(int minimum, int maximum, int defaultValue, int center, Stringlist* list,
                          int count)
{
    if (count < 0)
        count = 0;
    // Going from 4 instances to 2 keeps 0 and 1 and deletes the rest; going from 4 to 6 keeps all
    // four and creates 4 and 5.
    const int kept = mCount < count ? mCount : count;
    for (int k = kept; k < mCount; ++k)
        delete mInstances[k];
    Instance** instances = new Instance*[count > 0 ? count : 1];
    for (int k = 0; k < kept; ++k)
        instances[k] = mInstances[k];
    delete[] mInstances;
    mInstances = instances;
    mMinimum = minimum;
    mMaximum = maximum;
    mDefault = defaultValue;
    mCenter = center;
    mList = list;
    const bool maps = list && list->DoesMap();
    for (int k = 0; k < kept; ++k)
        mInstances[k]->Reset(defaultValue, maps);
    for (int k = kept; k < count; ++k) {
        mInstances[k] = new Instance(this, k, defaultValue, maps);
        // Instances the expression lacks are left out, because GetLastResult would give 0 for them
        // and they would start disabled.
        if (mEnablingExpression && k < mEnablingExpression->GetInstanceCount())
            mInstances[k]->InitEnabled(mEnablingExpression->GetLastResult(k) != 0);
    }
    mCount = count;
    // The casts wait until the range, list, instances and count are all in place, so a subscriber
    // that reads another instance sees the new setup. Newly created instances are not announced.
    Propagation change;
    for (int k = 0; k < kept; ++k) {
        OnInstanceChanged(mInstances[k], 0);
        mInstances[k]->CastOnInstanceChanged(mInstances[k], 0);
    }
    return count;
}

Instance* Parameter::GetInstance(int instance) const
{
    if (instance < 0 || instance >= mCount)
        return nullptr;
    return mInstances[instance];
}

int Parameter::GetValue(int instance) const
{
    Instance* i = GetInstance(instance);
    return i ? i->GetValue() : 0;
}

bool Parameter::IsEnabled(int instance) const
{
    Instance* i = GetInstance(instance);
    return i && i->IsEnabled();
}

void Parameter::SetValue(int instance, int value, int flags)
{
    if (Instance* i = GetInstance(instance))
        i->SetValue(value, flags);
}

void Parameter::SetValue(int instance, const char* text, int flags)
{
    if (Instance* i = GetInstance(instance))
        i->SetValue(text, flags);
}

float Parameter::GetValueAsFloat(int instance) const
{
    Instance* i = GetInstance(instance);
    return i ? i->GetValueAsFloat() : 0.0f;
}

void Parameter::SetValueAsFloat(int instance, float fraction, int flags)
{
    if (Instance* i = GetInstance(instance))
        i->SetValueAsFloat(fraction, flags);
}

const char* Parameter::GetValueText(int instance)
{
    if (!mList || !GetInstance(instance))
        return nullptr;
    return mList->GetEntry(GetValue(instance));
}

const char* Parameter::GetValueText(int /*instance*/, int value)
{
    // The texts belong to the parameter's list, so the instance makes no difference.
    return mList ? mList->GetEntry(value) : nullptr;
}

void Parameter::SetEnabledExpression(Expression* expression)
{
    // Unsubscribing first keeps a repeated call with the same expression from leaving two
    // subscriptions.
    if (mEnablingExpression)
        mEnablingExpression->RemoveSink(this);
    mEnablingExpression = expression;
    if (!expression)
        return;
    expression->AddSink(this);
    // Takes over the stored results without evaluating; instances beyond the expression's count
    // keep their flag.
    for (int k = 0; k < mCount && k < expression->GetInstanceCount(); ++k)
        mInstances[k]->InitEnabled(expression->GetLastResult(k) != 0);
}

void Parameter::OnInstanceChanged(Instance* instance, int flags, int, void*)
{
    // Called directly by SetValueRaw and Initialize; subscribers get the parameter and instance
    // number instead of the Instance.
    CastOnParameterChanged(this, instance->GetNumber(), flags);
}

void Parameter::OnInstanceEnabled(Instance* instance, int flags, int, void*)
{
    CastOnParameterEnabled(this, instance->GetNumber(), flags);
}

void Parameter::OnExpressionChanged(Expression* expression, int instance, int flags, int, void*)
{
    if (expression != mEnablingExpression || !expression)
        return;
    // Any nonzero result enables, so a change from 1 to 2 reaches SetEnabled but casts nothing.
    if (Instance* i = GetInstance(instance))
        i->SetEnabled(expression->GetLastResult(instance) != 0, flags);
}

} // namespace Morvex::LogicEngine
