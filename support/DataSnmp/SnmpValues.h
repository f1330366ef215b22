// How the SNMP and PML adapters write an object's value as text: by its
// syntax, with PML strings (a symbol-set number and the characters) decoded
// and octets in the PML subtree as hexadecimal when asked for binary.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dasnmp {

// One variable as the agent answered it.
struct SnmpValue {
    unsigned char syntax = 0;           // ASN.1 type: 2 INTEGER, 4 OCTET STRING, 6 OID, 0x41..0x47 application
    std::vector<unsigned char> octets;  // OCTET STRING
    long long number = 0;               // INTEGER, Counter32, TimeTicks, UInteger32
    std::vector<unsigned long> arcs;    // OBJECT IDENTIFIER
};

struct FormatContext {
    std::string id;          // the variable's identifier
    std::string pmlSubtree;  // the PML subtree (the object root without its last arc)
    std::string pmlRoot;     // the PML object root
    bool binary = false;     // the caller compares as "binary"
};

// The value's text (UTF-8), or none when its syntax has no text form.
std::optional<std::string> FormatValue(const SnmpValue& v, const FormatContext& c);

// A PML string: the big-endian symbol-set number in the first two bytes,
// then the characters, as UTF-8 with only the characters XML allows; empty
// for 2 bytes or fewer, or a text over 1023 bytes.
std::string DecodePmlString(const unsigned char* bytes, size_t size);

// Upper-case hexadecimal pairs separated by one space.
std::string HexPairs(const unsigned char* bytes, size_t size);

}  // namespace dasnmp
