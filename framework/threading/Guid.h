#pragma once
// A 16-byte universally unique identifier.
namespace Morvex::System {

class Guid {
public:
    Guid();
    explicit Guid(const unsigned char* bytes);
    Guid& operator=(const unsigned char* bytes);

    // A new identifier, bytes in the order the platform hands them out.
    static Guid Create();
    const unsigned char* GetBytes() const { return mBytes; }
    bool operator==(const Guid&) const = default;

private:
    unsigned char mBytes[16];
};
static_assert(sizeof(Guid) == 16);

} // namespace Morvex::System
