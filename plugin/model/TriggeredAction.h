#pragma once
// Objects that carry out a deferred action when asked to. The action codes
// are the repository's; each implementer gives them and `a`, `b` and `data`
// its own meaning.

enum kTriggerActionsEnum : int;

class CTriggeredAction {
public:
    virtual ~CTriggeredAction() = default;
    virtual void execute(kTriggerActionsEnum action, int a, int b, void* data) = 0;
};
