#include "plugin/repository/RepositoryPatchCluster.h"

#include "plugin/repository/RepositoryListHolder.h"
#include "plugin/util/DebugLog.h"

#include <algorithm>

CRepositoryPatchCluster::CRepositoryPatchCluster(CSinglePatchNode* first, CRepositoryListHolder* owner)
    : CSinglePatchProxy(first), mOwner(owner)
{
    if (first)
        mMembers.push_back(first);
}

std::string CRepositoryPatchCluster::getKeyPath() const
{
    return mOwner ? mOwner->getClusterPath(this) : CSinglePatchProxy::getKeyPath();
}

std::string CRepositoryPatchCluster::getMemberPaths() const
{
    std::string paths;
    for (const CSinglePatchNode* member : mMembers) {
        if (!paths.empty())
            paths += '\r';
        paths += member->getKeyPath();
    }
    return paths;
}

bool CRepositoryPatchCluster::containsPatch(const CRepositoryNode* node) const
{
    return std::find(mMembers.begin(), mMembers.end(), node) != mMembers.end();
}

bool CRepositoryPatchCluster::addIfIdentical(CSinglePatchNode* node)
{
    if (!node)
        return false;
    // The same patch is the same sound: the whole dump compared, not a sum
    // of part of it (two values traded or swapped, or a change in the
    // second half, make another patch).
    if (holdsSameSound(*node)) {
        debug("PUSHING %08X\n", mHash);
        mMembers.push_back(node);
        return true;
    }
    debug("patch is different here:\n");
    const unsigned char* other = node->getMemory();
    const int common = std::min(mLength, node->getSize());
    for (int i = 0; mData && other && i < common; ++i) {
        if (mData[i] == other[i])
            continue;
        if (mData[i] < 32)
            debug("\t%03d: %02x .   == %02x .\n", i, mData[i], other[i]);
        else
            debug("\t%03d: %02x %c   == %02x %c\n", i, mData[i], mData[i], other[i], other[i] < 32 ? '.' : other[i]);
    }
    return false;
}

bool CRepositoryPatchCluster::RemoveFromCluster(CSinglePatchNode* node)
{
    debug("RemoveFromCluster: Siblings before: %d\n", static_cast<int>(mMembers.size()));
    debug("removing %08X\n", node ? node->getHash() : 0u);
    mMembers.erase(std::remove(mMembers.begin(), mMembers.end(), node), mMembers.end());
    debug("RemoveFromCluster: Siblings after:  %d\n", static_cast<int>(mMembers.size()));
    debug("RemoveFromCluster %08X removing %s (hash %d, %d left)\n", node ? node->getHash() : 0u,
          node ? node->getName().c_str() : "", node ? static_cast<int>(node->getHash()) : 0,
          static_cast<int>(mMembers.size()));
    // The proxy part must not go on showing a member that left; the
    // cluster keeps its own key (its row), not the member's program.
    if (!mMembers.empty() && mData == (node ? node->getMemory() : nullptr)) {
        const int32_t key = mProgram;
        setTarget(mMembers.front());
        mProgram = key;
    }
    return mMembers.empty();
}
