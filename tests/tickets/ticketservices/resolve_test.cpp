// Where a run's sequence comes from, and identical runs served from the cache.
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "dispatch_fixture.h"
#include "fs/fs.h"

using namespace tt;
using namespace dt;

namespace {

const HRESULT kFailed = static_cast<HRESULT>(0xFFFFFFFF);

class Resolve : public DispatchTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DispatchTest::SetUp());
        ASSERT_EQ(S_OK, Register(d_.get(), u"h", u"QVTest.Handler", 0));
    }
    HRESULT Process(const std::u16string* sequence, const std::u16string& dataText, std::u16string* dataOut, ULONG options = 0,
                    const std::u16string& params = u"") {
        qv::ComPtr<IXMLDataUnion> seq;
        if (sequence) {
            seq = NewTicket();
            Bstr s(*sequence);
            seq->put_xml(s);
        }
        auto data = NewTicket();
        Bstr x(dataText), p(params), out;
        data->put_xml(x);
        HRESULT hr = d_->ProcessXML(seq.get(), data.get(), p, options, nullptr, out.put());
        if (dataOut) *dataOut = Xml(data.get());
        return hr;
    }
};

const std::u16string kSeq =
    u"<dispatcher:DirectiveSequence xmlns:dispatcher='urn:corvanne-vandu:xmldispatcher'>"
    u"<dispatcher:Directive handlerid='h'><dispatcher:DirectiveData action='append' text='A'/></dispatcher:Directive>"
    u"<dispatcher:Directive handlerid='h'><dispatcher:DirectiveData action='append' text='B'/></dispatcher:Directive>"
    u"</dispatcher:DirectiveSequence>";

TEST_F(Resolve, AnIdenticalSecondRunIsServedFromTheCache) {
    std::u16string first, second;
    ASSERT_EQ(S_OK, Process(&kSeq, u"<data></data>", &first));
    ASSERT_NE(std::u16string::npos, first.find(u">B<"));
    // Without the handler only a cached run can succeed.
    ASSERT_EQ(S_OK, Unregister(d_.get(), u"h"));
    EXPECT_EQ(kFailed, Process(&kSeq, u"<data></data>", nullptr, 1));  // cache not allowed
    ASSERT_EQ(S_OK, Process(&kSeq, u"<data></data>", &second));
    EXPECT_EQ(first, second);
    // Other data: another group id, nothing cached.
    EXPECT_EQ(kFailed, Process(&kSeq, u"<data> </data>", nullptr));
}

TEST_F(Resolve, TheGroupIdIsTheDigestOfTheSequenceAsItsDomGivesItAndOfTheData) {
    const std::u16string data = u"<data></data>";
    ASSERT_EQ(S_OK, Process(&kSeq, data, nullptr));
    // The sequence's text as a DOM gives it, then the data, hashed as one text.
    auto parsed = NewTicket();
    parsed->put_xml(Bstr(kSeq));
    ASSERT_EQ(S_OK, parsed->put_type(3));
    auto both = NewTicket();
    both->put_xml(Bstr(Xml(parsed.get()) + data));
    Bstr hash;
    both->get_hash(hash.put());
    std::u16string groupId;
    for (char16_t c : hash.str())
        if (c != u' ') groupId += c;
    auto cache = NewCache();
    Bstr info;
    EXPECT_EQ(S_OK, cache->GetCachedDocumentInfo(Bstr(groupId + u":DirectiveSequence"), info.put())) << U8(groupId);
    EXPECT_EQ(S_OK, cache->GetCachedDocumentInfo(Bstr(groupId + u":XMLData"), info.put()));

    // Written otherwise, the same sequence has the same group id, whether or
    // not it ran before; without the handler only a cached run succeeds.
    ASSERT_EQ(S_OK, Unregister(d_.get(), u"h"));
    std::u16string quoted = kSeq, out;
    for (char16_t& c : quoted)
        if (c == u'\'') c = u'"';
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(S_OK, Process(&quoted, data, &out)) << i;
        EXPECT_NE(std::u16string::npos, out.find(u">B<")) << i;
        EXPECT_EQ(S_OK, Process(&kSeq, data, &out)) << i;
    }
}

TEST_F(Resolve, AnUnreadableCachedSequenceIsRunAgain) {
    ASSERT_EQ(S_OK, Process(&kSeq, u"<data></data>", nullptr));
    auto cache = NewCache();
    Bstr list;
    ASSERT_EQ(S_OK, cache->get_cachedDocumentList(list.put()));
    std::string text = list.utf8();
    size_t at = text.find("id=\"DirectiveSequence\"");
    ASSERT_NE(std::string::npos, at) << text;
    size_t file = text.find("file=\"", at) + 6;
    ASSERT_TRUE(qv::test::WriteFile(text.substr(file, text.find('"', file) - file), "<broken"));
    // The snapshot does not parse: the run is made again, on the caller's sequence.
    auto seq = NewTicket();
    seq->put_xml(Bstr(kSeq));
    auto data = NewTicket();
    data->put_xml(Bstr(u"<data></data>"));
    Bstr params(u""), out;
    ASSERT_EQ(S_OK, d_->ProcessXML(seq.get(), data.get(), params, 0, nullptr, out.put()));
    EXPECT_EQ(2u, Count(out.utf8(), "result=\"0\"")) << out.utf8();
    EXPECT_NE(std::u16string::npos, Xml(data.get()).find(u"<step id='h'>A</step><step id='h'>B</step>")) << U8(Xml(data.get()));
    EXPECT_EQ(std::u16string::npos, Xml(seq.get()).find(u"broken"));
}

TEST_F(Resolve, TheDataNamesItsSequenceOnlyInsideTheProductFolders) {
    std::string inside = ProductFolder() + "seq.xml";
    std::ofstream(inside) << U8(kSeq);
    std::u16string data;
    ASSERT_EQ(S_OK, Process(nullptr, u"<?DURIZIvediruviz directivesequence=\"" + W(inside) + u"\"?><data></data>", &data));
    EXPECT_NE(std::u16string::npos, data.find(u">A</step><step id='h'>B<")) << U8(data);

    std::string outside = qv::fs::TempFolder() + "/qv-outside-seq.xml";
    std::ofstream(outside) << U8(kSeq);
    EXPECT_EQ(kFailed, Process(nullptr, u"<?DURIZIvediruviz directivesequence=\"" + W(outside) + u"\"?><data></data>", &data));
    EXPECT_EQ(std::u16string::npos, data.find(u"<step"));
    const std::u16string escape = W(ProductFolder()) + u"../../../../" + W(outside);
    EXPECT_EQ(kFailed, Process(nullptr, u"<?DURIZIvediruviz directivesequence=\"" + escape + u"\"?><data></data>", &data));
    std::remove(outside.c_str());
}

TEST_F(Resolve, TheDefaultHandlerRunsWithoutAnySequence) {
    std::u16string data;
    EXPECT_EQ(kFailed, Process(nullptr, u"<data></data>", &data));  // no "?" registered
    ASSERT_EQ(S_OK, Register(d_.get(), u"?", u"QVTest.Handler", 0));
    EXPECT_EQ(S_OK, Process(nullptr, u"<data></data>", &data, 1));
    EXPECT_NE(std::u16string::npos, data.find(u"<step id='?'>")) << U8(data);
}

}  // namespace

namespace {

std::u16string MacroSeq(const std::u16string& entities, const std::u16string& texts) {
    std::u16string s = u"<?xml version='1.0'?><!DOCTYPE dispatcher:DirectiveSequence [" + entities + u"]>"
                       u"<dispatcher:DirectiveSequence xmlns:dispatcher='urn:corvanne-vandu:xmldispatcher'>";
    size_t start = 0;
    while (start <= texts.size()) {
        size_t end = texts.find(u'|', start);
        std::u16string t = texts.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
        s += u"<dispatcher:Directive handlerid='h'><dispatcher:DirectiveData action='append' text='" + t +
             u"'/></dispatcher:Directive>";
        if (end == std::u16string::npos) break;
        start = end + 1;
    }
    return s + u"</dispatcher:DirectiveSequence>";
}

TEST_F(Resolve, EntityMacrosTakeTheirValuesFromTheParameters) {
    std::u16string seq = MacroSeq(u"<!ENTITY COLOR 'none'><!ENTITY SIZE 'none'><!ENTITY SIZ 'kept'><!ENTITY IZE 'none'>"
                                  u"<!ENTITY ROOTDIR 'x'><!ENTITY LATE 'none'>",
                                  u"c=&COLOR;|s=&SIZE;|z=&SIZ;|i=&IZE;|r=&ROOTDIR;|l=&LATE;");
    std::u16string data;
    ASSERT_EQ(S_OK, Process(&seq, u"<data></data>", &data, 1, u"COLOR=red,SIZE=a4,<|>,LATE=2nd"));
    for (const std::u16string& want : {std::u16string(u">c=red<"), std::u16string(u">s=a4<"), std::u16string(u">z=kept<"),
                                       std::u16string(u">i=a4<"), std::u16string(u">l=2nd<")})
        EXPECT_NE(std::u16string::npos, data.find(want)) << U8(want) << " in " << U8(data);
    // ROOTDIR: the product folder as the system writes it, without its final separator.
    EXPECT_NE(std::u16string::npos, data.find(u"Tessaly</step>")) << U8(data);
    EXPECT_EQ(std::u16string::npos, data.find(u">r=x<")) << U8(data);
}

TEST_F(Resolve, MacroValuesCannotAddDeclarations) {
    std::u16string seq = MacroSeq(u"<!ENTITY V 'none'>", u"v=&V;");
    std::u16string data;
    const std::u16string evil = u"x\"><!ENTITY e SYSTEM \"file:///etc/hostname\"><!ENTITY y \"&amp;<b/>%";
    EXPECT_EQ(S_OK, Process(&seq, u"<data></data>", &data, 1, u"V=" + evil));
    // The handler received the value as it was given: plain text, nothing declared or expanded.
    EXPECT_NE(std::u16string::npos, data.find(u">v=" + evil + u"</step>")) << U8(data);
}

TEST_F(Resolve, ATouchedDependentFileChangesTheGroupId) {
    std::string dep = ProductFolder() + "dep.txt";
    std::ofstream(dep) << "one";
    std::u16string seq = u"<dispatcher:DirectiveSequence xmlns:dispatcher='urn:corvanne-vandu:xmldispatcher'>"
                         u"<dispatcher:DependentFiles><dispatcher:DependentFile file='" + W(dep) + u"'/>"
                         u"<dispatcher:DependentFile file=''/></dispatcher:DependentFiles>"
                         u"<dispatcher:Directive handlerid='h'><dispatcher:DirectiveData action='append' text='A'/></dispatcher:Directive>"
                         u"</dispatcher:DirectiveSequence>";
    ASSERT_EQ(S_OK, Process(&seq, u"<data></data>", nullptr));
    ASSERT_EQ(S_OK, Unregister(d_.get(), u"h"));
    EXPECT_EQ(S_OK, Process(&seq, u"<data></data>", nullptr));  // same stamps: cached
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, dep.c_str(), times, 0));
    EXPECT_EQ(kFailed, Process(&seq, u"<data></data>", nullptr));  // new stamp: not cached, handler gone
}

}  // namespace
