#include "PrinterStream.h"

#include <fcntl.h>
#include <unistd.h>

#include "ColorFlowNamespaces.h"
#include "SoapAnswerGuard.h"
#include "stdsoap2.h"

namespace qvcf {
namespace {

constexpr int kTimeout = 15;
constexpr int kReceiveAttempts = 5;

struct StreamState {
    PrinterStreamProvider* provider;
    std::unique_ptr<PrinterStream> stream;
    // The runtime wants a descriptor for an open connection; this one is
    // never read or written, so stray socket calls on it do no harm.
    int placeholder = -1;
};

StreamState* State(struct soap* soap) { return static_cast<StreamState*>(soap->user); }

int CloseStream(struct soap* soap) {
    StreamState* state = State(soap);
    if (!state)
        return SOAP_OK;
    state->stream.reset();
    if (state->placeholder >= 0) {
        close(state->placeholder);
        state->placeholder = -1;
    }
    return SOAP_OK;
}

SOAP_SOCKET OpenStream(struct soap* soap, const char*, const char*, int port) {
    StreamState* state = State(soap);
    CloseStream(soap);
    if (port > 0 && port <= 65535)
        state->stream = state->provider->Open(static_cast<unsigned short>(port), soap->connect_timeout);
    if (!state->stream) {
        soap->error = SOAP_TCP_ERROR;
        return SOAP_INVALID_SOCKET;
    }
    state->placeholder = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (state->placeholder < 0) {
        state->stream.reset();
        soap->error = SOAP_TCP_ERROR;
        return SOAP_INVALID_SOCKET;
    }
    return state->placeholder;
}

int SendStream(struct soap* soap, const char* data, size_t length) {
    StreamState* state = State(soap);
    soap->errnum = 0;
    while (length > 0) {
        long sent = state->stream ? state->stream->Send(data, length, soap->send_timeout) : PrinterStream::kFailed;
        if (sent <= 0) {
            soap->errnum = sent == PrinterStream::kTimedOut || sent == 0 ? kStreamTimedOut : kStreamReset;
            return SOAP_EOF;
        }
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return SOAP_OK;
}

size_t ReceiveStream(struct soap* soap, char* buffer, size_t size) {
    StreamState* state = State(soap);
    int attempts = soap->recv_timeout ? kReceiveAttempts : 1;
    for (int i = 0; i < attempts; ++i) {
        long got = state->stream ? state->stream->Receive(buffer, size, soap->recv_timeout) : PrinterStream::kFailed;
        if (got >= 0) {
            soap->errnum = 0;
            return static_cast<size_t>(got);
        }
        if (got != PrinterStream::kTimedOut) {
            soap->errnum = kStreamReset;
            return 0;
        }
    }
    soap->errnum = kStreamTimedOut;
    return 0;
}

int NoSocketCall(struct soap*, SOAP_SOCKET) { return SOAP_OK; }
int NoShutdown(struct soap*, SOAP_SOCKET, int) { return SOAP_OK; }

}  // namespace

int InitPrinterSoap(struct soap* soap, PrinterStreamProvider* provider) {
    // Strings are UTF-8 both ways (names in every language); output is
    // buffered rather than written to the stream tag by tag.
    soap_init2(soap, SOAP_C_UTFSTRING | SOAP_IO_BUFFER, SOAP_C_UTFSTRING | SOAP_IO_BUFFER);
    soap->user = new StreamState{provider, nullptr};
    soap->connect_timeout = kTimeout;
    soap->recv_timeout = kTimeout;
    soap->send_timeout = kTimeout;
    soap->fopen = OpenStream;
    soap->fclose = CloseStream;
    soap->fsend = SendStream;
    soap->frecv = ReceiveStream;
    soap->fclosesocket = NoSocketCall;
    soap->fshutdownsocket = NoShutdown;
    if (const int err = UseColorFlowNamespaces(soap))
        return err;
    // Last: the guard reads through the stream hook set above.
    return soapguard::GuardAnswers(soap);
}

void DonePrinterSoap(struct soap* soap) {
    soap_destroy(soap);
    soap_end(soap);
    CloseStream(soap);
    delete State(soap);
    soap->user = nullptr;
    soap_done(soap);
}

}  // namespace qvcf
