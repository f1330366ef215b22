// qvsign: signs a solution document with a private key, for the simulated
// support server and for preparing solutions by hand.
//
// Exit codes: 0 signed, 1 the key or document could not be read or signed,
// 2 the command line is wrong.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include "Signer.h"

namespace {

const char kUsage[] =
    "usage: qvsign [--key-value] KEY.pem [IN [OUT]]\n"
    "Signs the XML document IN (default: standard input) with the RSA private\n"
    "key in KEY.pem and writes it to OUT (default: standard output): one\n"
    "enveloped signature, the last child of the root, over the whole document\n"
    "(Reference URI=\"\"), exclusive canonicalisation, SHA-256 and RSA-SHA-256.\n"
    "  --key-value  also puts the key's public value into KeyInfo\n";

bool ReadAll(std::istream& in, std::string& out) {
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    qvsign::SignOptions options;
    std::string files[3];
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--key-value") {
            options.keyValue = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "qvsign: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        } else if (count < 3) {
            files[count++] = arg;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (count == 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string key, document;
    std::ifstream keyFile(files[0], std::ios::binary);
    if (!keyFile || !ReadAll(keyFile, key)) {
        std::fprintf(stderr, "qvsign: cannot read %s\n", files[0].c_str());
        return 1;
    }
    if (count > 1 && files[1] != "-") {
        std::ifstream in(files[1], std::ios::binary);
        if (!in || !ReadAll(in, document)) {
            std::fprintf(stderr, "qvsign: cannot read %s\n", files[1].c_str());
            return 1;
        }
    } else if (!ReadAll(std::cin, document)) {
        std::fputs("qvsign: cannot read standard input\n", stderr);
        return 1;
    }
    std::string why;
    const auto signedText = qvsign::Sign(document, key, options, &why);
    if (!signedText) {
        std::fprintf(stderr, "qvsign: %s\n", why.c_str());
        return 1;
    }
    if (count > 2) {
        std::ofstream out(files[2], std::ios::binary | std::ios::trunc);
        if (!(out << *signedText) || !out.flush()) {
            std::fprintf(stderr, "qvsign: cannot write %s\n", files[2].c_str());
            return 1;
        }
    } else {
        std::cout << *signedText;
        std::cout.flush();
        if (!std::cout) return 1;
    }
    return 0;
}
