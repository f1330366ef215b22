// The simulated colour printer as the tests start and call it: a context of
// either binding, the simulator on free ports, and a call of any request
// element of the workflow schema, whether the binding has a stub for it or not.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

// The runtime's fault record first: the schema's header guards its own copy
// under the same name.
#include "envH.h"
#include "jcsim_control.h"
#include "owned_soap.h"
#include "peer.h"
#include "qvcfH.h"
#include "qvtest.h"

namespace qvcfsim::test {

// A context of one binding, freed with its objects.
class Context : public qv::test::OwnedSoap {
public:
    explicit Context(int (*use)(struct soap*), soap_mode mode = 0) : OwnedSoap(SOAP_C_UTFSTRING | mode) {
        use(get());
        get()->connect_timeout = get()->send_timeout = get()->recv_timeout = 5;
    }
};

// Sends request as the body's element under tag and reads the answer
// element named after it, as the generated stubs do.
template <class Request, class Answer>
int Exchange(struct soap* soap, const std::string& url, Request& request, const std::string& tag, Answer& answer) {
    const std::string answerTag = tag.substr(0, tag.rfind("REQUEST")) + "RESPONSE";
    soap->encodingStyle = nullptr;
    soap_begin(soap);
    request.soap_serialize(soap);
    if (soap_begin_count(soap)) return soap->error;
    if ((soap->mode & SOAP_IO_LENGTH) &&
        (soap_envelope_begin_out(soap) || soap_putheader(soap) || soap_body_begin_out(soap) ||
         request.soap_put(soap, tag.c_str(), "") || soap_body_end_out(soap) || soap_envelope_end_out(soap)))
        return soap->error;
    if (soap_end_count(soap) || soap_connect(soap, url.c_str(), "") || soap_envelope_begin_out(soap) ||
        soap_putheader(soap) || soap_body_begin_out(soap) || request.soap_put(soap, tag.c_str(), "") ||
        soap_body_end_out(soap) || soap_envelope_end_out(soap) || soap_end_send(soap))
        return soap_closesock(soap);
    answer.soap_default(soap);
    if (soap_begin_recv(soap) || soap_envelope_begin_in(soap) || soap_recv_header(soap) || soap_body_begin_in(soap))
        return soap_closesock(soap);
    answer.soap_get(soap, answerTag.c_str(), nullptr);
    if (soap->error) return soap_recv_fault(soap, 0);
    if (soap_body_end_in(soap) || soap_envelope_end_in(soap) || soap_end_recv(soap)) return soap_closesock(soap);
    return soap_closesock(soap);
}

class ColourSim : public ::testing::Test {
protected:
    void SetUp() override { StartSim({}); }

    void StartSim(const std::vector<std::string>& options) {
        sim_.Stop();
        std::vector<std::string> argv = {qv::test::BinDir() + "/qvcfsim", "--port-base", "0"};
        argv.insert(argv.end(), options.begin(), options.end());
        ASSERT_TRUE(sim_.Start(argv));
        paper_ = sim_.port();
        remote_ = 0;
        for (const auto& row : qv::test::SimTable(Control("ports")))
            if (row.size() == 2 && row[0] == "remote") remote_ = std::stoi(row[1]);
        ASSERT_NE(0, remote_);
    }

    std::string Control(const std::string& command) { return qv::test::SimControl(paper_, command); }
    std::string PaperUrl() const { return "http://127.0.0.1:" + std::to_string(paper_) + "/"; }
    std::string RemoteUrl() const { return "http://127.0.0.1:" + std::to_string(remote_) + "/RemoteManagement"; }

    int MediumList(Context& c, qvcf::_PMS__GET_MEDIUM_LIST_RESPONSE& answer, qvcf::LNG__Language* language = nullptr) {
        auto* req = qvcf::soap_new__PMS__GET_MEDIUM_LIST_REQUEST(c.get());
        req->language = language;
        return qvcf::soap_call___PMS__getMediumList(c.get(), PaperUrl().c_str(), nullptr, req, answer);
    }

    int ListVersion(Context& c, std::string& version) {
        auto* req = qvcf::soap_new__PMS__GET_MEDIUM_LIST_VERSION_REQUEST(c.get());
        qvcf::_PMS__GET_MEDIUM_LIST_VERSION_RESPONSE answer;
        const int err = qvcf::soap_call___PMS__getMediumListVersion(c.get(), PaperUrl().c_str(), nullptr, req, answer);
        version = answer.PMS__Version;
        return err;
    }

    qv::test::PeerProcess sim_;
    int paper_ = 0, remote_ = 0;
};

}  // namespace qvcfsim::test
