// The first root of a program with modules is where they are registered and
// kept for later roots; the registry must stay shared with child processes
// afterwards, as every later root's is.
#include <gtest/gtest.h>
#include <cstdlib>
#include "qvtest.h"
#include "registry/registry.h"

namespace {

constexpr char16_t kKey[] = u"SOFTWARE\\Corvanne\\Tessaly\\FirstRoot";

// This program's first root is always the one its module is registered in,
// never a copy kept by another program.
const int own = setenv("QV_OWN_REGISTRATION", "1", 1);

LONG Write(const char16_t* name, DWORD v) {
    HKEY k = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(k);
    return rc;
}

QV_CHILD(write_first) { return Write(u"Child", 1) == ERROR_SUCCESS ? 0 : 1; }

QV_CHILD(read_second) {
    DWORD v = 0, cb = sizeof v;
    LONG rc = RegGetValueW(HKEY_LOCAL_MACHINE, kKey, u"Parent", RRF_RT_REG_DWORD, nullptr, &v, &cb);
    return rc == ERROR_SUCCESS ? static_cast<int>(v) : 100 + static_cast<int>(rc);
}

class FirstRoot : public qv::test::RootTest {};

// A child that ends its connection used to find itself the registry's last
// user and remove the log this process was still writing to.
TEST_F(FirstRoot, WritesAfterAChildEndsReachTheNextChild) {
    ASSERT_EQ(0, qv::test::RunChild("write_first", {}, 20000));
    ASSERT_EQ(ERROR_SUCCESS, Write(u"Parent", 7));
    EXPECT_EQ(7, qv::test::RunChild("read_second", {}, 20000));
}

}  // namespace
