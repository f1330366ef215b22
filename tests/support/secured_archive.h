// Secured archives as the tests make and read them: through the archives
// component and a DOMFX module loader, the token given apart from the path.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "IArchives.h"
#include "QVPDOMFX.h"
#include "com/owners.h"
#include "text.h"

namespace qv::test {

// A secured archive at path with the entries, protected by the token.
inline std::string SecuredArchive(const std::string& path, const char16_t* token,
                                  const std::vector<std::pair<std::u16string, std::u16string>>& entries) {
    qv::ComPtr<ISecuredArchive> s;
    EXPECT_EQ(S_OK, s.CoCreateInstance(CLSID_SecuredArchive, CLSCTX_INPROC_SERVER));
    EXPECT_EQ(S_OK, s->put_archive(qv::Bstr(W(path))));
    EXPECT_EQ(S_OK, s->put_authorizationToken(qv::Bstr(token)));
    for (const auto& [id, text] : entries) EXPECT_EQ(S_OK, s->AddStream(qv::Bstr(id), qv::Bstr(text), 1));
    return path;
}

// A loader on the secured archive, its token given apart from the path.
inline qv::ComPtr<IDOMFXModuleLoader> SecuredLoader(const std::string& archive, const char16_t* token) {
    qv::ComPtr<IDOMFXModuleLoader> l;
    CoCreateInstance(CLSID_DOMFXModuleLoader, nullptr, CLSCTX_ALL, IID_IDOMFXModuleLoader, l.put_void());
    if (!l) return l;
    l->put_AccessToken(qv::Bstr(token), VARIANT_FALSE);
    l->put_RootPath(qv::Bstr(u"QVPUSAM:///" + W(archive)));
    return l;
}

// An item of the archive as the loader reads it.
inline std::u16string SecuredItem(const std::string& archive, const char16_t* token, const char16_t* id,
                                  HRESULT* hr = nullptr) {
    qv::Bstr data;
    HRESULT r = SecuredLoader(archive, token)->GetItem(qv::Bstr(id), 1, data.put());
    if (hr) *hr = r;
    return data.str();
}

}  // namespace qv::test
