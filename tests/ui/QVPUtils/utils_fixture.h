// The script utilities' tests: a root of their own, the objects by ProgID
// as a page makes them, binary strings, and the product's registry values.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QVPUtils.h"
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "comtest.h"
#include "event_sink.h"
#include "registry/registry.h"
#include "script.h"
#include "text.h"

namespace ut {

using qv::test::Args;
using qv::test::U8;
using qv::test::W;

// A VARIANT holding a binary string of the bytes (an odd count allowed).
inline VARIANT BinaryArg(const std::string& bytes) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size()));
    return v;
}
// The bytes of a binary string result.
inline std::string BytesOf(const VARIANT& v) {
    if (v.vt != VT_BSTR || !v.bstrVal) return std::string();
    return std::string(reinterpret_cast<const char*>(v.bstrVal), SysStringByteLen(v.bstrVal));
}

inline void SetMachineValue(const std::u16string& key, const std::u16string& name, DWORD type, const std::u16string& data) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    RegSetValueExW(k, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>((data.size() + 1) * 2));
    RegCloseKey(k);
}

// Serves the test thread's posted and sent messages.
void PumpMessages();

class UtilsTest : public qv::test::ComTest {
protected:
    qv::ComPtr<IUnknown> Make(const char16_t* progId) {
        qv::ComPtr<IUnknown> made;
        EXPECT_EQ(S_OK, qv::CreateByProgId(progId, made));
        return made;
    }
};

}  // namespace ut
