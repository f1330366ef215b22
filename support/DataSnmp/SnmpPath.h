// The SNMP and PML adapters' xPath: one node[@oid='...'] step per arc or
// group of arcs, and the identifier texts built from it.
#pragma once
#include <string>
#include <vector>

namespace dasnmp {

// The step values in order, when every step is node[@oid='value'] with a
// value of decimal arcs; false for anything else (the adapters' 0x80040604).
bool ParseOidPath(const std::u16string& xPath, std::vector<std::u16string>& values);

// The values joined with ".".
std::string JoinArcs(const std::vector<std::u16string>& values);

// A PML identifier's SNMP identifier: "1..." under root (with ".0" unless
// the text ends in "0"; *appendedZero says so), "2..." under the Printer
// MIB, "3..." under the Host Resources MIB; empty for anything else.
std::string PmlToSnmp(const std::string& pml, const std::string& root, bool* appendedZero);

// Whether id lies in the subtree base, arc by arc (1.3.6.1.2.1.10 is not
// under 1.3.6.1.2.1.1), and the arcs of id after base.
bool UnderBase(const std::string& id, const std::string& base, std::vector<std::string>* rest = nullptr);

}  // namespace dasnmp
