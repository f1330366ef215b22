#include "MergeFixture.h"
#include <cstdio>
#include <fstream>
#include <sys/wait.h>
#include "base/strconv.h"

namespace mergetest {

void MergeTest::SetUp() {
    ComTest::SetUp();
    merge_ = NewMerge();
    ASSERT_TRUE(merge_);
}

void MergeTest::TearDown() {
    merge_ = nullptr;
    ComTest::TearDown();
}

qv::ComPtr<IXMLMerge> MergeTest::NewMerge() {
    qv::ComPtr<IXMLMerge> m;
    HRESULT hr = m.CoCreateInstance(u"RADIZ.xmlmerge", CLSCTX_INPROC_SERVER);
    EXPECT_EQ(S_OK, hr);
    return m;
}

MergeOutcome MergeTest::Merge(const char16_t* primary, const char16_t* secondary) {
    Bstr p(primary), s(secondary), r;
    MergeOutcome out;
    out.hr = merge_->MergeTickets(p.get(), s.get(), r.put());
    out.resultNull = r.get() == nullptr;
    out.result = qv::ToUtf8(r.str());
    return out;
}

std::string Canonical(const std::string& xml) {
    char path[] = "/tmp/qvmergeXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "<!-- mkstemp failed -->";
    FILE* f = fdopen(fd, "w");
    fwrite(xml.data(), 1, xml.size(), f);
    fclose(f);
    std::string cmd = std::string("xmllint --c14n '") + path + "' 2>&1";
    int code = -1;
    std::string out = qv::test::RunCommand(cmd, &code);
    if (code != 0) out = "xmllint refused: " + out + "\n" + xml;
    unlink(path);
    return out;
}

std::string LastErrorDescription() {
    qv::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return std::string();
    Bstr d;
    info->GetDescription(d.put());
    return qv::ToUtf8(d.str());
}

}  // namespace mergetest
