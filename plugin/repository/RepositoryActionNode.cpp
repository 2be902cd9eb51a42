/*
 * Keeps what a list entry for an action carries, its key name, action, value and target folder; an
 * incoming MIDI event only leaves a debug line.
 */
#include "plugin/repository/RepositoryActionNode.h"

#include "plugin/util/DebugLog.h"

CRepositoryActionNode::CRepositoryActionNode(const std::string& keyName, const std::string& name, int action,
                                             int value, CFileFolder* target)
    : CExplorableRepositoryNodeWithMidiQueue(name), mKeyName(keyName), mAction(action), mValue(value), mTarget(target)
{
}

void CRepositoryActionNode::SendMidiEvent(const unsigned char*, unsigned long, long, int)
{
    debug("CRepositoryActionNode::SendMidiEvent!");
}
