// The MAC lookup goes through qvNetScan, whose list of discovered devices
// belongs to the calling thread: two lookups at once never read each
// other's results.
#include "AddressInfo.h"
#include <netdb.h>
#include <sys/socket.h>
#include <cstring>
#include "base/strconv.h"
#include "common/Logging.h"
#include "qvNetScan.h"

namespace {

// The array size and the limit passed to the SDI call must agree, so both use this constant.
constexpr int kMacBufferSize = 300;

// One attempt of the MAC lookup: the MAC text when exactly one device of
// the product line answered at ip, else empty.
std::u16string LookupMacOnce(const char* ip) {
    // Devices left on this thread's list by an earlier search could otherwise be counted below and
    // spoil the test for exactly one.
    if (SDI_clearDiscoveredDevices() == SDI_FAIL) {
        QV_LOG(1, "Could not clear discovered devices");
        return {};
    }
    if (SDI_discoverHostName(ip, kAddressInfoModelFilter, 0, 0) == SDI_FAIL) {
        QV_LOG(1, "Tolvane failed to discover printers");
        return {};
    }
    int count = 0;
    if (SDI_getNumDiscoveredDevices(&count) == SDI_FAIL) {
        QV_LOG(1, "Could not retrieve number of devices from Tolvane");
        return {};
    }
    // With no device there is nothing to read, and with two or more, index 0 could be the wrong
    // printer. Both cases end as an empty text without a log entry.
    if (count != 1) return {};
    char buffer[kMacBufferSize] = {};
    int length = 0;
    if (SDI_getMACAddress(0, buffer, kMacBufferSize, &length) != SDI_OK) {
        QV_LOG(1, "Not able to retrieve MacAddress from printer");
        return {};
    }
    // The call may have used all 300 bytes, so index 299 is set to zero to give the conversion an
    // end.
    buffer[kMacBufferSize - 1] = '\0';
    return qv::ToUtf16(buffer);
}

}  // namespace

AddressInfo::AddressInfo() = default;

// The object owns its copy of the name, which the destructor frees. A null name stays null and
// makes HostnameToIPAddress return E_FAIL.
AddressInfo::AddressInfo(const char16_t* hostName) : hostName_(hostName ? SysAllocString(hostName) : nullptr) {}

AddressInfo::~AddressInfo() {
    SysFreeString(hostName_);
    SysFreeString(address_);
}

// The loop sees only whether the text is empty, so an SDI error and a wrong number of devices both
// lead to the second attempt. A null or empty ip skips the loop and returns E_FAIL.
HRESULT AddressInfo::ipToHWAddress(const char* ip, std::u16string& mac) {
    QV_LOG(4, "AddressInfo::ipToHWAddress, Entry.");
    mac.clear();
    if (ip && *ip) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            mac = LookupMacOnce(ip);
            if (!mac.empty()) return S_OK;
        }
    }
    QV_LOG(4, "AddressInfo::ipToHWAddress, Exit.");
    return E_FAIL;
}

HRESULT AddressInfo::HostnameToIPAddress(BSTR* address) {
    QV_LOG(4, "AddressInfo::HostnameToIPAddress, Entry.");
    if (!address) return E_POINTER;
    std::string host = hostName_ ? qv::ToUtf8(std::u16string_view(hostName_, SysStringLen(hostName_))) : std::string();
    addrinfo hints{};
    addrinfo* list = nullptr;
    // An empty name gets the error of an unknown one without asking the resolver. The zeroed hints
    // leave the address family open, so the first entry may be IPv4 or IPv6.
    int rc = host.empty() ? EAI_NONAME : ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        // For EAI_SYSTEM the real cause is in errno, which gai_strerror does not look at.
        std::u16string text = qv::ToUtf16(rc == EAI_SYSTEM ? GetSystemErrorText(errno) : gai_strerror(rc));
        QV_LOG(4, "AddressInfo::HostnameToIPAddress, GetAddrInfoW result = %d", rc);
        QV_LOG(4, "AddressInfo::HostnameToIPAddress, GetAddrInfoW result_str = %S", text.c_str());
        return E_FAIL;
    }
    char text[NI_MAXHOST] = {};
    // NI_NUMERICHOST asks for the address as text instead of a reverse name lookup.
    rc = ::getnameinfo(list->ai_addr, list->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    ::freeaddrinfo(list);
    if (rc != 0) {
        std::u16string why = qv::ToUtf16(rc == EAI_SYSTEM ? GetSystemErrorText(errno) : gai_strerror(rc));
        QV_LOG(4, "AddressInfo::HostnameToIPAddress, WSAAddressToStringW result = %d", rc);
        QV_LOG(4, "AddressInfo::HostnameToIPAddress, WSAAddressToStringW result_str = %S", why.c_str());
        return E_FAIL;
    }
    std::u16string wide = qv::ToUtf16(text);
    // One string stays with the object, the other goes to the caller, who frees it. Both exist
    // before either is stored, so running out of memory leaves address_ and the caller's slot as
    // they were.
    BSTR kept = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    BSTR copy = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (!kept || !copy) {
        SysFreeString(kept);
        SysFreeString(copy);
        return E_OUTOFMEMORY;
    }
    SysFreeString(address_);
    address_ = kept;
    *address = copy;
    return S_OK;
}

const char* GetSystemErrorText(unsigned long code) {
    // One buffer per thread: two threads failing at once keep their own texts.
    thread_local char buffer[1024];
    // This form of strerror_r may return a fixed text instead of filling the buffer. Such a text
    // is copied, so the caller gets the thread's buffer in both cases.
    const char* text = ::strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    if (text != buffer) {
        std::strncpy(buffer, text, sizeof buffer - 1);
        buffer[sizeof buffer - 1] = '\0';
    }
    return buffer;
}
