/*
 * Keeps a source's subscriptions in order and delivers each event by direct calls, so a cast
 * returns only after its sinks have answered. The public casts only choose the callback; Cast does
 * the walking and counts its nesting in mCasting, which tells RemoveSink whether list entries may
 * be erased at once.
 */
#include "controlcenter/engine/Notification.h"

namespace Morvex::LogicEngine::Notification {

void Source::AddSink(Sink* sink, int cookie, void* userData)
{
    // A subscription added during a cast lands at the end of the list, so the running cast still
    // reaches it.
    if (sink)
        mSinks.emplace_back(sink, cookie, userData);
}

void Source::RemoveSink(Sink* sink)
{
    if (mCasting == 0) {
        mSinks.remove_if([sink](const SinkRef& ref) { return ref.sink == sink; });
        return;
    }
    // A cast is walking the list: blank the entries, drop them afterwards.
    for (SinkRef& ref : mSinks)
        if (ref.sink == sink) {
            ref.sink = nullptr;
            mRemoved = true;
        }
}

template <typename Call>
void Source::Cast(Call call)
{
    ++mCasting;
    for (auto it = mSinks.begin(); it != mSinks.end(); ++it)
        if (it->sink)
            call(*it);
    // Only the outermost cast erases blanked entries, since an outer loop may be standing on one
    // of them while a nested cast ends.
    if (--mCasting == 0 && mRemoved) {
        mRemoved = false;
        mSinks.remove_if([](const SinkRef& ref) { return ref.sink == nullptr; });
    }
}

void Source::CastOnInstanceChanged(Instance* instance, int flags)
{
    Cast([&](const SinkRef& r) { r.sink->OnInstanceChanged(instance, flags, r.cookie, r.userData); });
}

void Source::CastOnParameterChanged(Parameter* parameter, int instance, int flags)
{
    Cast([&](const SinkRef& r) {
        r.sink->OnParameterChanged(parameter, instance, flags, r.cookie, r.userData);
    });
}

void Source::CastOnInstanceEnabled(Instance* instance, int flags)
{
    Cast([&](const SinkRef& r) { r.sink->OnInstanceEnabled(instance, flags, r.cookie, r.userData); });
}

void Source::CastOnParameterEnabled(Parameter* parameter, int instance, int flags)
{
    Cast([&](const SinkRef& r) {
        r.sink->OnParameterEnabled(parameter, instance, flags, r.cookie, r.userData);
    });
}

void Source::CastOnExpressionChanged(Expression* expression, int instance, int flags)
{
    Cast([&](const SinkRef& r) {
        r.sink->OnExpressionChanged(expression, instance, flags, r.cookie, r.userData);
    });
}

void Source::CastOnResultChanged(Result* result, int flags)
{
    Cast([&](const SinkRef& r) { r.sink->OnResultChanged(result, flags, r.cookie, r.userData); });
}

} // namespace Morvex::LogicEngine::Notification
