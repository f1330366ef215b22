#include "ArchiveFixture.h"
#include <random>
#include "ArchiveFormat.h"
#include "base/strconv.h"
#include "crypto/protected.h"
#include "registration.h"
#include "registry/registry.h"

namespace archtest {
void ArchiveTest::SetUp() {
    ComTest::SetUp();
    qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\ArchiveManager", "PasswordIterations",
                              archives::kMinPasswordIterations);
    // The component's process-wide state starts over for every test.
    qv::ComPtr<ISecuredArchive> s;
    ASSERT_EQ(S_OK, s.CoCreateInstance(VIPROGID_SecuredArchive, CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, s->ClearCache());
    ASSERT_EQ(S_OK, s->put_cachesize(32));
}

qv::ComPtr<IZipArchive> ArchiveTest::NewZip() {
    qv::ComPtr<IZipArchive> z;
    EXPECT_EQ(S_OK, z.CoCreateInstance(VIPROGID_ZipArchive, CLSCTX_INPROC_SERVER));
    return z;
}

qv::ComPtr<ISecuredArchive> ArchiveTest::NewSecured(const std::string& path, const char16_t* token) {
    qv::ComPtr<ISecuredArchive> s;
    EXPECT_EQ(S_OK, s.CoCreateInstance(u"RADIZ.SecuredArchiveMgr", CLSCTX_INPROC_SERVER));
    if (!s) return s;
    Bstr p(W(path));
    EXPECT_EQ(S_OK, s->put_archive(p));
    if (token) {
        Bstr t(token);
        EXPECT_EQ(S_OK, s->put_authorizationToken(t));
    }
    return s;
}

void ArchiveTest::UseTheDefaultPasswordCost() {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Tessaly\\ArchiveManager", 0, KEY_ALL_ACCESS, &k));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(k, u"PasswordIterations"));
    RegCloseKey(k);
    ASSERT_EQ(archives::kPasswordIterations, archives::PasswordIterations());
}

void ArchiveTest::LogTo(unsigned level) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Tessaly\\Logging-Infra", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &k, nullptr));
    std::u16string v = W("file," + Path("archive.log") + "," + std::to_string(level));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, u"RADIZ.ArchiveManager", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                                            static_cast<DWORD>((v.size() + 1) * 2)));
    RegCloseKey(k);
}

std::string InstallationPem() {
    auto pem = qv::crypto::ReadProtectedFile("installation.pem");
    return pem ? std::string(pem->begin(), pem->end()) : std::string();
}

Bstr BytesBstr(const std::string& bytes) {
    Bstr b;
    *b.put() = SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size()));
    return b;
}

std::string BstrBytes(BSTR b) { return b ? std::string(reinterpret_cast<const char*>(b), SysStringByteLen(b)) : std::string(); }


std::string LastError() {
    qv::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return std::string();
    Bstr d;
    info->GetDescription(d.put());
    return d.utf8();
}

std::string Shell(const std::string& cmd, int* code) { return qv::test::RunCommand(cmd + " 2>&1", code); }

HRESULT CallByName(IDispatch* disp, const char16_t* name, WORD kind, const std::vector<Arg>& args, VARIANT* result,
                   DISPID* idOut) {
    std::u16string n = name;
    LPOLESTR names[] = {n.data()};
    DISPID id = 0;
    HRESULT hr = disp->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (idOut) *idOut = id;
    if (FAILED(hr)) return hr;
    std::vector<VARIANT> vars(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        VARIANT& v = vars[args.size() - 1 - i];  // IDispatch takes them last first
        VariantInit(&v);
        const Arg& a = args[i];
        if (a.kind == Arg::Text) {
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocStringLen(a.text.data(), static_cast<UINT>(a.text.size()));
        } else if (a.kind == Arg::Bool) {
            v.vt = VT_BOOL;
            v.boolVal = a.number ? VARIANT_TRUE : VARIANT_FALSE;
        } else {
            v.vt = VT_UI4;
            v.ulVal = a.number;
        }
    }
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS dp{vars.data(), kind == DISPATCH_PROPERTYPUT ? &put : nullptr, static_cast<UINT>(vars.size()),
                  kind == DISPATCH_PROPERTYPUT ? 1u : 0u};
    EXCEPINFO ex{};
    UINT argErr = 0;
    hr = disp->Invoke(id, IID_NULL, 0, kind, &dp, result, &ex, &argErr);
    if (hr == DISP_E_EXCEPTION) hr = ex.scode;
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrHelpFile);
    for (VARIANT& v : vars) VariantClear(&v);
    return hr;
}

void WriteZip(IZipArchive* zip, const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    Bstr p(W(path));
    ASSERT_EQ(S_OK, zip->NewArchive(p));
    for (const auto& [name, bytes] : entries) {
        Bstr n(W(name)), c(u"");
        Bstr data = BytesBstr(bytes);
        ASSERT_EQ(S_OK, zip->AddStream(n, data, 0x5A2E6B3Du, c)) << name;
    }
    ASSERT_EQ(S_OK, zip->CloseArchive());
}

// Sets the four bytes of data at `at` so that its CRC-32 becomes crc: the
// CRC is affine in those bits, so a GF(2) system of 32 columns solves it.
void ForceCrc(std::string& data, size_t at, uint32_t crc) {
    auto crcWith = [&](uint32_t x) {
        for (int i = 0; i < 4; ++i) data[at + i] = char(x >> (8 * i));
        return qv::crypto::Crc32(qv::crypto::View(data));
    };
    const uint32_t base = crcWith(0);
    uint32_t column[32];
    for (int b = 0; b < 32; ++b) column[b] = crcWith(1u << b) ^ base;
    // Rows: for each bit of the CRC, which input bits flip it, and the wanted value.
    uint64_t rows[32];
    for (int r = 0; r < 32; ++r) {
        uint64_t row = uint64_t(((crc ^ base) >> r) & 1) << 32;
        for (int b = 0; b < 32; ++b) row |= uint64_t((column[b] >> r) & 1) << b;
        rows[r] = row;
    }
    for (int b = 0, r = 0; b < 32; ++b) {
        int pivot = r;
        while (pivot < 32 && !((rows[pivot] >> b) & 1)) ++pivot;
        ASSERT_LT(pivot, 32) << "the CRC cannot be forced at this position";
        std::swap(rows[pivot], rows[r]);
        for (int o = 0; o < 32; ++o)
            if (o != r && ((rows[o] >> b) & 1)) rows[o] ^= rows[r];
        ++r;
    }
    uint32_t x = 0;
    for (int b = 0; b < 32; ++b) x |= uint32_t((rows[b] >> 32) & 1) << b;
    ASSERT_EQ(crc, crcWith(x));
}

std::pair<std::string, std::string> ForgedDocument(unsigned seed) {
    std::mt19937 rng(seed);
    auto randomText = [&](size_t n) {
        std::string t;
        for (size_t i = 0; i < n; ++i) t += char(rng());
        return t;
    };
    const std::string genuine = "<Devices>" + randomText(300) + "</Devices>";
    std::string forged = "<Devices>" + randomText(300) + "</Devices>";
    ForceCrc(forged, 100, qv::crypto::Crc32(qv::crypto::View(genuine)));
    return {genuine, forged};
}

}  // namespace archtest
