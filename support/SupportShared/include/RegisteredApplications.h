// The registered-applications store: the client applications that
// registered with the support session, each a name, a UUID and a ProgID.
// The solutions manager looks names up; the session manager registers and
// removes them. One store word, one description, one named mutex.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include "com/com.h"

namespace qv::support {

struct RegisteredApplication {
    std::u16string name, uuid, progId;
    bool operator==(const RegisteredApplication&) const = default;
};

class RegisteredApplications {
public:
    static constexpr char kDescription[] = "{5E0F6C83-1B2D-4A97-8C3E-6D41F2A9B075}";
    static constexpr char kMutex[] = "Registered Applications Protection";
    // Where the store is for the environment now.
    static std::string Path();
    // The first application of that name (compared exactly); nothing when
    // the name is empty or not registered, or the store cannot be read.
    static std::optional<RegisteredApplication> Find(std::u16string_view name);
    // Adds the application, replacing one of the same name. An unreadable
    // store is left as it is and E_FAIL returned.
    static HRESULT Register(const RegisteredApplication& app);
    // Adds the application unless its name or its UUID is taken, all under
    // the store's mutex: S_OK when written, kSame when that name is there
    // with that UUID (nothing written, its ProgID kept), kNameTaken or
    // kUuidTaken when one of them belongs to another entry.
    static constexpr HRESULT kSame = 0x00040F00;
    static constexpr HRESULT kNameTaken = static_cast<HRESULT>(0x80040F10);
    static constexpr HRESULT kUuidTaken = static_cast<HRESULT>(0x80040F11);
    static HRESULT Add(const RegisteredApplication& app);
    // Removes the applications of that name; S_FALSE when there was none.
    static HRESULT Unregister(std::u16string_view name);
};

}  // namespace qv::support
