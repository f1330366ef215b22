// The transport of the colour-workflow library's printer queries: a SOAP
// context whose open, close, send and receive hooks use byte streams that
// the caller's provider opens to a printer service, chosen by port alone.
#pragma once

#include <cstddef>
#include <memory>

struct soap;

namespace qvcf {

// One open connection to a printer service.
class PrinterStream {
public:
    static constexpr long kFailed = -1;
    static constexpr long kTimedOut = -2;

    virtual ~PrinterStream() = default;
    // Writes up to length bytes within timeout seconds: the count written,
    // kFailed or kTimedOut.
    virtual long Send(const char* data, size_t length, int timeout) = 0;
    // Reads up to size bytes within timeout seconds: the count read (0 at the
    // stream's end), kFailed or kTimedOut.
    virtual long Receive(char* buffer, size_t size, int timeout) = 0;
};

class PrinterStreamProvider {
public:
    virtual ~PrinterStreamProvider() = default;
    // A stream to the service at port, or null.
    virtual std::unique_ptr<PrinterStream> Open(unsigned short port, int timeout) = 0;
};

// What the hooks leave in the context's errnum after a failed transfer.
constexpr int kStreamReset = 10054;
constexpr int kStreamTimedOut = 10060;

// Initialises soap for printer queries over provider's streams: lenient XML,
// no keep-alive, 15-second time-outs, the schema's namespace table, and the
// answer guard (a malformed, too deep or too long answer fails the call with
// the guard's code). Every query opens a stream and closes it again. Returns
// SOAP_OK, or the error of setting the namespace table or the guard;
// DonePrinterSoap releases the context either way.
int InitPrinterSoap(struct soap* soap, PrinterStreamProvider* provider);
// Releases what soap holds, closing a stream still open.
void DonePrinterSoap(struct soap* soap);

}  // namespace qvcf
