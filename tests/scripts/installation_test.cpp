// What scripts/register-modules leaves in a fresh root is what the product
// needs without any test's help: the launcher's value, the component host
// as the shared surrogate, and the dispatcher handlers that the content
// package's directive sequences name.
#include <filesystem>
#include <string>

#include "base/strconv.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "comtest.h"
#include "installation.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "TicketInterfaces.h"

namespace {

class Installation : public qv::test::ComTest {};

std::u16string StringValue(HKEY root, const char16_t* key, const char16_t* name) {
    char16_t data[1024] = {};
    DWORD size = sizeof data;
    if (RegGetValueW(root, key, name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) return {};
    return data;
}

TEST_F(Installation, RegistersTheLauncherTheHostAndTheContentsHandlers) {
    ASSERT_TRUE(qv::test::Install(root() + "/install.out"));
    // Again over the same root, as a second setup does, from the build's
    // folder with relative names.
    int code = -1;
    const std::string again = qv::test::RunCommand("cd '" + qv::test::SourceDir() + "' && QV_ROOT='" + root() +
                                                       "' bash scripts/register-modules '" +
                                                       std::filesystem::relative(qv::test::BuildDir(), qv::test::SourceDir()).string() +
                                                       "' 2>&1",
                                                   &code);
    ASSERT_EQ(0, code) << again;
    EXPECT_EQ(qv::ToUtf16(qv::test::BinDir() + "/QVPU"), StringValue(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly", u"RunPU"));

    // The first dispatcher enters the dropped registrations and deletes them.
    qv::ComPtr<IXMLDispatcher> dispatcher;
    ASSERT_EQ(S_OK, qv::CreateByProgId(u"RADIZ.XMLDispatcher", dispatcher));
    BSTR info = nullptr;
    ASSERT_EQ(S_OK, dispatcher->GetHandlerInfo(qv::Bstr(u"ziv").get(), &info));
    const std::string text = info ? qv::ToUtf8(std::u16string_view(info, SysStringLen(info))) : "";
    SysFreeString(info);
    EXPECT_NE(std::string::npos, text.find("ZEZOD.ZIVHandler")) << text;
    EXPECT_NE(std::string::npos, text.find("stream")) << text;
}

}  // namespace
