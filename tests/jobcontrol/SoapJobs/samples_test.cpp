// The wire samples read the way the stubs read them, into objects with
// exactly the samples' fields; written again, they read back to the same
// bytes and are namespace-well-formed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "envH.h"
#include "jobcontrol_wire.h"
#include "qvjcH.h"

namespace qvjc::test {
namespace {

// Reads a sample's body element of the type id under tag; fails the test on
// an error.
template <class T>
T* ReadSample(Context& c, const std::string& file, const char* tag, int type) {
    int error = 0;
    void* p = ReadEnvelope(c.get(), Sample(file), tag, type, &error);
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
    // cannot stand in a function that returns one. After a failure the test therefore goes on, and
    // each caller checks the pointer for null before using it.
    EXPECT_EQ(SOAP_OK, error) << file;
    // Nothing checks that the type id belongs to T: ReadEnvelope hands back a void pointer, so
    // each caller has to name the class and its SOAP_TYPE constant as a matching pair.
    return static_cast<T*>(p);
}

// The object written again, read back and written once more gives the same
// bytes, which both XML readers take.
void ExpectStableRewrite(struct soap* s, const void* object, const char* tag, int type) {
    // The first rewrite, not the sample itself, is the yardstick. A sample may differ from it in
    // layout or prefixes and still pass, as long as writing and reading settle on one form.
    const std::string first = WriteEnvelope(s, object, type, tag);
    Context r;
    int error = 0;
    void* back = ReadEnvelope(r.get(), first, tag, type, &error);
    // Stops only this helper, not the calling test. The tests call it as their last step, so no
    // later check relies on its outcome.
    ASSERT_EQ(SOAP_OK, error) << first;
    EXPECT_EQ(first, WriteEnvelope(r.get(), back, type, tag));
    const std::vector<std::string> errors = NamespaceErrors(first);
    // The message operands are evaluated only when the check fails, so front() is never called on
    // an empty list. The same holds for the check below.
    EXPECT_TRUE(errors.empty()) << errors.front() << "\n" << first;
    const std::vector<std::string> lint = XmllintErrors({first});
    EXPECT_TRUE(lint.empty()) << lint.front() << "\n" << first;
}

TEST(JobControlSamples, StartSessionRequest) {
    Context c;
    auto* m = ReadSample<_bsi__StartSession>(c, "start-session-request.xml", "bsi:StartSession",
                                             SOAP_TYPE_qvjc__bsi__StartSession);
    ASSERT_NE(nullptr, m);
    // The SOAP header is kept in the context, not in the message object, and a header element the
    // sample lacks shows as a null member.
    ASSERT_NE(nullptr, c.get()->header);
    EXPECT_EQ(nullptr, c.get()->header->bsi__SessionID);
    ASSERT_NE(nullptr, c.get()->header->dd__TimeStamp);
    EXPECT_EQ(1773480413, *c.get()->header->dd__TimeStamp);  // 2026-03-14T09:26:53Z
    ASSERT_NE(nullptr, m->bsi__RequestTicket);
    const bsi__RequestTicket_USCOREt& t = *m->bsi__RequestTicket;
    ASSERT_NE(nullptr, t.bsi__Credentials);
    // The credentials are held through a base class pointer. soap_type() tells the class actually
    // created, and the ASSERT ends the test on any other before the static_cast below, which makes
    // no check of its own.
    ASSERT_EQ(SOAP_TYPE_qvjc_bsi__UserNamePassword_USCOREt, t.bsi__Credentials->soap_type());
    const auto* login = static_cast<const bsi__UserNamePassword_USCOREt*>(t.bsi__Credentials);
    EXPECT_EQ("operator", login->bsi__UserNameToken);
    ASSERT_NE(nullptr, login->bsi__Password);
    // The password holds two characters that XML text has to escape, < and &, so it shows that
    // escapes are turned back into characters on reading; the rewrite at the end then has to
    // escape them again.
    EXPECT_EQ("pa<ss&word", *login->bsi__Password);
    EXPECT_EQ((std::vector<std::string>{"en-US", "de"}), t.bsi__RequestedLanguage);
    EXPECT_EQ((std::vector<std::string>{"Administrator"}), t.bsi__RequestedRole);
    ExpectStableRewrite(c.get(), m, "bsi:StartSession", SOAP_TYPE_qvjc__bsi__StartSession);
}

TEST(JobControlSamples, StartSessionResponse) {
    Context c;
    auto* m = ReadSample<_bsi__StartSessionResponse>(c, "start-session-response.xml", "bsi:StartSessionResponse",
                                                     SOAP_TYPE_qvjc__bsi__StartSessionResponse);
    ASSERT_NE(nullptr, m);
    ASSERT_NE(nullptr, m->bsi__StartSessionResult);
    const bsi__SessionTicket_USCOREt& t = *m->bsi__StartSessionResult;
    ASSERT_NE(nullptr, t.bsi__SessionID);
    EXPECT_EQ("6f1c2a9e-0b7d-4c55-9a0e-3d2f8b41c7aa", t.bsi__SessionID->__item);
    EXPECT_EQ("en-US", t.bsi__SessionLanguage);
    EXPECT_EQ((std::vector<std::string>{"Administrator", "Guest"}), t.bsi__GrantedRole);
    ASSERT_NE(nullptr, t.bsi__Name);
    EXPECT_EQ("front-desk", *t.bsi__Name);
    EXPECT_EQ(nullptr, t.bsi__ServiceCredentials);
    ExpectStableRewrite(c.get(), m, "bsi:StartSessionResponse", SOAP_TYPE_qvjc__bsi__StartSessionResponse);
}

TEST(JobControlSamples, GetDataRequestWithPrefixMaps) {
    Context c;
    auto* m = ReadSample<_ixagd__GetData>(c, "getdata-request-prefixmap.xml", "ixagd:GetData",
                                          SOAP_TYPE_qvjc__ixagd__GetData);
    ASSERT_NE(nullptr, m);
    ASSERT_NE(nullptr, c.get()->header);
    ASSERT_NE(nullptr, c.get()->header->bsi__SessionID);
    EXPECT_STREQ("6f1c2a9e-0b7d-4c55-9a0e-3d2f8b41c7aa", c.get()->header->bsi__SessionID);
    ASSERT_NE(nullptr, c.get()->header->dd__TimeStamp);
    EXPECT_EQ(1773480421, *c.get()->header->dd__TimeStamp);  // 2026-03-14T09:27:01Z
    ASSERT_NE(nullptr, m->Prefixes);
    ASSERT_EQ(2u, m->Prefixes->PrefixMap.size());
    const std::string host = "http://" QVJC_SCHEMA_HOST;
    EXPECT_EQ("dd", m->Prefixes->PrefixMap[0]->Prefix);
    EXPECT_EQ(host + "/schemas/imaging/con/dictionaries/1.0/", m->Prefixes->PrefixMap[0]->URL);
    EXPECT_EQ("pwg", m->Prefixes->PrefixMap[1]->Prefix);
    EXPECT_EQ(host + "/schemas/imaging/con/pwg/sm/1.0/", m->Prefixes->PrefixMap[1]->URL);
    // The path stays plain text. Its dd prefix gets its meaning from the first map entry, which is
    // why the request carries both.
    EXPECT_EQ("/dd:DeviceInformation/dd:SerialNumber", m->Path);
    ExpectStableRewrite(c.get(), m, "ixagd:GetData", SOAP_TYPE_qvjc__ixagd__GetData);
}

TEST(JobControlSamples, GetDataResponseHoldsTheDocumentAsText) {
    Context c;
    auto* m = ReadSample<_ixagd__GetDataResponse>(c, "getdata-response.xml", "ixagd:GetDataResponse",
                                                  SOAP_TYPE_qvjc__ixagd__GetDataResponse);
    ASSERT_NE(nullptr, m);
    // The result is one string, not a parsed tree, so tag, namespace declaration and value are
    // compared character by character.
    EXPECT_EQ("<dd:SerialNumber xmlns:dd=\"http://" QVJC_SCHEMA_HOST
              "/schemas/imaging/con/dictionaries/1.0/\">CN12345678</dd:SerialNumber>",
              m->GetDataResult);
    ExpectStableRewrite(c.get(), m, "ixagd:GetDataResponse", SOAP_TYPE_qvjc__ixagd__GetDataResponse);
}

TEST(JobControlSamples, DeliveredEventOfADerivedPropertiesClass) {
    Context c;
    auto* m = ReadSample<_bsi__Deliver>(c, "deliver-event-derived.xml", "bsi:Deliver", SOAP_TYPE_qvjc__bsi__Deliver);
    ASSERT_NE(nullptr, m);
    ASSERT_NE(nullptr, m->bsi__Event);
    ASSERT_NE(nullptr, m->bsi__Event->bsi__Properties);
    // The event's properties are also held through a base pointer; the fields below may be read
    // only once the class is known to be the derived one.
    ASSERT_EQ(SOAP_TYPE_qvjc_bsi__StateChangeProperties_USCOREt, m->bsi__Event->bsi__Properties->soap_type());
    const auto& p = *static_cast<const bsi__StateChangeProperties_USCOREt*>(m->bsi__Event->bsi__Properties);
    EXPECT_EQ("ServiceStateChange", p.bsi__Name);
    EXPECT_EQ("urn:qv-imaging:service:base", p.bsi__ServiceURN);
    EXPECT_EQ("cookie-17", p.bsi__ClientCookie);
    EXPECT_EQ("3c9e7d10-5a44-4e0b-8f21-77a6d90b1e42", p.bsi__SubscriptionID);
    EXPECT_EQ(bsi__SeverityDescriptor_USCOREt__Info, p.bsi__Severity);
    EXPECT_EQ(1, static_cast<int>(p.bsi__Severity));
    EXPECT_EQ("Service started", p.bsi__Description);
    EXPECT_EQ("en-US", p.bsi__Language);
    EXPECT_EQ(42u, p.bsi__Sequence);
    EXPECT_EQ("http://192.0.2.10/BaseService", p.bsi__ServiceURI);
    ASSERT_NE(nullptr, p.bsi__TimeStamp);
    EXPECT_EQ(1773480600, *p.bsi__TimeStamp);  // 2026-03-14T09:30:00Z
    EXPECT_EQ(1, static_cast<int>(p.bsi__NewState));
    EXPECT_EQ(0, static_cast<int>(p.bsi__OldState));
    ASSERT_NE(nullptr, m->bsi__Event->bsi__Payload);
    ASSERT_NE(nullptr, m->bsi__Event->bsi__Payload->__any);
    // The payload is kept as a string of XML, and STREQ compares its characters; EXPECT_EQ would
    // compare two addresses.
    EXPECT_STREQ("<Extra>1</Extra>", m->bsi__Event->bsi__Payload->__any);
    ExpectStableRewrite(c.get(), m, "bsi:Deliver", SOAP_TYPE_qvjc__bsi__Deliver);
}

TEST(JobControlSamples, MultiReferenceAnswerResolvesItsReferences) {
    Context c;
    auto* m = ReadSample<_bsi__GetSessionListResponse>(c, "multiref-session-list.xml", "bsi:GetSessionListResponse",
                                                       SOAP_TYPE_qvjc__bsi__GetSessionListResponse);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(SOAP_OK, c.get()->error);
    ASSERT_NE(nullptr, m->bsi__GetSessionListResult);
    const std::vector<bsi__SessionTicket_USCOREt*>& list = m->bsi__GetSessionListResult->bsi__SessionTicket;
    ASSERT_EQ(2u, list.size());
    // The list holds pointers, and an entry that refers to an element elsewhere in the message can
    // be filled only once that element has been read. Both are checked for null before use.
    ASSERT_NE(nullptr, list[0]);
    ASSERT_NE(nullptr, list[1]);
    ASSERT_NE(nullptr, list[0]->bsi__SessionID);
    EXPECT_EQ("11111111-1111-4111-8111-111111111111", list[0]->bsi__SessionID->__item);
    EXPECT_EQ("en-US", list[0]->bsi__SessionLanguage);
    ASSERT_NE(nullptr, list[0]->bsi__Name);
    EXPECT_EQ("first", *list[0]->bsi__Name);
    // The first ticket has a name and no roles, the second a role and no name, so tickets swapped
    // or merged while resolving would show.
    EXPECT_TRUE(list[0]->bsi__GrantedRole.empty());
    ASSERT_NE(nullptr, list[1]->bsi__SessionID);
    EXPECT_EQ("22222222-2222-4222-8222-222222222222", list[1]->bsi__SessionID->__item);
    EXPECT_EQ("de", list[1]->bsi__SessionLanguage);
    EXPECT_EQ((std::vector<std::string>{"Guest"}), list[1]->bsi__GrantedRole);
    EXPECT_EQ(nullptr, list[1]->bsi__Name);
    ExpectStableRewrite(c.get(), m, "bsi:GetSessionListResponse", SOAP_TYPE_qvjc__bsi__GetSessionListResponse);
}

}  // namespace
}  // namespace qvjc::test
