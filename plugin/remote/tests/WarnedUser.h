#pragma once
// A user of the remote device that answers yes and keeps the texts of the
// warnings it is shown.
#include "plugin/remote/RemoteDeviceUser.h"

#include <string>
#include <vector>

struct WarnedUser : CRemoteDeviceUser {
    Answer askYesNo(const std::string&) override { return Answer::kYes; }
    void warn(const std::string&, const std::string& text, const std::string&) override { warnings.push_back(text); }
    void inform(const std::string&, const std::string&) override {}
    std::vector<std::string> warnings;
};
