// Reading a profile with lcms2.
#include "ProfileReader.h"

#include <lcms2.h>
#include <strings.h>

#include <memory>
#include <vector>

#include "base/strconv.h"

namespace iccprofile {
namespace {

void Quiet(cmsContext, cmsUInt32Number, const char*) {}

// One context for every reader, whose messages go nowhere; lcms2's
// process-wide handler is left to whoever else uses the library.
cmsContext QuietContext() {
    // The context is made once, on first use, even if several threads arrive together, and is
    // never deleted. If creation fails, the null is kept for the life of the process, which is why
    // ReadProfile tests it before opening anything.
    static const cmsContext context = [] {
        cmsContext c = cmsCreateContext(nullptr, nullptr);
        if (c) cmsSetLogErrorHandlerTHR(c, &Quiet);
        return c;
    }();
    return context;
}

struct ProfileCloser {
    void operator()(void* h) const { cmsCloseProfile(h); }
};
struct It8Closer {
    void operator()(void* h) const { cmsIT8Free(h); }
};

// The first bytes of text, at most limit, not cutting a UTF-8 sequence.
std::string Cut(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    // text[n] is the first byte to be dropped; while it is a continuation byte the cut moves back
    // to the start of its character. With limit 4, "abcé" is five bytes and text[4] is the second
    // byte of é, so n falls to 3 and "abc" remains.
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    text.resize(n);
    return text;
}

// A text tag's text in its first language; none when the tag is missing.
std::optional<std::u16string> TagText(cmsHPROFILE h, cmsTagSignature tag) {
    const auto* mlu = static_cast<const cmsMLU*>(cmsReadTag(h, tag));
    if (!mlu) return std::nullopt;
    const cmsUInt32Number bytes = cmsMLUgetWide(mlu, cmsNoLanguage, cmsNoCountry, nullptr, 0);
    // The first call returned the size in bytes. The extra zeroed element guarantees an end for
    // the loop below, even when that size is 0.
    std::vector<wchar_t> wide(bytes / sizeof(wchar_t) + 1, L'\0');
    cmsMLUgetWide(mlu, cmsNoLanguage, cmsNoCountry, wide.data(), cmsUInt32Number(wide.size() * sizeof(wchar_t)));
    std::u16string text;
    for (const wchar_t* p = wide.data(); *p; ++p) {
        const char32_t c = static_cast<char32_t>(*p);
        if (c < 0x10000) {
            text += static_cast<char16_t>(c);
        } else if (c <= 0x10FFFF) {
            // A character beyond 16 bits becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600,
            // giving 0xD83D here and 0xDE00 next. Values above 0x10FFFF are dropped.
            text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            text += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return text;
}

// The limit counts UTF-8 bytes, not UTF-16 units, hence the trip through UTF-8 and back.
std::u16string Limited(const std::u16string& text, size_t limit) { return qv::ToUtf16(Cut(qv::ToUtf8(text), limit)); }

// The device's model, with its maker where the model does not already say it.
std::u16string ProductName(cmsHPROFILE h) {
    const std::u16string maker = TagText(h, cmsSigDeviceMfgDescTag).value_or(u"");
    const std::u16string model = TagText(h, cmsSigDeviceModelDescTag).value_or(u"");
    if (maker.empty() && model.empty()) return u"";
    // Equal first eight characters count as the model already naming its maker. "P900" by "Acme"
    // becomes "P900 - Acme", but "Acme Jet P900" by "Acme Jet Inc" stays as it is, as does a model
    // of more than 30 characters.
    if (maker.empty() || model.compare(0, 8, maker, 0, 8) == 0 || model.size() > 30) return model;
    return model + u" - " + maker;
}

bool IsValid(cmsHPROFILE h, bool expectRgb) {
    if (cmsGetDeviceClass(h) != cmsSigOutputClass) return false;
    if (cmsGetColorSpace(h) != (expectRgb ? cmsSigRgbData : cmsSigCmykData)) return false;
    // Lookup tables are needed in both directions, for the perceptual (0) and the colorimetric (1)
    // intent, as well as the white point.
    for (cmsTagSignature tag : {cmsSigMediaWhitePointTag, cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigBToA0Tag,
                                cmsSigBToA1Tag})
        if (!cmsIsTag(h, tag)) return false;
    // The major version sits in the top byte, so 2.4 (0x02400000) passes and 4.0 and later are
    // refused.
    return cmsGetEncodedICCversion(h) < 0x04000000;
}

// The print conditions of the characterization target, where it has them.
void ReadPrintConditions(cmsHPROFILE h, ProfileInfo& info) {
    const auto* mlu = static_cast<const cmsMLU*>(cmsReadTag(h, cmsSigCharTargetTag));
    if (!mlu) return;
    const cmsUInt32Number whole = cmsMLUgetASCII(mlu, cmsNoLanguage, cmsNoCountry, nullptr, 0);
    if (whole == 0) return;
    // The cap bounds the memory a huge target can claim; text past kTargetLimit is not parsed, so
    // keywords there are not found.
    std::vector<char> text(std::min<size_t>(whole, kTargetLimit + 1), '\0');
    cmsMLUgetASCII(mlu, cmsNoLanguage, cmsNoCountry, text.data(), cmsUInt32Number(text.size()));
    const size_t length = strnlen(text.data(), text.size());
    std::unique_ptr<void, It8Closer> it8(cmsIT8LoadFromMem(QuietContext(), text.data(), cmsUInt32Number(length)));
    if (!it8) return;
    auto keyword = [&](const char* name) -> std::optional<std::string> {
        const char* v = cmsIT8GetProperty(it8.get(), name);
        if (!v) return std::nullopt;
        // The value is copied because lcms2's pointer belongs to it8.
        return std::string(v);
    };
    if (auto quality = keyword("QV_PRINTCOND_PQ")) {
        // The keyword's presence alone sets the flag: "best" gives kBest, while an unlisted word
        // gives kUnknownQuality, yet both count as isQvIcc.
        info.isQvIcc = true;
        const char* q = quality->c_str();
        info.printQuality = !strcasecmp(q, "FAST") ? kFast : !strcasecmp(q, "NORMAL") ? kNormal
                            : !strcasecmp(q, "BEST")                                  ? kBest
                                                                                       : kUnknownQuality;
    } else {
        info.printQuality = kUnknownQuality;
    }
    const struct {
        const char* name;
        std::u16string ProfileInfo::*field;
        size_t limit;
    } texts[] = {{"QV_PRINTCOND_MID", &ProfileInfo::mediaId, kTextLimit},
                 {"QV_PRINTCOND_MNAME", &ProfileInfo::mediaName, kTextLimit},
                 {"QV_PRINTCOND_GL", &ProfileInfo::gloss, kGlossLimit},
                 {"QV_PRINTCOND_SET", &ProfileInfo::preset, kTextLimit},
                 {"QV_PRINTCOND_PAPER", &ProfileInfo::paperCategory, kTextLimit}};
    // A keyword the target lacks leaves its field as it was, so absent conditions stay at their
    // defaults.
    for (const auto& t : texts)
        if (auto v = keyword(t.name)) info.*t.field = qv::ToUtf16(Cut(*v, t.limit));
}

}  // namespace

std::optional<ProfileInfo> ReadProfile(const std::string& path, bool expectRgb) {
    const cmsContext context = QuietContext();
    if (!context) return std::nullopt;
    std::unique_ptr<void, ProfileCloser> h(cmsOpenProfileFromFileTHR(context, path.c_str(), "r"));
    // Only a missing context or a file lcms2 cannot open gives no result; a profile that fails
    // IsValid still comes back, with its name and isValid false.
    if (!h) return std::nullopt;
    ProfileInfo info;
    info.isValid = IsValid(h.get(), expectRgb);
    auto desc = TagText(h.get(), cmsSigProfileDescriptionTag);
    info.profileName = Limited(desc && desc->compare(0, 7, u"Copyrig") != 0 ? *desc : ProductName(h.get()), kNameLimit);
    // Print conditions are read for valid profiles only, so for others isQvIcc and the media texts
    // keep their defaults.
    if (info.isValid) ReadPrintConditions(h.get(), info);
    return info;
}

}  // namespace iccprofile
