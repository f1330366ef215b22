#include "SignatureCheck.h"
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include "base/strconv.h"
#include "registry/registry.h"

namespace qv::support {

void XmlDocFree::operator()(_xmlDoc* doc) const { xmlFreeDoc(doc); }

namespace {

// The libraries are set up once for the process and never shut down: other
// threads may be checking at the time.
bool Ready() {
    static bool ready = [] {
        xmlInitParser();
        if (xmlSecInit() < 0 || xmlSecCheckVersion() != 1) return false;
        if (xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0) return false;
        xmlSecErrorsDefaultCallbackEnableOutput(0);
        return true;
    }();
    return ready;
}

bool IsDsig(const xmlNode* n, const char* name) {
    return n && n->type == XML_ELEMENT_NODE && n->ns && xmlStrEqual(n->ns->href, xmlSecDSigNs) &&
           xmlStrEqual(n->name, reinterpret_cast<const xmlChar*>(name));
}

// Counts the ds:Signature elements below node.
int Signatures(const xmlNode* node) {
    int n = 0;
    for (const xmlNode* c = node->children; c; c = c->next) {
        if (IsDsig(c, "Signature")) ++n;
        if (c->type == XML_ELEMENT_NODE) n += Signatures(c);
    }
    return n;
}

std::vector<xmlNode*> Elements(xmlNode* parent) {
    std::vector<xmlNode*> out;
    for (xmlNode* c = parent->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) out.push_back(c);
    return out;
}

// The one signature of the accepted form, or null.
xmlNode* AcceptedSignature(xmlDoc* doc) {
    // A DOCTYPE could define entities or default attributes that make the
    // text read differ from the text signed.
    if (doc->intSubset || doc->extSubset) return nullptr;
    xmlNode* root = xmlDocGetRootElement(doc);
    if (!root || Signatures(reinterpret_cast<xmlNode*>(doc)) != 1) return nullptr;
    xmlNode* sig = nullptr;
    for (xmlNode* c : Elements(root))
        if (IsDsig(c, "Signature")) sig = c;
    if (!sig) return nullptr;  // the one signature is wrapped deeper
    std::vector<xmlNode*> parts = Elements(sig);
    if (parts.size() < 2 || parts.size() > 3 || !IsDsig(parts[0], "SignedInfo") || !IsDsig(parts[1], "SignatureValue") ||
        (parts.size() == 3 && !IsDsig(parts[2], "KeyInfo")))
        return nullptr;
    int references = 0;
    for (xmlNode* c : Elements(parts[0])) {
        if (!IsDsig(c, "Reference")) continue;
        ++references;
        xmlChar* uri = xmlGetProp(c, reinterpret_cast<const xmlChar*>("URI"));
        bool whole = uri && uri[0] == 0;
        xmlFree(uri);
        if (!whole) return nullptr;
    }
    return references == 1 ? sig : nullptr;
}

// A context that signs or verifies with key only, in the accepted form.
xmlSecDSigCtxPtr Context(xmlSecKeyPtr key) {
    xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
    if (!ctx) return nullptr;
    ctx->signKey = xmlSecKeyDuplicate(key);
    ctx->enabledReferenceUris = xmlSecTransformUriTypeEmpty;
    bool ok = ctx->signKey != nullptr;
    for (xmlSecTransformId id : {xmlSecTransformEnvelopedId, xmlSecTransformInclC14NId, xmlSecTransformExclC14NId, xmlSecTransformSha256Id})
        ok = ok && xmlSecDSigCtxEnableReferenceTransform(ctx, id) == 0;
    for (xmlSecTransformId id : {xmlSecTransformInclC14NId, xmlSecTransformExclC14NId, xmlSecTransformRsaSha256Id})
        ok = ok && xmlSecDSigCtxEnableSignatureTransform(ctx, id) == 0;
    if (!ok) {
        xmlSecDSigCtxDestroy(ctx);
        return nullptr;
    }
    return ctx;
}

xmlDoc* Parse(std::string_view text) {
    // No network, no DTD loaded, no entities substituted.
    return xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
}

xmlSecKeyPtr LoadKey(std::string_view pem, bool publicOnly) {
    if (!Ready() || pem.empty()) return nullptr;
    const auto* data = reinterpret_cast<const xmlSecByte*>(pem.data());
    xmlSecKeyPtr key = xmlSecCryptoAppKeyLoadMemory(data, pem.size(), xmlSecKeyDataFormatPem, nullptr, nullptr, nullptr);
    if (!key && publicOnly)
        key = xmlSecCryptoAppKeyLoadMemory(data, pem.size(), xmlSecKeyDataFormatCertPem, nullptr, nullptr, nullptr);
    return key;
}

}  // namespace

struct SignatureCheck::Key {
    xmlSecKeyPtr key;
    ~Key() { xmlSecKeyDestroy(key); }
};

SignatureCheck::SignatureCheck(std::unique_ptr<Key> key) : key_(std::move(key)) {}
SignatureCheck::SignatureCheck(SignatureCheck&&) noexcept = default;
SignatureCheck& SignatureCheck::operator=(SignatureCheck&&) noexcept = default;
SignatureCheck::~SignatureCheck() = default;

std::optional<SignatureCheck> SignatureCheck::FromPem(std::string_view pem) {
    xmlSecKeyPtr key = LoadKey(pem, true);
    if (!key) return std::nullopt;
    return SignatureCheck(std::unique_ptr<Key>(new Key{key}));
}

std::optional<SignatureCheck> SignatureCheck::FromTrustedFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    struct stat st;
    if (!in || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & 022)) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return FromPem(text.str());
}

std::optional<SignatureCheck> SignatureCheck::FromInstalledKey(std::string* error) {
    auto fail = [&](std::string why) -> std::optional<SignatureCheck> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    const std::string where = "HKLM\\" + qv::ToUtf8(kSettingsKey) + " value " + qv::ToUtf8(kKeyFileValue);
    DWORD size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSettingsKey, kKeyFileValue, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS ||
        size <= sizeof(char16_t))
        return fail(where + " names no key file");
    std::u16string path(size / sizeof(char16_t), u'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSettingsKey, kKeyFileValue, RRF_RT_REG_SZ, nullptr, path.data(), &size) != ERROR_SUCCESS)
        return fail(where + " cannot be read");
    path.resize(std::u16string_view(path.c_str()).size());
    std::optional<SignatureCheck> check = FromTrustedFile(qv::ToUtf8(path));
    if (!check) return fail("the key file " + qv::ToUtf8(path) + " (" + where + ") is missing, writable by others or holds no key");
    return check;
}

SignatureVerdict SignatureCheck::Check(std::string_view document, XmlDocument* tree) const {
    if (tree) tree->reset();
    XmlDocument doc(Parse(document));
    if (!doc) return SignatureVerdict::BadSignature;
    xmlNode* sig = AcceptedSignature(doc.get());
    xmlSecDSigCtxPtr ctx = sig ? Context(key_->key) : nullptr;
    if (!ctx) return SignatureVerdict::BadSignature;
    SignatureVerdict verdict = SignatureVerdict::BadSignature;
    if (xmlSecDSigCtxVerify(ctx, sig) == 0) {
        if (ctx->status == xmlSecDSigStatusSucceeded) {
            verdict = SignatureVerdict::Valid;
        } else {
            // Every digest matched, so the content is as signed: the
            // signature value is another key's.
            bool digests = xmlSecPtrListGetSize(&ctx->signedInfoReferences) == 1;
            for (xmlSecSize i = 0; digests && i < xmlSecPtrListGetSize(&ctx->signedInfoReferences); ++i) {
                auto* ref = static_cast<xmlSecDSigReferenceCtxPtr>(xmlSecPtrListGetItem(&ctx->signedInfoReferences, i));
                digests = ref && ref->status == xmlSecDSigStatusSucceeded;
            }
            if (digests) verdict = SignatureVerdict::KeyMismatch;
        }
    }
    xmlSecDSigCtxDestroy(ctx);
    if (verdict == SignatureVerdict::Valid && tree) *tree = std::move(doc);
    return verdict;
}

std::optional<std::string> SignatureCheck::Sign(std::string_view document, std::string_view privateKeyPem) {
    std::unique_ptr<Key> key(new Key{LoadKey(privateKeyPem, false)});
    if (!key->key) return std::nullopt;
    XmlDocument doc(Parse(document));
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root) return std::nullopt;
    xmlNode* sig = xmlSecTmplSignatureCreate(doc.get(), xmlSecTransformExclC14NId, xmlSecTransformRsaSha256Id, nullptr);
    if (!sig || !xmlAddChild(root, sig)) return std::nullopt;
    xmlNode* ref = xmlSecTmplSignatureAddReference(sig, xmlSecTransformSha256Id, nullptr, reinterpret_cast<const xmlChar*>(""), nullptr);
    if (!ref || !xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId)) return std::nullopt;
    xmlSecDSigCtxPtr ctx = Context(key->key);
    if (!ctx) return std::nullopt;
    bool ok = xmlSecDSigCtxSign(ctx, sig) == 0;
    xmlSecDSigCtxDestroy(ctx);
    if (!ok) return std::nullopt;
    xmlChar* out = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc.get(), &out, &size, "UTF-8");
    if (!out) return std::nullopt;
    std::string text(reinterpret_cast<char*>(out), static_cast<size_t>(size));
    xmlFree(out);
    return text;
}

}  // namespace qv::support
