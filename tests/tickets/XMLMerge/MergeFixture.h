// What the merge tests share: a fresh root with the XML services and the
// merge component registered, the component made by its ProgID, and
// canonical XML as xmllint writes it for comparing documents.
#pragma once
#include <string>
#include <vector>
#include "comtest.h"
#include "qvtest.h"
#include "com/com.h"
#include "com/object.h"
#include "IXMLMerge.h"
#include "com/owners.h"

namespace mergetest {

using qv::Bstr;

struct MergeOutcome {
    HRESULT hr;
    bool resultNull;
    std::string result;  // UTF-8
};

class MergeTest : public qv::test::ComTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // A new merge object by the version-independent ProgID.
    qv::ComPtr<IXMLMerge> NewMerge();
    // MergeTickets on the fixture's object; null pointers stay null.
    MergeOutcome Merge(const char16_t* primary, const char16_t* secondary);
    qv::ComPtr<IXMLMerge> merge_;
};

// The canonical form of an XML text as xmllint --c14n writes it, made in
// this process; a failure message when it does not parse.
std::string Canonical(const std::string& xml);
// What one run of xmllint --c14n writes for the files, one after the other.
std::string CanonicalByXmllint(const std::vector<std::string>& paths, int* exitCode);
// The thread's error object's description, cleared afterwards.
std::string LastErrorDescription();

}  // namespace mergetest
