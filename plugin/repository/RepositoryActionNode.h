#pragma once
// A list entry that stands for an action instead of a patch, such as
// " Save as new Template.." in the folders of the personal remote templates.
#include "plugin/repository/RepositoryNode.h"
#include "plugin/repository/ExplorableRepositoryNodeWithMidiQueue.h"

class CFileFolder;

class CRepositoryActionNode : public CExplorableRepositoryNodeWithMidiQueue {
public:
    CRepositoryActionNode(const std::string& keyName, const std::string& name, int action, int value,
                          CFileFolder* target);

    std::string getKeyName() const override { return mKeyName; }
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable) override;
    void addToList(int list) { insertIntoList(list, mAction); }

    int getAction() const { return mAction; }
    int getValue() const { return mValue; }
    CFileFolder* getTarget() const { return mTarget; }

private:
    std::string mKeyName;
    int mAction;
    int mValue;
    CFileFolder* mTarget;
};
