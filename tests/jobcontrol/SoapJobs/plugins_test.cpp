// The job-control client's transport plug-ins on a bare context of the
// schema, against the simulated printer on loopback: the direct connection
// over a data stream (whose writes a recording stream in front of the real
// one keeps), the message log, and the replay from a folder of answers.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "JobControlNamespaces.h"
#include "SoapTransportPlugins.h"
#include "TransportPlugins.h"
#include "ZivStream.h"
#include "com/object.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "comtest.h"
#include "common/Logging.h"
#include "envH.h"
#include "jcsim_request.h"
#include "peer.h"
#include "qvjcH.h"
#include "qvtest.h"
#include "registration.h"
#include "soap_context.h"

namespace {

const std::string kDd = "http://schemas.qv-imaging.example/schemas/imaging/con/dictionaries/1.0/";
const char kSettings[] = "SOFTWARE\\Corvanne\\Tessaly\\SoapJobs";
const char kEnvelopeEnd[] = "</SOAP-ENV:Envelope>";
// {5B0B7E43-2E0C-4C55-9B63-3D0C8B0E6A21}: the recording stream of these tests.
const GUID kRecorderClsid = {0x5b0b7e43, 0x2e0c, 0x4c55, {0x9b, 0x63, 0x3d, 0x0c, 0x8b, 0x0e, 0x6a, 0x21}};

// What the data streams of one test were asked to do.
struct StreamRecord {
    std::mutex lock;
    int opens = 0;
    std::vector<std::string> names;
    std::vector<std::string> writes;
};
StreamRecord* gRecord = nullptr;

// The real data stream, with every open and write kept in gRecord.
class RecordingStream final : public qv::ComObject<RecordingStream, IASIDataStream> {
public:
    RecordingStream() { inner_.CoCreateInstance(CLSID_ZIVDataStreamImp, CLSCTX_INPROC_SERVER); }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT OpenStream(BSTR uri, LONG fireWallSafe, ULONG adapter, BSTR notUsed, BSTR* ret) override {
        {
            std::lock_guard<std::mutex> g(gRecord->lock);
            ++gRecord->opens;
            gRecord->names.push_back(uri ? qv::ToUtf8(std::u16string_view(uri)) : std::string());
        }
        return inner_ ? inner_->OpenStream(uri, fireWallSafe, adapter, notUsed, ret) : E_FAIL;
    }
    HRESULT Read(LONG size, BYTE* buffer, LONG* read, LONG timeout) override {
        return inner_ ? inner_->Read(size, buffer, read, timeout) : E_FAIL;
    }
    HRESULT Write(LONG size, BYTE* buffer, LONG timeout) override {
        {
            std::lock_guard<std::mutex> g(gRecord->lock);
            gRecord->writes.emplace_back(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
        }
        return inner_ ? inner_->Write(size, buffer, timeout) : E_FAIL;
    }
    HRESULT Close() override { return inner_ ? inner_->Close() : E_FAIL; }
    HRESULT getBytesWritten(LONG* n) override { return inner_ ? inner_->getBytesWritten(n) : E_FAIL; }

private:
    ~RecordingStream() override = default;
    qv::ComPtr<IASIDataStream> inner_;
};

// A bare context of the schema.
class Client : public qvjc::test::SoapContext {
public:
    Client() : SoapContext(SOAP_C_UTFSTRING) { get()->connect_timeout = get()->send_timeout = get()->recv_timeout = 10; }
    bool Has(const char* plugin) const { return soap_lookup_plugin(get(), plugin) != nullptr; }
};

class SoapJobsPlugins : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        gRecord = &record_;
        // The data stream's ProgID makes the recording stream in this test's root.
        ASSERT_NO_FATAL_FAILURE(
            qv::test::RegisterFixtureClassObject<RecordingStream>("RADIZ.ASIDATASTREAM", kRecorderClsid, &cookie_));

        replies_ = MakeDir("SoapMsgs") + "/";
        log_ = root() + "/soapjobs.log";
        const std::string device = root() + "/device.xml";
        ASSERT_TRUE(qv::test::WriteFile(device, "<x:DeviceInformation xmlns:x=\"" + kDd +
                                                    "\"><x:SerialNumber>CN12345678</x:SerialNumber>"
                                                    "<x:Location>Lab</x:Location></x:DeviceInformation>"));
        ASSERT_TRUE(sim_.Start({qv::test::BinDir() + "/qvjcsim", "--port", "0", "--device", device}));
        stream_ = "TCP~127.0.0.1~" + std::to_string(sim_.port());
    }
    void TearDown() override {
        LogClose();
        if (cookie_) CoRevokeClassObject(cookie_);
        sim_.Stop();
        gRecord = nullptr;
        ComTest::TearDown();
    }

    std::string Http(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(sim_.port()) + path; }

    // Opens a session at base; its id, empty on failure.
    static std::string Start(Client& c, const std::string& base) {
        auto* req = qv::test::OperatorStartSession(c.get());
        auto* resp = qvjc::soap_new__bsi__StartSessionResponse(c.get());
        int err = qvjc::soap_call___bsiwsdl__StartSession(c.get(), base.c_str(), "StartSession", req, *resp);
        if (err != SOAP_OK ||
            !resp->bsi__StartSessionResult || !resp->bsi__StartSessionResult->bsi__SessionID)
            return "";
        const std::string id = resp->bsi__StartSessionResult->bsi__SessionID->__item;
        c.get()->header = soap_new_SOAP_ENV__Header(c.get());
        soap_default_SOAP_ENV__Header(c.get(), c.get()->header);
        c.get()->header->bsi__SessionID = soap_strdup(c.get(), id.c_str());
        return id;
    }
    static int GetData(Client& c, const std::string& url, std::string* result,
                       const char* path = "/d:DeviceInformation/d:SerialNumber") {
        auto* req = qvjc::soap_new__ixagd__GetData(c.get());
        req->Path = path;
        req->Prefixes = qvjc::soap_new_ixagd__PrefixMapList(c.get());
        auto* m = qvjc::soap_new_ixagd__PrefixMap_USCOREt(c.get());
        m->Prefix = "d";
        m->URL = kDd;
        req->Prefixes->PrefixMap.push_back(m);
        auto* resp = qvjc::soap_new__ixagd__GetDataResponse(c.get());
        int err = qvjc::soap_call___ixawsdl__GetData(c.get(), url.c_str(), "GetData", req, *resp);
        if (result) *result = resp->GetDataResult;
        return err;
    }
    static int SetData(Client& c, const std::string& url, const std::string& location, std::string* result) {
        const std::string document = "<Set xmlns:d=\"" + kDd +
                                     "\"><Item><Path>/d:DeviceInformation/d:Location</Path><Value>" + location +
                                     "</Value></Item></Set>";
        auto* req = qvjc::soap_new__ixasd__SetData(c.get());
        req->XDM_USCOREDocument.__Ticket.__any = soap_strdup(c.get(), document.c_str());
        req->ResultsDetails = qvjc::xsd__boolean__true;
        auto* resp = qvjc::soap_new__ixasd__SetDataResponse(c.get());
        int err = qvjc::soap_call___ixawsdl__SetData(c.get(), url.c_str(), "SetData", req, *resp);
        if (result && resp->SetDataResult.__Ticket.__any) *result = resp->SetDataResult.__Ticket.__any;
        return err;
    }
    void Forget() {
        std::lock_guard<std::mutex> g(record_.lock);
        record_.opens = 0;
        record_.names.clear();
        record_.writes.clear();
    }
    std::vector<std::string> Writes() {
        std::lock_guard<std::mutex> g(record_.lock);
        return record_.writes;
    }

    StreamRecord record_;
    DWORD cookie_ = 0;
    qv::test::PeerProcess sim_;
    std::string replies_, log_, stream_;
};

bool AnyStartsWith(const std::vector<std::string>& writes, const std::string& head) {
    for (const auto& w : writes)
        if (w.compare(0, head.size(), head) == 0) return true;
    return false;
}

TEST_F(SoapJobsPlugins, DirectConnectionReachesBothServicesByTheirPaths) {
    struct Case { std::string prefix; bool direct; };
    const Case cases[] = {
        {"qvpudcs://", true}, {"QVPUDCS://", true}, {"QvPuDcS:\\\\", true}, {"qvpudcs:\\/", true}, {"qvpudcs:", true},
        {"", false},  // plain HTTP: the runtime's own transport
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.prefix);
        const std::string at = k.direct ? k.prefix + stream_ : Http("");
        const std::string base = at + "/BaseService", data = at + "/xdm/ixa/IXDMAccessSet.asmx";
        Client c;
        soapjobs::AttachTransportPlugins(c.get(), base, replies_);
        EXPECT_EQ(k.direct, c.Has(soapplugins::kDirectConnectId));
        EXPECT_FALSE(c.Has(soapplugins::kMessageLogId));
        Forget();
        ASSERT_FALSE(Start(c, base).empty());
        std::string serial;
        ASSERT_EQ(SOAP_OK, GetData(c, data, &serial));
        EXPECT_NE(std::string::npos, serial.find(">CN12345678</")) << serial;
        const std::vector<std::string> writes = Writes();
        if (!k.direct) {
            EXPECT_TRUE(writes.empty());
            continue;
        }
        // The request line and Host header name the service and the stream,
        // whatever the slashes after the scheme.
        EXPECT_TRUE(AnyStartsWith(writes, "POST /BaseService HTTP/1.1\r\nHost: " + stream_ + "\r\n"));
        EXPECT_TRUE(AnyStartsWith(writes, "POST /xdm/ixa/IXDMAccessSet.asmx HTTP/1.1\r\nHost: " + stream_ + "\r\n"));
        std::lock_guard<std::mutex> g(record_.lock);
        for (const auto& name : record_.names) EXPECT_EQ(0u, name.find(stream_ + "/")) << name;
    }
}

// The answer bytes a context receives, kept by a receive callback put in
// front of its own.
std::string* gAnswer = nullptr;
size_t (*gReceive)(struct soap*, char*, size_t) = nullptr;
size_t KeepAnswer(struct soap* soap, char* s, size_t n) {
    size_t got = gReceive(soap, s, n);
    gAnswer->append(s, got);
    return got;
}

TEST_F(SoapJobsPlugins, ALongRequestReachesTheStreamInLargePieces) {
    Client c;
    const std::string data = "qvpudcs://" + stream_ + "/xdm/ixa/IXDMAccessSet.asmx";
    soapjobs::AttachTransportPlugins(c.get(), data, replies_);
    ASSERT_FALSE(Start(c, "qvpudcs://" + stream_ + "/BaseService").empty());
    Forget();
    // Through the runtime, whose output buffer hands the message over whole.
    std::string result;
    ASSERT_EQ(SOAP_OK, SetData(c, data, std::string(10000, 'r'), &result));
    EXPECT_NE(std::string::npos, result.find("<Item><Path>/d:DeviceInformation/d:Location</Path></Item>")) << result;
    std::vector<std::string> writes = Writes();
    ASSERT_FALSE(writes.empty());
    std::string request;
    for (const auto& w : writes) request += w;
    ASSERT_EQ(0u, request.find("POST /xdm/ixa/IXDMAccessSet.asmx HTTP/1.1\r\n")) << request.substr(0, 200);
    EXPECT_NE(std::string::npos, request.find(std::string(10000, 'r')));
    const std::string tail = std::string(kEnvelopeEnd) + "\r\n";
    ASSERT_EQ(request.size() - tail.size(), request.rfind(tail));
    const size_t body = request.find("\r\n\r\n") + 4;
    ASSERT_EQ(0u, request.compare(body, 5, "<?xml"));

    // The same request in the small pieces an unbuffered runtime sends: the
    // head in one write, the envelope in pieces of about 4 KB, the last one
    // ending with the envelope's end tag; what follows it goes before the
    // answer is read. The printer answers it.
    Forget();
    struct soap* soap = c.get();
    ASSERT_EQ(0, soap->fopen(soap, data.c_str(), soap->host, soap->port));
    for (size_t at = 0; at < body;) {
        size_t line = request.find("\r\n", at) + 2;
        ASSERT_EQ(SOAP_OK, soap->fsend(soap, request.data() + at, line - at));
        at = line;
    }
    const size_t end = request.size() - 2;
    for (size_t at = body; at < end; at += 100)
        ASSERT_EQ(SOAP_OK, soap->fsend(soap, request.data() + at, std::min<size_t>(100, end - at)));
    ASSERT_EQ(SOAP_OK, soap->fsend(soap, "\r\n", 2));
    writes = Writes();
    ASSERT_GE(writes.size(), 4u);
    EXPECT_EQ(request.substr(0, body), writes.front());
    for (size_t i = 1; i + 1 < writes.size(); ++i) {
        EXPECT_GE(writes[i].size(), 4092u) << i;
        EXPECT_LT(writes[i].size(), 4092u + 100) << i;
    }
    EXPECT_EQ(writes.back().size() - 20, writes.back().rfind(kEnvelopeEnd));
    std::string answer;
    char buffer[4096];
    while (answer.find(kEnvelopeEnd) == std::string::npos) {
        size_t got = soap->frecv(soap, buffer, sizeof buffer);
        if (got == 0) break;
        answer.append(buffer, got);
    }
    soap->fclose(soap);
    std::string joined;
    for (const auto& w : Writes()) joined += w;
    EXPECT_EQ(request, joined);
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200")) << answer;
    EXPECT_NE(std::string::npos, answer.find("SetDataResponse")) << answer;
}

TEST_F(SoapJobsPlugins, ReplayAnswersFromItsFolderAndSendsNothing) {
    const std::string base = "qvpudcs://" + stream_ + "/BaseService";
    const std::string data = "qvpudcs://" + stream_ + "/xdm/ixa/IXDMAccessSet.asmx";
    EXPECT_FALSE(soapjobs::ReplayOn());
    qv::test::SetMachineDword(kSettings, "Replay", 0);
    EXPECT_FALSE(soapjobs::ReplayOn());

    // A printer's answer to SetData, recorded.
    std::string recorded, live;
    {
        Client c;
        soapjobs::AttachTransportPlugins(c.get(), data, replies_);
        ASSERT_FALSE(Start(c, base).empty());
        gAnswer = &recorded;
        gReceive = c.get()->frecv;
        c.get()->frecv = KeepAnswer;
        ASSERT_EQ(SOAP_OK, SetData(c, data, "Room 4", &live));
        c.get()->frecv = gReceive;
    }
    ASSERT_NE(std::string::npos, live.find("<Item><Path>/d:DeviceInformation/d:Location</Path></Item>")) << live;
    ASSERT_TRUE(qv::test::WriteFile(replies_ + "SetDataRes.txt", recorded));

    qv::test::SetMachineDword(kSettings, "Replay", 1);
    EXPECT_TRUE(soapjobs::ReplayOn());
    Forget();
    for (const std::string& url : {data, Http("/xdm/ixa/IXDMAccessSet.asmx")}) {
        SCOPED_TRACE(url);
        Client c;
        soapjobs::AttachTransportPlugins(c.get(), url, replies_);
        EXPECT_TRUE(c.Has(soapplugins::kMessageLogId));
        // Twice: each exchange reads its answer from the start.
        for (int i = 0; i < 2; ++i) {
            std::string replayed;
            ASSERT_EQ(SOAP_OK, SetData(c, url, "Replayed", &replayed));
            EXPECT_EQ(live, replayed);
        }
        // No answer of its own: the call fails.
        EXPECT_NE(SOAP_OK, GetData(c, url, nullptr));
    }
    {
        std::lock_guard<std::mutex> g(record_.lock);
        EXPECT_EQ(0, record_.opens);
        EXPECT_TRUE(record_.writes.empty());
    }
    // Nothing reached the printer.
    qv::test::SetMachineDword(kSettings, "Replay", 0);
    Client c;
    soapjobs::AttachTransportPlugins(c.get(), data, replies_);
    ASSERT_FALSE(Start(c, base).empty());
    std::string location;
    ASSERT_EQ(SOAP_OK, GetData(c, data, &location, "/d:DeviceInformation/d:Location"));
    EXPECT_NE(std::string::npos, location.find(">Room 4</")) << location;
}

TEST_F(SoapJobsPlugins, TheLogLevelAttachesTheLogButNeverReplays) {
    const std::string base = "qvpudcs://" + stream_ + "/BaseService";
    const std::string data = "qvpudcs://" + stream_ + "/xdm/ixa/IXDMAccessSet.asmx";
    // Level 6 alone: no message log.
    ASSERT_EQ(6u, LogOpen(6, LOG_SINK_FILE, log_.c_str(), 0));
    {
        Client c;
        soapjobs::AttachTransportPlugins(c.get(), base, replies_);
        EXPECT_FALSE(c.Has(soapplugins::kMessageLogId));
    }
    LogClose();

    ASSERT_EQ(0x86u, LogOpen(0x86, LOG_SINK_FILE, log_.c_str(), 0));
    std::string id, serial;
    {
        Client c;
        soapjobs::AttachTransportPlugins(c.get(), base, replies_);
        EXPECT_TRUE(c.Has(soapplugins::kDirectConnectId));
        EXPECT_TRUE(c.Has(soapplugins::kMessageLogId));
        id = Start(c, base);
        ASSERT_FALSE(id.empty());
        ASSERT_EQ(SOAP_OK, GetData(c, data, &serial));
    }
    LogClose();
    EXPECT_NE(std::string::npos, serial.find(">CN12345678</")) << serial;
    {
        std::lock_guard<std::mutex> g(record_.lock);
        EXPECT_GE(record_.opens, 2);
    }
    const std::string log = qv::test::ReadFile(log_);
    EXPECT_NE(std::string::npos, log.find("SoapOut >>")) << log;
    EXPECT_NE(std::string::npos, log.find("SoapIn <<")) << log;
    EXPECT_NE(std::string::npos, log.find("CN12345678")) << log;
    EXPECT_NE(std::string::npos, log.find("operator")) << log;
    EXPECT_EQ(std::string::npos, log.find("s3cret-word")) << log;
    EXPECT_EQ(std::string::npos, log.find(id)) << log;
}

}  // namespace
