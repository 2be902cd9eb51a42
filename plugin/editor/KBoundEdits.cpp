/*
 * Keeps a control's open edits in the order they were bound, newest last, and finds them by
 * parameter. A list is used so that a reference from bind() or newest() stays valid while other
 * edits come and go.
 */
#include "plugin/editor/KBoundEdits.h"

#include <utility>

KBoundEdit& KBoundEdits::bind(CParameter* parameter, std::vector<KEditTarget> targets)
{
    KBoundEdit edit;
    edit.parameter = parameter;
    edit.targets = std::move(targets);
    mEdits.push_back(std::move(edit));
    return mEdits.back();
}

KBoundEdit* KBoundEdits::newest(CParameter* parameter)
{
    for (auto it = mEdits.rbegin(); it != mEdits.rend(); ++it)
        if (it->parameter == parameter)
            return &*it;
    return nullptr;
}

const KBoundEdit* KBoundEdits::newest(CParameter* parameter) const
{
    return const_cast<KBoundEdits*>(this)->newest(parameter);
}

KBoundEdit* KBoundEdits::unbegun(CParameter* parameter)
{
    // Looks at the newest edit alone: once that has begun, an older one still waiting is not
    // returned.
    KBoundEdit* edit = newest(parameter);
    return edit && edit->depth == 0 ? edit : nullptr;
}

void KBoundEdits::remove(const KBoundEdit& edit)
{
    // Matches by address, so the argument has to be the stored edit itself; a copy with equal
    // fields removes nothing.
    for (auto it = mEdits.begin(); it != mEdits.end(); ++it)
        if (&*it == &edit) {
            mEdits.erase(it);
            return;
        }
}

std::list<KBoundEdit> KBoundEdits::takeAll()
{
    std::list<KBoundEdit> all;
    all.swap(mEdits);
    return all;
}

int KBoundEdits::partOf(CParameter* parameter, int otherwise) const
{
    const KBoundEdit* edit = newest(parameter);
    return edit ? edit->part() : otherwise;
}

bool KBoundEdits::takeMissedRefresh()
{
    const bool missed = mMissedRefresh;
    mMissedRefresh = false;
    return missed;
}
