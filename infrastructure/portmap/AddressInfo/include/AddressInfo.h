// Address helpers built into the deliverables that use them: the hardware
// (MAC) address of the printer at an IP address, through qvNetScan, and the
// first network address of a host name.
#pragma once
#include <string>
#include "com/com.h"

class AddressInfo {
public:
    AddressInfo();
    // hostName: the name HostnameToIPAddress looks up (null: none).
    explicit AddressInfo(const char16_t* hostName);
    ~AddressInfo();
    AddressInfo(const AddressInfo&) = delete;
    AddressInfo& operator=(const AddressInfo&) = delete;

    // The MAC address (twelve hex digits) of the one printer of the product
    // line that answers at ip; two attempts. S_OK with mac set, or E_FAIL
    // (mac empty) when no device, or more than one, answered.
    HRESULT ipToHWAddress(const char* ip, std::u16string& mac);

    // The first address the host name resolves to, as text (IPv6 as
    // "fe80::1%eth0" with its zone, IPv4 dotted); *address gets a new BSTR.
    // E_FAIL, leaving *address untouched, when the name does not resolve;
    // E_POINTER for a null address.
    HRESULT HostnameToIPAddress(BSTR* address);

    // The address found by the last successful HostnameToIPAddress (null: none).
    BSTR address() const { return address_; }

private:
    BSTR hostName_ = nullptr;
    BSTR address_ = nullptr;
};

// The system's message text for an error number (errno values) in a buffer
// of the calling thread, valid until its next call.
const char* GetSystemErrorText(unsigned long code);

// The pattern that limits the MAC lookup to the product line's printers.
inline constexpr const char* kAddressInfoModelFilter = "QV Plotara*";
