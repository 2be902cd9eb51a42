#pragma once
// A parameter whose value drives client parameters through value maps, and
// follows them when they change. A busy flag per link keeps a change from
// travelling back to the client that caused it.
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"

#include <array>
#include <vector>

class CMetaParameterInstance : public CParameterInstance {
public:
    using CParameterInstance::CatchSignal;
    // A client was set: follow it.
    void CatchSignal(CParameterInstance* sender) override;

    void setEnabled(bool enabled) override;
    void setValue(int value, bool send) override;
    void automateNormalizedValue(float value) override;

    void addClient(CParameterInstance* client, int factor, int offset, bool noTrigger, bool noSource);
    // On the latest link: client value <-> meta value.
    void addMap(int clientValue, int metaValue);
    void setRetrigger(bool retrigger) { mRetrigger = retrigger; }

private:
    struct ClientLink {
        CParameterInstance* client = nullptr;
        int factor = 1;
        int offset = 0;
        std::array<int, kTableSize> clientToMeta;
        std::array<int, kTableSize> metaToClient;
        bool busy = false;
        bool noTrigger = false;
        bool noSource = false;
    };
    // The client value for this instance's value.
    static int clientValueFor(const ClientLink& link, int value);
    template <class Drive>
    void driveClients(const Drive& drive);

    std::vector<ClientLink> mLinks;
    bool mRetrigger = false;
};

class CMetaParameter : public CParameter {
public:
    // An odd span gives an even range; a default outside the range is logged
    // and corrected for the parameter (its instances keep it as given).
    void init(const std::string& name, int minimum, int maximum, int defaultValue, bool perPart, int range) override;

    void addClient(CParameter* client, int factor, int offset, bool noTrigger, bool noSource);
    void addMap(int clientValue, int metaValue);
    void setRetrigger(bool retrigger);
};
