/*
 * Walks one registry plane with a stack of child snapshots, of which Next reads the deepest. Next
 * remembers the entry it handed out; Enter uses that entry up to push its children, and Exit pops
 * them, so the parent level resumes at its saved index. Next, Enter, Exit and Reset share one
 * mutex.
 */
#include "platform/iokit/user/RegistryWalk.h"

namespace platform::iokit::detail {

RegistryWalk::RegistryWalk(IORegistryEntry* start, const IORegistryPlane* plane) : mStart(start), mPlane(plane)
{
    mStart->retain();
    Reset();
}

RegistryWalk::~RegistryWalk()
{
    Clear();
    mStart->release();
}

// Leaves no level at all, so Reset must push one before Next may call back().
void RegistryWalk::Clear()
{
    for (Level& level : mLevels)
        for (IORegistryEntry* e : level.children)
            e->release();
    mLevels.clear();
    if (mCurrent)
        mCurrent->release();
    mCurrent = nullptr;
}

void RegistryWalk::Reset()
{
    std::lock_guard lock(mMutex);
    Clear();
    mLevels.push_back({mStart->copyChildren(mPlane), 0});
}

IORegistryEntry* RegistryWalk::Next()
{
    std::lock_guard lock(mMutex);
    Level& level = mLevels.back();
    if (mCurrent)
        mCurrent->release();
    mCurrent = nullptr;
    if (level.next >= level.children.size())
        return nullptr;
    mCurrent = level.children[level.next++];
    mCurrent->retain(); // one for the walk, one for the caller
    mCurrent->retain();
    return mCurrent;
}

bool RegistryWalk::Enter()
{
    std::lock_guard lock(mMutex);
    // Null before the first Next, at the end of a level, and straight after Enter or Exit.
    if (!mCurrent)
        return false;
    mLevels.push_back({mCurrent->copyChildren(mPlane), 0});
    mCurrent->release();
    mCurrent = nullptr;
    return true;
}

bool RegistryWalk::Exit()
{
    std::lock_guard lock(mMutex);
    if (mLevels.size() < 2)
        return false;
    for (IORegistryEntry* e : mLevels.back().children)
        e->release();
    mLevels.pop_back();
    if (mCurrent)
        mCurrent->release();
    mCurrent = nullptr;
    return true;
}

} // namespace platform::iokit::detail
