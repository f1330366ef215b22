#include "Signer.h"
#include <memory>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

namespace qvsign {
namespace {

// Set up once for the process and never shut down.
bool Ready() {
    static const bool ready = [] {
        xmlInitParser();
        if (xmlSecInit() < 0 || xmlSecCheckVersion() != 1) return false;
        if (xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0) return false;
        xmlSecErrorsDefaultCallbackEnableOutput(0);
        return true;
    }();
    return ready;
}

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct KeyFree {
    void operator()(xmlSecKey* k) const { xmlSecKeyDestroy(k); }
};
struct CtxFree {
    void operator()(xmlSecDSigCtx* c) const { xmlSecDSigCtxDestroy(c); }
};

bool HasSignature(const xmlNode* node) {
    for (const xmlNode* c = node; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (c->ns && xmlStrEqual(c->ns->href, xmlSecDSigNs) && xmlStrEqual(c->name, xmlSecNodeSignature)) return true;
        if (HasSignature(c->children)) return true;
    }
    return false;
}

std::nullopt_t Fail(std::string* why, const char* text) {
    if (why) *why = text;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> Sign(std::string_view document, std::string_view privateKeyPem, const SignOptions& options,
                                std::string* why) {
    if (!Ready()) return Fail(why, "the XML security library could not start");
    std::unique_ptr<xmlSecKey, KeyFree> key(
        xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(privateKeyPem.data()), privateKeyPem.size(),
                                     xmlSecKeyDataFormatPem, nullptr, nullptr, nullptr));
    if (!key || !(xmlSecKeyGetType(key.get()) & xmlSecKeyDataTypePrivate)) return Fail(why, "the key is not a PEM private key");
    // No network and no entities substituted: what is signed is the text given.
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr, XML_PARSE_NONET));
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root) return Fail(why, "the document is not well-formed XML");
    if (HasSignature(root)) return Fail(why, "the document is signed already");
    xmlNode* sig = xmlSecTmplSignatureCreate(doc.get(), xmlSecTransformExclC14NId, xmlSecTransformRsaSha256Id, nullptr);
    if (!sig || !xmlAddChild(root, sig)) return Fail(why, "the signature could not be made");
    xmlNode* ref =
        xmlSecTmplSignatureAddReference(sig, xmlSecTransformSha256Id, nullptr, reinterpret_cast<const xmlChar*>(""), nullptr);
    if (!ref || !xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId) ||
        !xmlSecTmplReferenceAddTransform(ref, xmlSecTransformExclC14NId))
        return Fail(why, "the signature could not be made");
    if (options.keyValue) {
        xmlNode* info = xmlSecTmplSignatureEnsureKeyInfo(sig, nullptr);
        if (!info || !xmlSecTmplKeyInfoAddKeyValue(info)) return Fail(why, "the signature could not be made");
    }
    std::unique_ptr<xmlSecDSigCtx, CtxFree> ctx(xmlSecDSigCtxCreate(nullptr));
    if (!ctx) return Fail(why, "the signature could not be made");
    ctx->signKey = key.release();
    if (xmlSecDSigCtxSign(ctx.get(), sig) != 0) return Fail(why, "the key cannot make an RSA-SHA-256 signature");
    xmlChar* out = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc.get(), &out, &size, "UTF-8");
    if (!out) return Fail(why, "the signed document could not be written");
    std::string text(reinterpret_cast<char*>(out), static_cast<size_t>(size));
    xmlFree(out);
    return text;
}

}  // namespace qvsign
