// What the job-control schema's table, sample and bad-input tests share: a
// context with the schema's namespaces, envelopes written and read the way
// the stubs do, the two XML readers, and the generated header's list of
// types and enumerators.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "namespace_errors.h"
#include "soap_context.h"

namespace qvjc::test {

class Context : public SoapContext {
public:
    Context();
};

// Gives the context the header every test message carries.
void SetHeader(struct soap* s);

// Writes an envelope with the context's header whose body element is the
// object ptr of type id type (the generated dispatcher), under tag.
std::string WriteEnvelope(struct soap* s, const void* ptr, int type, const char* tag);

// Reads an envelope's header and its first body element, of type id type,
// with that type's generated reader; gives the object (null on an error) and
// the context's error code.
void* ReadEnvelope(struct soap* s, std::istream& in, const char* tag, int type, int* error);
void* ReadEnvelope(struct soap* s, const std::string& xml, const char* tag, int type, int* error);

// A new defaulted object of the type id; an operation's request wrapper
// comes with its request element.
void* NewObject(struct soap* s, int type);

// The XML type name of a generated type, null for none.
const char* XmlType(int type);

// xmllint --noout over every document at once: its report lines.
std::vector<std::string> XmllintErrors(const std::vector<std::string>& docs);

// The text of a file of tests/jobcontrol/samples/, with the build's hosts.
std::string Sample(const std::string& name);

// A type of the generated header with its id; enumerations with their
// enumerators in order.
struct Enumerator {
    std::string name;
    long value;
};
struct GeneratedType {
    std::string name;
    int id;
    enum Kind { kClass, kStruct, kEnum } kind;
    std::vector<Enumerator> enumerators;
};
const std::vector<GeneratedType>& GeneratedTypes();

}  // namespace qvjc::test
