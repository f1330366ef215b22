/*
 * Runs a gSOAP service on a loopback port in its own thread and keeps the raw text of each request
 * that reaches a handler. The constructor binds, reroutes the context's receive callback to Record
 * and starts Run, which serves one connection at a time. Record gathers the bytes in current_, and
 * each handler calls Answering to file them under the lock, from where Requests copies them out
 * for the test's thread. The destructor sets the stop flag and joins the thread before it frees
 * the context.
 */
#include "printer_server.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <stdexcept>
#include "qvtestsrv.nsmap"
#include "qvtestsrvH.h"

namespace soaptest {

PrinterServer::PrinterServer() : soap_(soap_new2(SOAP_C_UTFSTRING, SOAP_C_UTFSTRING)) {
    soap_set_namespaces(soap_, qvtestsrv_namespaces);
    soap_->bind_flags = SO_REUSEADDR;
    soap_->accept_timeout = -50000;  // 50 ms: the loop sees the stop flag
    soap_->recv_timeout = soap_->send_timeout = 5;
    if (!soap_valid_socket(soap_bind(soap_, "127.0.0.1", 0, 8))) throw std::runtime_error("no port for the printer service");
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // Port 0 let the system choose, so the real number is read back here.
    getsockname(soap_->master, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    soap_->user = this;
    frecv_ = soap_->frecv;
    soap_->frecv = &PrinterServer::Record;
    // Started last, because Run and Record use the context, user and frecv_ set above.
    thread_ = std::thread([this] { Run(); });
}

PrinterServer::~PrinterServer() {
    stop_ = true;
    thread_.join();
    soap_destroy(soap_);
    soap_end(soap_);
    soap_free(soap_);
}

std::vector<std::string> PrinterServer::Requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
}

size_t PrinterServer::Record(struct soap* soap, char* s, size_t n) {
    auto* self = static_cast<PrinterServer*>(soap->user);
    size_t got = self->frecv_(soap, s, n);
    self->current_.append(s, got);
    return got;
}

int PrinterServer::Answering() {
    std::lock_guard<std::mutex> g(lock_);
    // Filed before the handler returns and thus before the answer goes out, so a client that has
    // its answer finds its request in the list.
    requests_.push_back(current_);
    return ++answered_;
}

void PrinterServer::Run() {
    while (!stop_) {
        if (!soap_valid_socket(soap_accept(soap_))) continue;
        current_.clear();
        // Undoes the version 2 that ns__Modern leaves on the shared context.
        soap_set_version(soap_, 1);
        qvtestsrv::qvtestsrv_serve(soap_);
        soap_destroy(soap_);
        soap_end(soap_);
    }
}

}  // namespace soaptest

namespace qvtestsrv {

int ns__GetStatus(struct soap* soap, char* who, char** state) {
    auto* server = static_cast<soaptest::PrinterServer*>(soap->user);
    std::string header = "<t:Answer xmlns:t=\"urn:qv-test-printer\">" + std::to_string(server->Answering()) + "</t:Answer>";
    soaptest::SetAnswerHeader(soap, header.c_str());
    *state = soap_strdup(soap, (std::string("ready for ") + (who ? who : "nobody")).c_str());
    return SOAP_OK;
}

int ns__Refuse(struct soap* soap, char* why, struct ns__RefuseResponse*) {
    static_cast<soaptest::PrinterServer*>(soap->user)->Answering();
    return soap_sender_fault(soap, why ? why : "refused", nullptr);
}

int ns__Modern(struct soap* soap, char*, char** state) {
    static_cast<soaptest::PrinterServer*>(soap->user)->Answering();
    soap_set_version(soap, 2);
    *state = soap_strdup(soap, "ready");
    return SOAP_OK;
}

}  // namespace qvtestsrv
