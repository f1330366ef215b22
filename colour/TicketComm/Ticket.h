// The caller's parameter container as the ticket object uses it: values
// read as UTF-8 (absent and empty alike), setParam's rule that an empty value
// writes nothing, and "outcome" with its log line.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "ICCParameters.h"
#include "com/owners.h"

namespace ticketcomm {

class Ticket {
public:
    explicit Ticket(IUnknown* params) {
        if (params) params->QueryInterface(IID_IICCParametersContainer, c_.put_void());
    }
    explicit Ticket(IICCParametersContainer* c) : c_(c) {}
    explicit operator bool() const { return static_cast<bool>(c_); }
    IICCParametersContainer* get() const { return c_.get(); }

    std::optional<std::u16string> GetW(std::u16string_view key) const;
    std::optional<std::string> Get(std::u16string_view key) const;
    // setParam: nothing for an empty value; the narrow form logs the pair.
    void Set(std::u16string_view key, std::u16string_view value);
    void Set(std::u16string_view key, std::string_view value);
    // The container's own Set: an empty value replaces too.
    void Put(std::u16string_view key, std::u16string_view value);
    void Remove(std::u16string_view key);
    // "outcome", then message at level unless level is -1.
    void Outcome(std::string_view outcome, int level = -1, const char* message = "");

private:
    qv::ComPtr<IICCParametersContainer> c_;
};

}  // namespace ticketcomm
