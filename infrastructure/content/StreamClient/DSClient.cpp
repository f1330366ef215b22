// The exported base and its factory entry.
#include "DSServer.h"

DSClient::DSClient() = default;
DSClient::DSClient(const DSClient& other) : abortRequested_(other.abortRequested_), abortDone_(other.abortDone_) {}
DSClient& DSClient::operator=(const DSClient& other) {
    abortRequested_ = other.abortRequested_;
    abortDone_ = other.abortDone_;
    return *this;
}
DSClient::~DSClient() = default;

bool DSClient::open() { return true; }
int32_t DSClient::read(unsigned char*, int32_t, int32_t) { return 0; }
int32_t DSClient::write(const unsigned char*, int32_t, int32_t) { return 0; }
void DSClient::close() {}
uint32_t DSClient::GetLastError() { return 0; }
const char16_t* DSClient::GetErrorString(uint32_t) { return u""; }
bool DSClient::AbortASAP() {
    abortRequested_ = true;
    return false;
}
bool DSClient::AbortDone() { return abortDone_; }

DSClient* DSClient::CreateClient(const char16_t* description) {
    static const uint32_t level = LogInit("VEDUZEdizuzu");
    (void)level;
    dsstreams::DSServerFactory factory;
    return factory.CreateServer(description);
}
