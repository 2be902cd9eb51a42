/*
 * Shows another slot's dump through a borrowed pointer, with length, name and hash copied.
 */
#include "plugin/repository/SinglePatchProxy.h"

CSinglePatchProxy::CSinglePatchProxy(CSinglePatchNode* source)
{
    mAcceptsData = false;
    setTarget(source);
}

CSinglePatchProxy::~CSinglePatchProxy() { releaseLocalCopy(); }

void CSinglePatchProxy::releaseLocalCopy() { forgetContent(); }

void CSinglePatchProxy::setTarget(CSinglePatchNode* source)
{
    releaseLocalCopy();
    mProgram = 0;
    if (!source)
        return;
    // Not owned: the source must keep this dump alive, and a changed dump needs setTarget again.
    mData = source->getMemory();
    mLength = source->getSize();
    mName = source->getName();
    mHash = source->getHash();
    mProgram = source->getKeyIndex();
    mInitialized = source->hasData();
}
