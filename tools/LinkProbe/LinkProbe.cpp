// LinkProbe: tries a printer's channels from the console: finds it by queue,
// port or address, checks its device ID for the channel, then sends a short
// text through the print path or a bidirectional channel, walks its SNMP
// objects (channel 161), or serves a local proxy to the channel.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include "BiDiChannel.h"
#include "BiDiProxy.h"
#include "IoChannel.h"
#include "SnmpChannel.h"

namespace {

using namespace linkprobe;

const char kUsage[] =
    "Usage: bidiproxy printer=\"Printer Name\" url=\"/Web/Page/Path\" port=PortName address=IPaddressOrHostName "
    "channel=n type=tcp/udp conn=n skipdevid testex testprint\n";

struct Options {
    std::string printer, url, port = "USB001", address;
    int channel = 80;
    int transport = kTcp;
    int connections = 20;
    bool skipDeviceId = false, testEx = false, testPrint = false;
};

std::string Unquoted(std::string v) {
    if (!v.empty() && v.front() == '"') v.erase(0, 1);
    if (!v.empty() && v.back() == '"') v.pop_back();
    return v;
}

int Refuse(const char* arg) {
    std::printf("Unrecognized parameter: \"%s\"\n", arg);
    std::printf("%s", kUsage);
    return -1;
}

// The options in argument order; false after a usage error (printed).
bool Parse(int argc, char** argv, Options& o) {
    enum Kind { kPort, kPrinter, kAddress, kUrl, kTypeTcp, kTypeUdp, kChannel, kConn, kSkip, kTestEx, kTestPrint };
    static const struct {
        const char* word;
        Kind kind;
    } kWords[] = {{"port=", kPort},      {"printer=", kPrinter}, {"address=", kAddress},   {"url=", kUrl},
                  {"type=tcp", kTypeTcp}, {"type=udp", kTypeUdp}, {"channel=", kChannel},   {"conn=", kConn},
                  {"skipdevid", kSkip},   {"testex", kTestEx},    {"testprint", kTestPrint}};
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* word = nullptr;
        Kind kind{};
        for (const auto& w : kWords)
            if (std::strncmp(arg, w.word, std::strlen(w.word)) == 0) {
                word = w.word;
                kind = w.kind;
                break;
            }
        if (!word) return Refuse(arg), false;
        std::string value = arg + std::strlen(word);
        if (value.size() > kMaxName) return Refuse(arg), false;
        switch (kind) {
        case kPort:
        case kPrinter:
        case kUrl:
            value = Unquoted(value);
            [[fallthrough]];
        case kAddress:
            std::printf("Got parameter %s%s\n", word, value.c_str());
            if (kind == kPort) o.port = value, o.printer.clear(), o.address.clear();
            if (kind == kPrinter) o.printer = value, o.port.clear(), o.address.clear();
            if (kind == kAddress) o.address = value, o.port.clear(), o.printer.clear();
            if (kind == kUrl) o.url = value, o.channel = 80;
            break;
        case kTypeTcp:
        case kTypeUdp:
            o.transport = kind == kTypeTcp ? kTcp : kUdp;
            std::printf("Got parameter %s\n", word);
            break;
        case kChannel:
        case kConn: {
            int n = std::atoi(value.c_str());
            (kind == kChannel ? o.channel : o.connections) = n;
            std::printf("Got parameter %s%d\n", word, n);
            break;
        }
        default:
            (kind == kSkip ? o.skipDeviceId : kind == kTestEx ? o.testEx : o.testPrint) = true;
            std::printf("Got parameter %s\n", word);
            break;
        }
    }
    return true;
}

const unsigned char kHello[] = {'H', 'e', 'l', 'l', 'o'};

// A receive buffer that starts as "Bye" and zeros; one byte more keeps it a text.
struct Received {
    unsigned char bytes[257] = {'B', 'y', 'e'};
    const char* text() const { return reinterpret_cast<const char*>(bytes); }
};

int TestEx(IoChannel& io) {
    std::printf("Testing Ex methods\n");
    if (!io.Open()) return std::printf("ioChannel.Open() failed\n"), -1;
    BiDiChannel bidi;
    auto fail = [&](const char* text) {
        std::printf("%s", text);
        if (bidi.isOpen()) bidi.Close();
        return -1;
    };
    if (!bidi.Init(&io, 105)) return fail("bidichannel.Init() failed\n");
    if (!bidi.Open()) return fail("bidichannel.Open() failed\n");
    DWORD n = sizeof kHello;
    if (!bidi.WriteEx(kHello, &n, 10000, false)) return fail("bidichannel.WriteEx() failed\n");
    if (n < sizeof kHello) {
        std::printf("bidichannel.WriteEx() returned %d\n", static_cast<int>(n));
        return fail("");
    }
    Received r;
    for (;;) {
        n = 256;
        if (!bidi.ReadEx(r.bytes, &n, 10000, false)) return fail("bidichannel.ReadEx() failed\n");
        std::printf("bidichannel.ReadEx() returned %d B = \"%s\"\n", static_cast<int>(n), r.text());
        if (n == 0) break;
    }
    if (!bidi.Close()) return std::printf("bidichannel.Close() failed\n"), -1;
    return 0;
}

int TestPrint(IoChannel& io) {
    std::printf("Testing print path\n");
    if (!io.Open()) return std::printf("ioChannel.Open() failed\n"), -1;
    DWORD n = sizeof kHello;
    if (!io.Write(kHello, &n)) return std::printf("ioChannel.Write() failed\n"), -1;
    if (n < sizeof kHello) return std::printf("ioChannel.WriteEx() returned %d\n", static_cast<int>(n)), -1;
    std::printf("ioChannel.Write() could send \"%s\", waiting to read...\n", "Hello");
    Received r;
    for (;;) {
        n = 256;
        if (!io.Read(r.bytes, &n)) return std::printf("ioChannel.Read() failed\n"), -1;
        std::printf("ioChannel.Read() returned %d B = \"%s\"\n", static_cast<int>(n), r.text());
        if (n == 0) break;
    }
    if (!io.Close()) return std::printf("ioChannel.Close() failed\n"), -1;
    return 0;
}

int Proxy(IoChannel& io, BiDiProxy& proxy, const Options& o) {
    if (!proxy.Init(&io, static_cast<unsigned>(o.channel), o.transport, o.connections))
        return std::printf("proxy.Init() failed\n"), -1;
    if (!proxy.Start()) return std::printf("proxy.Start() failed\n"), -1;
    std::printf("proxy started...\n");
    std::string url;
    if (!proxy.GetUrl(&url)) return std::printf("proxy.GetUrl() failed\n"), -1;
    std::printf("proxy provides URL=\"%s\"\n", url.c_str());
    if (!o.url.empty()) {
        std::fflush(stdout);
        proxy.OpenUrl(o.url);
    } else {
        std::printf("BiDiProxy succeeded\n");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
    }
    proxy.Stop();
    return 0;
}

int Run(int argc, char** argv) {
    std::printf("BiDiProxy starting...\n");
    Options o;
    if (!Parse(argc, argv, o)) return -1;
    std::printf("Launching printer=\"%s\", url=\"%s\", port=\"%s\", address=\"%s\", channel=%d, type=%s, max conn=%d\n",
                o.printer.c_str(), o.url.c_str(), o.port.c_str(), o.address.c_str(), o.channel,
                o.transport == kTcp ? "tcp" : "udp", o.connections);
    if (o.channel == 161) {
        SnmpTest(o.printer, o.address, o.port);
        return -1;
    }
    IoChannel io;
    BiDiProxy proxy;
    if (!o.printer.empty()) {
        if (!io.InitPrinter(o.printer)) return std::printf("ioChannel.Init(%s) failed\n", o.printer.c_str()), -1;
    } else if (!o.address.empty()) {
        if (!io.InitAddress(o.address)) return std::printf("ioChannel.InitAddress(%s) failed\n", o.address.c_str()), -1;
    } else if (!io.Init(o.port)) {
        return std::printf("ioChannel.Init(%s) failed\n", o.port.c_str()), -1;
    }
    if (!o.skipDeviceId) {
        bool supported = false;
        if (!io.IsThisChannelSupported(static_cast<unsigned>(o.channel), &supported))
            return std::printf("ioChannel.IsThisChannelSupported() failed\n"), -1;
        if (!supported)
            return std::printf("ioChannel.IsThisChannelSupported() returned that channel %d is NOT supported\n", o.channel),
                   -1;
    }
    if (o.testEx) return TestEx(io);
    if (o.testPrint) return TestPrint(io);
    return Proxy(io, proxy, o);
}

}  // namespace

int main(int argc, char** argv) {
    // Line by line, so a caller sees each step as it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int code = Run(argc, argv);
    std::fflush(stdout);
    return code;
}
