// One end of a data transfer: service address and protocol, kind of end,
// data method, and the session, its id and the job once there is one.
#pragma once
#include <string>
#include <string_view>
#include "TransDesc.h"
#include "common/NonCopyable.h"

namespace transdesc {

class TransportDescriptor : qv::NonCopyable {
public:
    TransportDescriptor();
    ~TransportDescriptor();

    // Stores all four, then throws TD_E_NULLPARAMETER for an empty address.
    void Set(std::u16string_view address, std::u16string_view protocol, SERVTYPE servType, DATAMETHOD dataMethod);
    // Stores the session, then throws TD_E_NULLPARAMETER when it is empty.
    void SetSession(std::u16string_view session);
    // Throws TD_E_NULLPARAMETER for an empty id and keeps the old one.
    void SetSessionID(std::u16string_view sessionId);
    // Stores the job URI, then throws TD_E_NULLPARAMETER when it is empty.
    void SetJobURI(std::u16string_view jobUri);

    const std::u16string& Address() const;
    const std::u16string& Protocol() const;
    SERVTYPE Serv() const;
    DATAMETHOD Meth() const;
    const std::u16string& Session() const;
    const std::u16string& SessionID() const;
    const std::u16string& JobURI() const;

    // The message followed by the address, protocol, kind and method.
    std::u16string Contents(std::u16string_view message) const;
    // Logs Contents(message).
    void Display(std::u16string_view message) const;

private:
    std::u16string mAddress;
    std::u16string mProtocol;
    SERVTYPE mServType = SERV_NOT_SET;
    DATAMETHOD mDataMethod = METH_NOT_SET;
    std::u16string mSession;
    std::u16string mSessionID;
    std::u16string mJobURI;
};

// The display text of a kind or method; empty for a value outside the enumeration.
std::u16string_view ServText(SERVTYPE s);
std::u16string_view MethText(DATAMETHOD m);

}  // namespace transdesc
