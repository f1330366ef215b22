// Directive sequences run through a real handler module: results in every
// directive, the first failure ending the run, filters, cached results,
// the dispatcher's own Import and Copy, and the single-handler call.
#include <filesystem>
#include <fstream>

#include "dispatch_fixture.h"
#include "fs/fs.h"

using namespace tt;
using namespace dt;
namespace sfs = std::filesystem;

namespace {

const HRESULT kFailed = static_cast<HRESULT>(0xFFFFFFFF);

class Run : public DispatchTest {
protected:
    // Runs the sequence text over the data text; the data after the run in *dataOut.
    HRESULT Process(const std::u16string& sequence, std::u16string* result, std::u16string* dataOut,
                    const std::u16string& dataText = u"<data></data>") {
        auto seq = NewTicket();
        auto data = NewTicket();
        Bstr s(sequence), x(dataText), params(u""), out;
        seq->put_xml(s);
        data->put_xml(x);
        HRESULT hr = d_->ProcessXML(seq.get(), data.get(), params, 0, nullptr, out.put());
        if (result) *result = out.str();
        if (dataOut) *dataOut = Xml(data.get());
        return hr;
    }
};

std::u16string Seq(const std::u16string& directives, const std::u16string& id = u"") {
    return u"<dispatcher:DirectiveSequence xmlns:dispatcher='urn:corvanne-vandu:xmldispatcher'" +
           (id.empty() ? std::u16string() : u" id='" + id + u"'") + u">" + directives + u"</dispatcher:DirectiveSequence>";
}
std::u16string Dir(const std::u16string& handler, const std::u16string& action, const std::u16string& text,
                   const std::u16string& extra = u"") {
    return u"<dispatcher:Directive handlerid='" + handler + u"'" + extra + u"><dispatcher:DirectiveData action='" + action +
           u"' text='" + text + u"'/></dispatcher:Directive>";
}

TEST_F(Run, EveryDirectiveGetsItsResultAndTheFirstFailureEndsTheRun) {
    ASSERT_EQ(S_OK, Register(d_.get(), u"h", u"QVTest.Handler", 0));
    std::u16string result, data;
    ASSERT_EQ(S_OK, Process(Seq(Dir(u"h", u"append", u"A") + u"<!-- note --><dispatcher:Other/>" + Dir(u"h", u"append", u"B")),
                            &result, &data));
    EXPECT_NE(std::u16string::npos, data.find(u"<step id='h'>A</step><step id='h'>B</step>")) << U8(data);
    EXPECT_EQ(2u, Count(U8(result), "result=\"0\"")) << U8(result);

    HRESULT hr = Process(Seq(Dir(u"h", u"append", u"A") + Dir(u"h", u"fail", u"") + Dir(u"h", u"append", u"C")), &result, &data);
    EXPECT_EQ(static_cast<HRESULT>(0x80004005), hr);
    EXPECT_NE(std::u16string::npos, result.find(u"result=\"-2147467259\"")) << U8(result);
    EXPECT_EQ(std::u16string::npos, data.find(u">C<")) << U8(data);
    EXPECT_EQ(2u, Count(U8(result), "result="));  // the third never ran

    // The returned sequence run again skips what has a result, except "always".
    std::u16string again = Seq(Dir(u"h", u"append", u"X", u" result='0'") + Dir(u"h", u"append", u"Y", u" result='0' apply='always'"));
    ASSERT_EQ(S_OK, Process(again, &result, &data));
    EXPECT_EQ(std::u16string::npos, data.find(u">X<"));
    EXPECT_NE(std::u16string::npos, data.find(u">Y<"));
}

TEST_F(Run, UnknownHandlersAndProgIdsOutsideTheInstallation) {
    std::u16string result, data;
    // Not registered, but a ProgID of a module in the installation folder.
    ASSERT_EQ(S_OK, Process(Seq(Dir(u"QVTest.Handler", u"append", u"P")), &result, &data));
    EXPECT_NE(std::u16string::npos, data.find(u">P<"));
    EXPECT_EQ(kFailed, Process(Seq(Dir(u"no.such.handler", u"append", u"Q")), &result, &data));
    EXPECT_NE(std::u16string::npos, result.find(u"result=\"-1\""));

    // The same class served from a copy elsewhere is not created by id alone...
    std::string planted = qv::fs::TempFolder() + "/planted-handler.so";
    sfs::copy_file(qv::test::ModulePath("qvtestDispatchHandler"), planted, sfs::copy_options::overwrite_existing);
    ASSERT_TRUE(qv::test::RegisterModule(planted));
    EXPECT_EQ(kFailed, Process(Seq(Dir(u"QVTest.Handler", u"append", u"P2")), &result, &data));
    EXPECT_EQ(std::u16string::npos, data.find(u">P2<"));
    // ...but a handler the user registered by ProgID is.
    ASSERT_EQ(S_OK, Register(d_.get(), u"mine", u"QVTest.Handler", 0));
    EXPECT_EQ(S_OK, Process(Seq(Dir(u"mine", u"append", u"P3")), &result, &data));
    EXPECT_NE(std::u16string::npos, data.find(u">P3<"));
    sfs::remove(planted);
}

TEST_F(Run, FiltersRunBeforeAndAfterTheirHandler) {
    ASSERT_EQ(S_OK, Register(d_.get(), u"h", u"QVTest.Handler", 0));
    ASSERT_EQ(S_OK, Register(d_.get(), u"h:fa", u"QVTest.FilterA", -1));
    ASSERT_EQ(S_OK, Register(d_.get(), u"h:fb", u"QVTest.FilterB", 1));
    std::u16string result, data;
    ASSERT_EQ(S_OK, Process(Seq(Dir(u"h", u"append", u"A")), &result, &data));
    EXPECT_NE(std::u16string::npos, data.find(u"<filterA/><step id='h'>A</step><filterB/>")) << U8(data);
    EXPECT_NE(std::u16string::npos, result.find(u"result=\"0\""));

    // Sequence filters: data filters around the first directive only, result filters around the last.
    ASSERT_EQ(S_OK, Register(d_.get(), u"plain", u"QVTest.Handler", 0));
    ASSERT_EQ(S_OK, Register(d_.get(), u":sa:s1", u"QVTest.FilterA", -1));
    ASSERT_EQ(S_OK, Register(d_.get(), u":sb:s1", u"QVTest.FilterB", 2));
    ASSERT_EQ(S_OK, Process(Seq(Dir(u"plain", u"append", u"1") + Dir(u"plain", u"append", u"2") + Dir(u"plain", u"append", u"3"), u"s1"),
                            &result, &data));
    EXPECT_NE(std::u16string::npos,
              data.find(u"<filterA/><step id='plain'>1</step><step id='plain'>2</step><step id='plain'>3</step><filterB/>"))
        << U8(data);
    // Another sequence id: none of them.
    ASSERT_EQ(S_OK, Process(Seq(Dir(u"plain", u"append", u"1"), u"s2"), &result, &data));
    EXPECT_EQ(std::u16string::npos, data.find(u"filter")) << U8(data);
}

TEST_F(Run, HandlerResultsAndDirectiveResultsGoThroughTheCache) {
    ASSERT_EQ(S_OK, Register(d_.get(), u"h", u"QVTest.Handler", 0));
    std::u16string result, data;
    ASSERT_EQ(S_OK, Process(Seq(Dir(u"h", u"cache", u"R") + Dir(u"h", u"append", u"after", u" cacheid=''")), &result, &data));
    EXPECT_NE(std::u16string::npos, data.find(u"<replaced>R<step id='h'>after</step></replaced>")) << U8(data);
    auto cache = NewCache();
    Bstr list;
    ASSERT_TRUE(SUCCEEDED(cache->get_cachedDocumentList(list.put())));
    EXPECT_EQ(std::u16string::npos, list.str().find(u"handler-result")) << list.utf8();  // taken out of the cache
    // The empty cacheid received the stored document's new id.
    size_t at = result.find(u"cacheid=\"");
    ASSERT_NE(std::u16string::npos, at) << U8(result);
    std::u16string id = result.substr(at + 9, result.find(u'"', at + 9) - at - 9);
    ASSERT_FALSE(id.empty());
    Bstr bid(id), stored;
    ASSERT_EQ(S_OK, cache->GetCachedDocumentXML(bid, 0, stored.put()));
    EXPECT_NE(std::u16string::npos, stored.str().find(u">after<"));
}

TEST_F(Run, ResultIdsOfTwoGroupsAndPathsWithColons) {
    ASSERT_EQ(S_OK, Register(d_.get(), u"h", u"QVTest.Handler", 0));
    // The same relative cache id in runs of two groups names two documents.
    std::u16string result, data;
    for (const char16_t* n : {u"1", u"2"})
        ASSERT_EQ(S_OK, Process(Seq(Dir(u"h", u"append", n, u" cacheid=':x'")), &result, &data, u"<data n='" + std::u16string(n) + u"'></data>"));
    auto cache = NewCache();
    Bstr list;
    ASSERT_TRUE(SUCCEEDED(cache->get_cachedDocumentList(list.put())));
    std::string text = list.utf8();
    std::vector<std::string> stored;
    for (size_t at = text.find("<XMLCacheGroup id=\""); at != std::string::npos; at = text.find("<XMLCacheGroup id=\"", at + 1)) {
        size_t start = at + 19;
        std::string group = text.substr(start, text.find('"', start) - start);
        Bstr id(W(group + ":x")), doc;
        if (SUCCEEDED(cache->GetCachedDocumentXML(id, 0, doc.put()))) stored.push_back(doc.utf8());
    }
    ASSERT_EQ(2u, stored.size()) << text;
    if (stored[0].find(">1<") == std::string::npos) std::swap(stored[0], stored[1]);
    EXPECT_TRUE(stored[0].find(">1<") != std::string::npos && stored[0].find(">2<") == std::string::npos) << stored[0];
    EXPECT_TRUE(stored[1].find(">2<") != std::string::npos && stored[1].find(">1<") == std::string::npos) << stored[1];

    // A result id and a target id that are paths with a colon name that file.
    sfs::create_directories(ProductFolder() + "r:s");
    std::u16string out = W(ProductFolder() + "r:s/out.xml");
    ASSERT_EQ(S_OK, Process(Seq(Dir(u"h", u"append", u"kept", u" cacheid='" + out + u"'") +
                                Dir(u"h", u"append", u"more", u" targetid='" + out + u"'")),
                            &result, &data));
    EXPECT_NE(std::string::npos, ReadFile(U8(out)).find(">kept<"));
    EXPECT_NE(std::u16string::npos, data.find(u">kept</step><step id='h'>more<")) << U8(data);
    ASSERT_TRUE(SUCCEEDED(cache->get_cachedDocumentList(list.put())));
    EXPECT_EQ(std::string::npos, list.utf8().find("XMLCacheGroup id=\"" + ProductFolder())) << list.utf8();
}

TEST_F(Run, DispatcherDirectivesImportAndCopy) {
    ASSERT_EQ(S_OK, Register(d_.get(), u"h", u"QVTest.Handler", 0));
    std::string nested = ProductFolder() + "nested.xml";
    std::ofstream(nested) << U8(Seq(Dir(u"h", u"append", u"inner")));
    std::u16string imp = u"<dispatcher:Directive handlerid='RADIZ.XMLDispatcher'><dispatcher:DirectiveData>"
                         u"<dispatcher:Import directivesequence='" + W(nested) + u"'/></dispatcher:DirectiveData></dispatcher:Directive>";
    std::u16string copy = u"<dispatcher:Directive handlerid='RADIZ.XMLDispatcher'><dispatcher:DirectiveData>"
                          u"<dispatcher:Copy cacheid='.' targetid='seq-copy'/></dispatcher:DirectiveData></dispatcher:Directive>";
    std::u16string result, data;
    ASSERT_EQ(S_OK, Process(Seq(Dir(u"h", u"append", u"outer") + imp + copy), &result, &data));
    EXPECT_NE(std::u16string::npos, data.find(u">outer</step><step id='h'>inner</step>")) << U8(data);
    auto cache = NewCache();
    Bstr id(u"seq-copy"), stored;
    ASSERT_EQ(S_OK, cache->GetCachedDocumentXML(id, 0, stored.put()));
    EXPECT_NE(std::u16string::npos, stored.str().find(u"dispatcher:Copy"));

    // A sequence that imports itself ends with an error, not a stack overflow.
    std::string self = ProductFolder() + "self.xml";
    std::u16string selfImp = u"<dispatcher:Directive handlerid='RADIZ.XMLDispatcher'><dispatcher:DirectiveData>"
                             u"<dispatcher:Import directivesequence='" + W(self) + u"' cache='false'/></dispatcher:DirectiveData></dispatcher:Directive>";
    std::ofstream(self) << U8(Seq(selfImp));
    EXPECT_TRUE(FAILED(Process(Seq(selfImp), &result, &data)));

    // Copy without a target, and a dispatcher directive with neither element.
    std::u16string bad = u"<dispatcher:Directive handlerid='RADIZ.XMLDispatcher'><dispatcher:DirectiveData>"
                         u"<dispatcher:Copy cacheid='.'/></dispatcher:DirectiveData></dispatcher:Directive>";
    EXPECT_EQ(E_INVALIDARG, Process(Seq(bad), &result, &data));
}

TEST_F(Run, BadInputGetsClearErrors) {
    std::u16string result, data;
    EXPECT_EQ(kFailed, Process(u"<not-a-sequence/>", &result, &data));
    EXPECT_EQ(u"", result);
    auto seq = NewTicket();
    Bstr out, params(u"");
    EXPECT_EQ(kFailed, d_->ProcessXML(seq.get(), nullptr, params, 0, nullptr, out.put()));
    // A root with text only: valid, nothing to run.
    EXPECT_EQ(S_OK, Process(Seq(u"text"), &result, &data));
}

TEST_F(Run, QualifyConditionsOnSequenceAndData) {
    ASSERT_EQ(S_OK, Register(d_.get(), u"h", u"QVTest.Handler", 0));
    std::u16string ns = u"<dispatcher:Namespaces><dispatcher:Namespace prefix='p' uri='urn:p'/></dispatcher:Namespaces>";
    std::u16string seq = Seq(ns + Dir(u"h", u"append", u"own", u" qualify='./dispatcher:DirectiveData'") +
                             Dir(u"h", u"append", u"data", u" qualify='/x:data/x:item'") +
                             Dir(u"h", u"append", u"nsok", u" qualify='//p:thing'") +
                             Dir(u"h", u"append", u"missing", u" qualify='//p:none'") +
                             Dir(u"h", u"append", u"undeclared", u" qualify='//q:thing'") +
                             Dir(u"h", u"append", u"last", u""));
    std::u16string result, data;
    ASSERT_EQ(S_OK, Process(seq, &result, &data, u"<data xmlns:p='urn:p'><p:thing/></data>"));
    for (const char16_t* ran : {u">own<", u">nsok<", u">last<"}) EXPECT_NE(std::u16string::npos, data.find(ran)) << U8(data);
    for (const char16_t* skipped : {u">data<", u">missing<", u">undeclared<"}) EXPECT_EQ(std::u16string::npos, data.find(skipped)) << U8(data);
    // Disqualified directives leave the returned sequence.
    EXPECT_EQ(std::u16string::npos, result.find(u"text=\"missing\"")) << U8(result);
    EXPECT_EQ(3u, Count(U8(result), "result=\"0\""));
    // A declaration cannot smuggle in another one.
    std::u16string evil = Seq(u"<dispatcher:Namespaces><dispatcher:Namespace prefix='p' uri=\"urn:x' xmlns:q='urn:p\"/>"
                              u"</dispatcher:Namespaces>" + Dir(u"h", u"append", u"evil", u" qualify='//q:thing'"));
    ASSERT_EQ(S_OK, Process(evil, &result, &data, u"<data xmlns:p='urn:p'><p:thing/></data>"));
    EXPECT_EQ(std::u16string::npos, data.find(u">evil<"));
}

TEST_F(Run, SingleHandlerCall) {
    ASSERT_EQ(S_OK, Register(d_.get(), u"h", u"QVTest.Handler", 0));
    auto data = NewTicket();
    Bstr x(u"<data></data>");
    data->put_xml(x);
    Bstr id(u"h"), ctx(u"<dispatcher:Note/>"), out;
    ASSERT_EQ(S_OK, d_->ApplyHandler(id, data.get(), ctx, out.put()));
    EXPECT_NE(std::u16string::npos, out.str().find(u"result=\"0\"")) << out.utf8();
    EXPECT_NE(std::u16string::npos, Xml(data.get()).find(u"<step id='h'>"));
    Bstr broken(u"<unclosed>"), out2;
    EXPECT_EQ(kFailed, d_->ApplyHandler(id, data.get(), broken, out2.put()));
    EXPECT_TRUE(out2.null());
    // A quote in the id cannot add attributes to the generated directive.
    Bstr odd(u"h' apply='always"), out3;
    EXPECT_EQ(kFailed, d_->ApplyHandler(odd, data.get(), ctx, out3.put()));
}

}  // namespace
