// A solution in the solutions manager's cache as an update leaves it: the
// document signed by a key of the test's own (made and used by openssl and
// the signing tool in processes of their own, so that only the manager
// sets up the signature library in this process), that key pinned as the
// installation's, and the signed text stored for the application.
#pragma once
#include <cstdlib>
#include <string>

#include "SignatureCheck.h"
#include "SolutionsCache.h"
#include "base/strconv.h"
#include "qvtest.h"
#include "registry/registry.h"

namespace qv::test {

inline ::testing::AssertionResult CacheSignedSolution(const std::string& dir, const std::u16string& application,
                                                      const solutions::CachedSolution& entry, const std::string& document) {
    int rc = -1;
    RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" + dir + "/k.key' 2>/dev/null && "
               "openssl pkey -in '" + dir + "/k.key' -pubout -out '" + dir + "/k.pem'",
               &rc);
    if (rc != 0) return ::testing::AssertionFailure() << "no key made";
    if (!WriteFile(dir + "/s.xml", document)) return ::testing::AssertionFailure() << "document not written";
    RunCommand(std::string(getenv("QV_BUILD_DIR")) + "/bin/qvsign '" + dir + "/k.key' '" + dir + "/s.xml' '" + dir +
                   "/signed.xml'",
               &rc);
    if (rc != 0) return ::testing::AssertionFailure() << "qvsign failed";
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::support::SignatureCheck::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &k, nullptr) != ERROR_SUCCESS)
        return ::testing::AssertionFailure() << "no settings key";
    const std::u16string pem = qv::ToUtf16(dir + "/k.pem");
    RegSetValueExW(k, qv::support::SignatureCheck::kKeyFileValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(pem.c_str()),
                   static_cast<DWORD>((pem.size() + 1) * 2));
    RegCloseKey(k);
    solutions::SolutionsCache cache;
    if (cache.Initialize() != S_OK) return ::testing::AssertionFailure() << "cache not made";
    if (cache.Store(application, entry, ReadFile(dir + "/signed.xml")) != S_OK)
        return ::testing::AssertionFailure() << "not stored";
    return ::testing::AssertionSuccess();
}

}  // namespace qv::test
