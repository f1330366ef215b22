// Writing and reading the colour ticket's documents as the ticket does: one
// root element, no envelope, on a context of the schema.
#pragma once

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include "ColourTicketAnswers.h"
#include "ColourTicketNamespaces.h"
#include "owned_soap.h"
#include "qvccH.h"

namespace qvcc::test {

class Context : public qv::test::OwnedSoap {
public:
    explicit Context(soap_mode mode = SOAP_IO_DEFAULT) : OwnedSoap(mode) { PrepareColourTicketContext(get()); }
    operator struct soap*() const { return get(); }
};

// A value the context owns, for the optional members.
template <class T>
T* Own(struct soap* s, T value) {
    T* p = static_cast<T*>(soap_malloc(s, sizeof(T)));
    *p = value;
    return p;
}
inline std::string* Own(struct soap* s, const char* text) {
    std::string* p = soap_new_std__string(s);
    *p = text;
    return p;
}

// The object as the ticket writes it under tag; empty on a writer's error.
template <class T>
std::string Write(struct soap* s, const T& object, const char* tag) {
    std::ostringstream out;
    s->os = &out;
    object.soap_serialize(s);
    const bool ok = !soap_begin_send(s) && !object.soap_put(s, tag, nullptr) && !soap_end_send(s);
    s->os = nullptr;
    EXPECT_TRUE(ok) << "writing " << tag << ": error " << s->error;
    return ok ? out.str() : std::string();
}

// Reads text as the root tag, as the ticket reads an answer; null with the
// context's error on failure.
template <class T>
T* Read(struct soap* s, const std::string& text, const char* tag) {
    return ReadAnswer<T>(s, text, tag);
}

// What `xmllint --noout` says about a document: empty when it is
// well-formed and namespace-well-formed.
inline std::string Xmllint(const std::string& document) {
    char path[] = "/tmp/qvcc-lint-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return "no temporary file";
    if (write(fd, document.data(), document.size()) != static_cast<ssize_t>(document.size()))
        return "short write";
    close(fd);
    std::string said;
    const std::string command = std::string("xmllint --noout ") + path + " 2>&1";
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            said.append(buffer, n);
        if (pclose(pipe) != 0 && said.empty())
            said = "xmllint failed";
    } else {
        said = "no xmllint";
    }
    unlink(path);
    return said;
}

}  // namespace qvcc::test
