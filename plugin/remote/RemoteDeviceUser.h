#pragma once
// What the remote device asks of the user: a yes/no question (the choice of
// another synthesizer), the warnings it shows (offline rendering, a
// communication error) and its notices (the system profile written). The
// plug-in object answers through its message boxes on its main thread;
// without a user a question is answered yes and the rest is only logged.
#include <string>

class CRemoteDeviceUser {
public:
    // kNotNow: the question cannot be put to the user now (one of the
    // host's calls is in progress); the model asks it again at a later
    // idle step.
    enum class Answer { kYes, kNo, kNotNow };
    virtual Answer askYesNo(const std::string& text) = 0;
    virtual void warn(const std::string& title, const std::string& text, const std::string& detail) = 0;
    virtual void inform(const std::string& title, const std::string& text) = 0;

protected:
    ~CRemoteDeviceUser() = default;
};
