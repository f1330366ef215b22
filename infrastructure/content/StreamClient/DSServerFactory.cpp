// The factory: the description's grammar and the kind table.
#include "DSServer.h"

#include "common/ComGuard.h"

namespace dsstreams {
namespace {

// Twenty slots; the first five are the kinds this library makes.
const char16_t* const kKinds[20] = {u"TCPL", u"TCPC", u"TCPB", u"BIDI", u"USBC"};

bool SameNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

DSClient* DSServerFactory::CreateServer(const char16_t* description) {
    DS_TRACE("DSServerFactory::CreateServer");
    if (!description || !*description) return nullptr;
    std::u16string text(description);
    size_t pos = 0;
    // ":module:KIND:address": the module is read and not used.
    if (text[0] == u':') {
        size_t end = text.find(u':', 1);
        if (end == std::u16string::npos) return nullptr;
        pos = end + 1;
    }
    size_t colon = text.find(u':', pos);
    if (colon == std::u16string::npos) return nullptr;
    std::u16string kind = text.substr(pos, colon - pos);
    size_t start = colon + 1;
    while (start < text.size() && text[start] == u'/') ++start;
    if (start >= text.size()) return nullptr;
    std::u16string address = text.substr(start);
    std::unique_ptr<DSServer> server(CreateServerWorker(kind));
    if (!server) return nullptr;
    DSClient* client = server->CreateServer(address.c_str());
    // A kind that hands out another object (the listener) is done with itself.
    if (client != server.get()) return client;
    server.release();
    return client;
}

DSServer* DSServerFactory::CreateServerWorker(const std::u16string& kind) {
    DS_TRACE("DSServerFactory::CreateServerWorker");
    for (const char16_t* slot : kKinds) {
        if (!slot) return nullptr;
        if (SameNoCase(slot, kind)) return CreateServerFromLocal(slot);
    }
    return nullptr;
}

DSServer* DSServerFactory::CreateServerFromLocal(const char16_t* kind) {
    DS_TRACE("DSServerFactory::CreateServerFromLocal");
    std::u16string k(kind);
    if (k == u"TCPL") return new DSServerTCPL();
    if (k == u"TCPC") return new DSServerTCPC();
    if (k == u"TCPB") return new DSServerTCPB();
    if (k == u"BIDI") return new DSServerBIDI();
    if (k == u"USBC") return new DSServerUSBC();
    return nullptr;
}

}  // namespace dsstreams
