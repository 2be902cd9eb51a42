#pragma once
// What the editor asks of the synthesizer's remote model: parameters by
// path and conditions by name. The remote device answers it; tests answer
// it from a small set of their own parameters.
#include <string>
#include <vector>

class CCondition;
class CMidiQueue;
class CModelGate;
class CParameter;

class KRemoteModel {
public:
    virtual ~KRemoteModel() = default;
    // Null for an empty path or one the model does not define.
    virtual CParameter* getParameter(const std::string& path) = 0;
    // Null for an empty name; a name the model does not define is logged
    // by the model and gives null.
    virtual CCondition* getCondition(const std::string& name) = 0;
    // The paths of the parameter map and the names of the conditions, in map
    // order (the layout editor's menus). None by default.
    virtual std::vector<std::string> getParameterPaths() const { return {}; }
    virtual std::vector<std::string> getConditionNames() const { return {}; }
    // Copies the patch of one part into another (a name field dropped on
    // another): the source part's single dump, addressed to the target
    // part, goes to the synthesizer and the target's parameters, the
    // target's links are switched off and its patch history grows. False
    // when the model cannot (the default: a model without a device).
    [[nodiscard]] virtual bool copyPartPatch(int sourcePart, int targetPart)
    {
        (void)sourcePart, (void)targetPart;
        return false;
    }
    // The current edit buffer of a part as one single dump into the queue;
    // nothing when the model cannot render it (the default).
    virtual void getSingleDump(CMidiQueue* queue, int part) { (void)queue, (void)part; }
    // The gate between the host's audio thread and the model's rewrites;
    // the editor's edits hold it (KModelEdit). Null when the model has none
    // (the default).
    virtual CModelGate* getModelGate() { return nullptr; }

protected:
    // The keys of a map by name, in map order.
    template <class Map>
    static std::vector<std::string> keysOf(const Map& map)
    {
        std::vector<std::string> keys;
        keys.reserve(map.size());
        for (const auto& entry : map)
            keys.push_back(entry.first);
        return keys;
    }
};
