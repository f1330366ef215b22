// What the merge tests share: a fresh root with the XML services and the
// merge component registered, the component made by its ProgID, and
// canonical XML through xmllint for comparing documents.
#pragma once
#include <string>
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

// The canonical form (xmllint --c14n) of an XML text; a failure message
// when xmllint refuses it.
std::string Canonical(const std::string& xml);
// The thread's error object's description, cleared afterwards.
std::string LastErrorDescription();

}  // namespace mergetest
