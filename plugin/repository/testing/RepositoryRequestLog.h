#pragma once
// Test and demo support: what the repository sent towards the synthesizer,
// by kind, and whether its synchronisation rests. Shared by the links that
// stand between the repository and a simulated synthesizer.
#include <vector>

class CRepository;

class CRepositoryRequestLog {
public:
    // One message the repository sent: 'C' bank CRCs, 'P' a patch request,
    // 'D' a single dump (bank, program); preludes are only counted.
    struct Sent {
        char kind;
        int bank;
        int program;
        bool operator==(const Sent&) const = default;
    };

    void record(const unsigned char* bytes, unsigned long length);
    int count(char kind) const;

    std::vector<Sent> requests; // 'C' and 'P' in order
    std::vector<Sent> dumps;    // 'D' in order
    int preludes = 0;
};

// Nothing due for the next 10 s, nothing pending, progress 127.
bool RepositorySyncAtRest(const CRepository& repository);
