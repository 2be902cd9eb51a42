#pragma once
// The engine's observer pair. A Source keeps its subscriptions in order and
// calls each of them synchronously for every event it casts; a sink may be
// subscribed several times and is then called once per subscription.
#include <list>

namespace Morvex::LogicEngine {

class Instance;
class Parameter;
class Expression;
class Result;

namespace Notification {

// Every callback does nothing unless overridden. cookie and userData are the
// values stored with the subscription.
class Sink {
public:
    virtual void OnInstanceChanged(Instance*, int /*flags*/, int /*cookie*/, void* /*userData*/) {}
    virtual void OnParameterChanged(Parameter*, int /*instance*/, int /*flags*/, int /*cookie*/,
                                    void* /*userData*/)
    {
    }
    virtual void OnInstanceEnabled(Instance*, int /*flags*/, int /*cookie*/, void* /*userData*/) {}
    virtual void OnParameterEnabled(Parameter*, int /*instance*/, int /*flags*/, int /*cookie*/,
                                    void* /*userData*/)
    {
    }
    virtual void OnExpressionChanged(Expression*, int /*instance*/, int /*flags*/, int /*cookie*/,
                                     void* /*userData*/)
    {
    }
    virtual void OnResultChanged(Result*, int /*flags*/, int /*cookie*/, void* /*userData*/) {}

protected:
    ~Sink() = default;
};

struct SinkRef {
    SinkRef(Sink* s, int c, void* u) : sink(s), cookie(c), userData(u) {}
    Sink* sink;
    int cookie;
    void* userData;
};

class Source {
public:
    void AddSink(Sink* sink) { AddSink(sink, 0, nullptr); }
    void AddSink(Sink* sink, int cookie, void* userData);
    // Removes every subscription of sink. Safe also from within a callback
    // of this source: the removed subscriptions are skipped from then on.
    void RemoveSink(Sink* sink);

    void CastOnInstanceChanged(Instance* instance, int flags);
    void CastOnParameterChanged(Parameter* parameter, int instance, int flags);
    void CastOnInstanceEnabled(Instance* instance, int flags);
    void CastOnParameterEnabled(Parameter* parameter, int instance, int flags);
    void CastOnExpressionChanged(Expression* expression, int instance, int flags);
    void CastOnResultChanged(Result* result, int flags);

private:
    template <typename Call>
    void Cast(Call call);

    std::list<SinkRef> mSinks;
    int mCasting = 0; // nesting depth of casts running on this source
    bool mRemoved = false;
};

} // namespace Notification
} // namespace Morvex::LogicEngine
