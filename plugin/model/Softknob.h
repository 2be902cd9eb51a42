#pragma once
// The synthesizer's three soft knobs. Each is a per-part parameter that
// stands in for the parameter its destination selector names: it takes over
// that parameter's range, value list and value, and setting it sets that
// parameter. The manager owns the handlers and the table from destination
// number to parameter.
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"

#include <map>
#include <string>
#include <vector>

class CSoftknobManager;

class CSoftknobHandlerInstance : public CParameterInstance {
public:
    void init(CParameter* parameter, const std::string& name, int minimum, int maximum, int defaultValue, int part,
              int range) override;
    // With a destination: the destination's value; else the own value.
    int getValue() const override;
    // With a destination, sets it first (sending when asked), then itself.
    void setValue(int value, bool send) override;

    using CParameterInstance::CatchSignal;
    // The destination's value or the selector's choice changed.
    void CatchSignal(CParameterInstance* sender) override;

    // Listens to `selector` (this part's instance of a destination
    // selector, or null) instead of the previous one and takes its range.
    void setDestinationSelector(CParameterInstance* selector);
    void setManager(CSoftknobManager* manager) { mManager = manager; }
    CParameterInstance* getDestination() const { return mDestination; }

private:
    void followSelector();
    void takeDestinationValue();

    CParameterInstance* mDestination = nullptr;
    CParameterInstance* mDestinationSelector = nullptr;
    CSoftknobManager* mManager = nullptr;
};

class CSoftknobHandler : public CParameter {
public:
    [[nodiscard]] CParameterInstance* createInstance() override;
    void init(const std::string& name, int minimum, int maximum, int defaultValue, bool perPart, int range) override;

    // Stores the manager in the handler and in every instance.
    void setManager(CSoftknobManager* manager);
    // Gives part p's instance the selector's instance of part p.
    void setDestinationSelector(CParameter* selector);

private:
    CSoftknobManager* mManager = nullptr;
};

class CSoftknobManager {
public:
    // Makes `count` per-part, automatable handlers "Softknob 1".. (0..127).
    explicit CSoftknobManager(int count);
    virtual ~CSoftknobManager();
    CSoftknobManager(const CSoftknobManager&) = delete;
    CSoftknobManager& operator=(const CSoftknobManager&) = delete;

    // Entries of one index keep the order they were added in.
    void addMapping(int index, const std::string& path, CParameter* parameter);
    // The parameter of the first entry with exactly that index, or null.
    CParameter* findParameter(int index) const;
    // The index of the first entry holding the parameter, or -1.
    int findIndex(const CParameter* parameter) const;
    bool hasParameter(const CParameter* parameter) const { return findIndex(parameter) >= 0; }

    const std::vector<CSoftknobHandler*>& getHandlers() const { return mHandlers; }
    // Handler n from 0, null outside.
    CSoftknobHandler* getHandler(int n) const;

private:
    struct Mapping {
        std::string path;
        CParameter* parameter;
    };
    std::multimap<int, Mapping> mMappings;
    std::vector<CSoftknobHandler*> mHandlers;
};
