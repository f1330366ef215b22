/*
 * Gives the merge tests their COM object and the means to compare XML by content instead of
 * spelling. SetUp stores a new object in merge_, Merge calls it, and TearDown lets it go before
 * the base class tears COM down. Canonical does its work in this process with libxml2, while
 * CanonicalByXmllint runs the tool itself on files.
 */
#include "MergeFixture.h"
#include <cstdio>
#include <fstream>
#include <sys/wait.h>
#include "base/strconv.h"
#include <libxml/c14n.h>
#include <libxml/parser.h>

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
    HRESULT hr = m.CoCreateInstance(VIPROGID_merge, CLSCTX_INPROC_SERVER);
    EXPECT_EQ(S_OK, hr);
    return m;
}

MergeOutcome MergeTest::Merge(const char16_t* primary, const char16_t* secondary) {
    Bstr p(primary), s(secondary), r;
    MergeOutcome out;
    out.hr = merge_->MergeTickets(p.get(), s.get(), r.put());
    // Kept beside the text, where a null result could not be told from an empty one.
    out.resultNull = r.get() == nullptr;
    out.result = qv::ToUtf8(r.str());
    return out;
}

std::string Canonical(const std::string& xml) {
    // As xmllint --c14n reads and writes it: entities replaced, the DTD's
    // default attributes added, comments kept.
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "merge.xml", nullptr,
                                  XML_PARSE_NOENT | XML_PARSE_DTDATTR | XML_PARSE_DTDLOAD | XML_PARSE_NONET |
                                      XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // The input is part of the failure text, so two different documents that do not parse still
    // compare as different.
    if (!doc) return "xmllint refused: (does not parse)\n" + xml;
    xmlChar* out = nullptr;
    const int n = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 1, &out);
    std::string s = n >= 0 && out ? std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n))
                                  : "xmllint refused: (no canonical form)\n" + xml;
    xmlFree(out);
    xmlFreeDoc(doc);
    return s;
}

std::string CanonicalByXmllint(const std::vector<std::string>& paths, int* exitCode) {
    std::string cmd = "xmllint --c14n";
    for (const auto& p : paths) cmd += " '" + p + "'";
    return qv::test::RunCommand(cmd + " 2>&1", exitCode);
}

std::string LastErrorDescription() {
    qv::ComPtr<IErrorInfo> info;
    // GetErrorInfo returns S_FALSE when the thread has no error object.
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return std::string();
    Bstr d;
    info->GetDescription(d.put());
    return qv::ToUtf8(d.str());
}

}  // namespace mergetest
