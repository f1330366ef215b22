// The simulated support server (qvsupsim) as tests start and steer it: a
// fresh test authority of the test's own, the server on a loopback address
// with a certificate from it, its control path over HTTPS, and a small
// unsigned solution document for it to serve.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "net/http.h"
#include "peer.h"
#include "qvtest.h"

namespace qv::test {

// Makes the authority in ca and starts the server on address; base is
// "https://address:port" once it listens.
inline bool StartSupportSim(PeerProcess& sim, const std::string& ca, const std::string& address, std::string* base) {
    const std::string bin = BinDir() + "/qvsupsim";
    int rc = -1;
    RunCommand(bin + " --make-ca '" + ca + "'", &rc);
    if (rc != 0 || !sim.Start({bin, "--ca", ca, "--address", address})) return false;
    *base = "https://" + address + ":" + std::to_string(sim.port());
    return true;
}

// A control command's whole answer, trusted through the test authority.
inline net::HttpResponse SupportSimControl(const std::string& base, const std::string& ca, const std::string& command) {
    net::HttpRequest rq;
    rq.verb = "POST";
    rq.url = base + "/control";
    rq.body = command;
    rq.caFile = ca + "/ca.pem";
    net::HttpResponse rs;
    std::string why;
    EXPECT_TRUE(net::PerformHttp(rq, rs, &why)) << why;
    return rs;
}

inline std::string SolutionDoc(const std::string& id, const std::string& model, const std::string& title) {
    return "<XSD id=\"" + id + "\" collectionID=\"1\" solutionDate=\"20260301\" schemaVersion=\"1.0\"><XMD><Severity>Critical"
           "</Severity><Languages><Value>en-us</Value></Languages><Models><Value>" + model + "</Value></Models><Products/>"
           "<OperatingSystems/><Targets/></XMD><XID><Title>" + title + "</Title><Summary>s</Summary><Paragraph><Body>b</Body>"
           "</Paragraph></XID><XRD/></XSD>";
}

}  // namespace qv::test
