#pragma once
// What the remote device asks of the user: a yes/no question (the choice of
// another synthesizer) and the warnings it shows. The plug-in object answers
// through its message boxes; without one a question is answered yes and a
// warning is only logged.
#include <string>

class CRemoteDeviceUser {
public:
    virtual bool askYesNo(const std::string& text) = 0;
    virtual void warn(const std::string& title, const std::string& text, const std::string& detail) = 0;

protected:
    ~CRemoteDeviceUser() = default;
};
