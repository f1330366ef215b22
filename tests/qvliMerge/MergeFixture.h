// What the merge tests share: a fresh root with the XML services and the
// merge component registered, the component made by its ProgID, and
// canonical XML through xmllint for comparing documents.
#pragma once
#include <string>
#include "qvtest.h"
#include "com/com.h"
#include "com/object.h"
#include "IXMLMerge.h"

namespace mergetest {

// A BSTR that frees itself; null stays null.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const char16_t* s) : b_(s ? SysAllocString(s) : nullptr) {}
    explicit Bstr(const std::u16string& s) : b_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
    ~Bstr() { SysFreeString(b_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return b_; }
    BSTR* put() { SysFreeString(b_); b_ = nullptr; return &b_; }
    std::u16string str() const { return b_ ? std::u16string(b_, SysStringLen(b_)) : std::u16string(); }
private:
    BSTR b_ = nullptr;
};

struct MergeOutcome {
    HRESULT hr;
    bool resultNull;
    std::string result;  // UTF-8
};

class MergeTest : public qv::test::RootTest {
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
