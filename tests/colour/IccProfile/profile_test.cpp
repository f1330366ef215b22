// The ICC profile accessor by name, as a page script reads a profile's
// validity, name and print conditions, over output profiles made with
// lcms2 in the test's own folder.
#include <string>
#include <vector>

#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "common/CallByName.h"
#include "common/ComText.h"
#include "icc_profiles.h"
#include "qvtest.h"
#include "script.h"

namespace {

using qv::test::Args;
using qv::test::IccProfileSpec;
using qv::test::It8Target;

// The print conditions of a profile from the maker's profiling tools.
const std::vector<std::string> kConditions = {
    "QV_PRINTCOND_PQ \"best\"",          "QV_PRINTCOND_MID \"photo-gloss\"",
    "QV_PRINTCOND_MNAME \"Photo Gloss 200\"", "QV_PRINTCOND_GL \"GLOSSY\"",
    "QV_PRINTCOND_SET \"Photo\"",         "QV_PRINTCOND_PAPER \"Photo papers\""};

// What a page reads; texts of a getter that failed read "<failed>".
struct Seen {
    // Every property is kept as text, whatever its variant type, so one comparison covers a whole
    // read and a failed getter differs from an empty text.
    std::string valid, qv, quality, gloss, id, name, category, preset, profile, size;
    bool operator==(const Seen&) const = default;
};
// Lets a failed EXPECT_EQ print both sides field by field; it must stay in the namespace of Seen
// to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& o, const Seen& s) {
    return o << "valid=" << s.valid << " qv=" << s.qv << " q=" << s.quality << " gloss=" << s.gloss << " id=" << s.id
             << " name=" << s.name << " category=" << s.category << " preset=" << s.preset << " profile=" << s.profile
             << " size=" << s.size;
}

class Accessor : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        folder_ = MakeDir("profiles");
        ASSERT_EQ(S_OK, qv::CreateByProgId(u"RAZAD.ICCProfileAccessor", accessor_));
    }
    // Returns the path even if the write failed. EXPECT is used because ASSERT returns no value
    // and so cannot stand in a function that returns one.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = folder_ + "/" + name;
        EXPECT_TRUE(qv::test::WriteFile(path, bytes));
        return path;
    }
    std::string Profile(const std::string& name, const IccProfileSpec& spec) {
        const std::string bytes = qv::test::IccProfileBytes(spec);
        EXPECT_FALSE(bytes.empty()) << name;
        return Write(name, bytes);
    }
    HRESULT Put(const char16_t* property, const std::string& value) {
        return qv::test::Script(accessor_.get())
            .Call(property, Args().Text(qv::ToUtf16(value)), nullptr, DISPATCH_PROPERTYPUT);
    }
    // Turns the property's variant into text by its type: a VT_BOOL gives "true" or "false", a
    // VT_I4 its decimal digits and a VT_BSTR its UTF-8 text. A type outside these shows as its
    // number, such as "<vt 5>", so a changed property type fails the comparison instead of passing
    // as an empty text.
    std::string Get(const char16_t* property) {
        HRESULT hr = E_FAIL;
        qv::test::Script s(accessor_.get());
        qv::Variant v;
        hr = s.Call(property, Args(), v.put(), DISPATCH_PROPERTYGET);
        if (FAILED(hr)) return "<failed>";
        if (v.v.vt == VT_BOOL) return v.v.boolVal ? "true" : "false";
        if (v.v.vt == VT_I4) return std::to_string(v.v.lVal);
        return v.v.vt == VT_BSTR ? qv::ToUtf8(qv::View(v.v.bstrVal)) : "<vt " + std::to_string(v.v.vt) + ">";
    }
    Seen Read() {
        // Aggregate initialisation goes by position, so this order must match the declaration
        // order of Seen; two swapped getters would still compile, as all fields are strings.
        return {Get(u"isValid"), Get(u"isQVICC"), Get(u"printQ"),    Get(u"glossO"),      Get(u"mediaID"),
                Get(u"mediaName"), Get(u"paperCategory"), Get(u"preset"), Get(u"profileName"), Get(u"cbSize")};
    }
    std::string folder_;
    qv::ComPtr<IUnknown> accessor_;
};

// What kConditions should give: PQ "best" reads as quality 2, GL "GLOSSY" is shortened to GLO, and
// MID, MNAME, PAPER and SET come back unchanged as media ID, media name, category and preset. The
// size is 1112 for each loaded profile here, even with a target of hundreds of kilobytes, so it
// does not follow the file's length.
const Seen kFull{"true", "true", "2", "GLO", "photo-gloss", "Photo Gloss 200", "Photo papers", "Photo",
                 "Test output profile", "1112"};
// With nothing loaded, isValid still answers, with false, while the other getters fail.
const Seen kNotLoaded{"false", "<failed>", "<failed>", "<failed>", "<failed>", "<failed>", "<failed>", "<failed>",
                      "<failed>", "<failed>"};
// Valid, name read, no target: no print conditions.
const Seen kNoConditions{"true", "false", "0", "UNKNOWN", "", "", "", "", "Test output profile", "1112"};
// Loaded but not accepted: the name and size are still read, while the print conditions stay at
// their defaults even if the profile has a full target. This is what separates it from kNotLoaded.
const Seen kNotValid{"false", "false", "0", "UNKNOWN", "", "", "", "", "Test output profile", "1112"};

TEST_F(Accessor, ProfilesReadAsTheirClassSpaceVersionTagsAndTargetSay) {
    IccProfileSpec full;
    full.target = It8Target(kConditions);
    // A target just within what is read, and one past it (cut, so no document).
    IccProfileSpec within = full, beyond = full;
    within.target = It8Target(kConditions, 24000);
    beyond.target = It8Target(kConditions, 30000);
    // These two guard the test data: if the generator's line length changed, both targets could
    // land on the same side of the 614400 bytes and the limit would go untested.
    ASSERT_LT(within.target.size(), 614400u);
    ASSERT_GT(beyond.target.size(), 614400u);

    auto bytes = [](const IccProfileSpec& spec) {
        std::string b = qv::test::IccProfileBytes(spec);
        EXPECT_FALSE(b.empty());
        return b;
    };
    // Applies one change to a copy of the full profile, so a case differs from kFull only by what
    // its lambda touches, and full itself stays intact for the next case.
    auto with = [&](auto change) {
        IccProfileSpec s = full;
        change(s);
        return bytes(s);
    };
    // The quality cases show how two fields part. Without the PQ keyword isQVICC is false and the
    // quality -1, though the media ID is still read; with PQ "ultra" isQVICC is true and the
    // quality again -1. With no readable target the quality is 0 instead. So isQVICC follows the
    // presence of the keyword, not whether its value is known.
    const struct {
        const char* name;
        std::string bytes;
        const char* space;  // the ColorSpace put first, null for none
        Seen seen;
    } cases[] = {
        {"a CMYK output profile of the profiling tools", bytes(full), nullptr, kFull},
        {"a target within the limit", bytes(within), nullptr, kFull},
        {"a target past the limit is cut and not read", bytes(beyond), nullptr, kNoConditions},
        {"the wrong class", with([](IccProfileSpec& s) { s.kind = cmsSigDisplayClass; }), nullptr, kNotValid},
        {"an input profile", with([](IccProfileSpec& s) { s.kind = cmsSigInputClass; }), nullptr, kNotValid},
        {"version 4", with([](IccProfileSpec& s) { s.version = 4.3; }), nullptr, kNotValid},
        {"without 'targ'", with([](IccProfileSpec& s) { s.target.clear(); }), nullptr, kNoConditions},
        {"a target that is no IT8 text", with([](IccProfileSpec& s) { s.target = "just words"; }), nullptr,
         kNoConditions},
        {"a target without the quality keyword",
         with([](IccProfileSpec& s) { s.target = It8Target({"QV_PRINTCOND_MID \"m-1\""}); }), nullptr,
         {"true", "false", "-1", "UNKNOWN", "m-1", "", "", "", "Test output profile", "1112"}},
        {"an unknown quality, no gloss",
         with([](IccProfileSpec& s) { s.target = It8Target({"QV_PRINTCOND_PQ \"ultra\""}); }),
         nullptr, {"true", "true", "-1", "UNKNOWN", "", "", "", "", "Test output profile", "1112"}},
        {"without a B2A1 table", with([](IccProfileSpec& s) { s.omit = {cmsSigBToA1Tag}; }), nullptr, kNotValid},
        {"without a white point", with([](IccProfileSpec& s) { s.omit = {cmsSigMediaWhitePointTag}; }), nullptr,
         kNotValid},
        {"CMYK where RGB is expected", bytes(full), "RGB", kNotValid},
        {"RGB where RGB is expected", with([](IccProfileSpec& s) { s.space = cmsSigRgbData; }), "RGB", kFull},
        {"RGB expected in lower case means CMYK", with([](IccProfileSpec& s) { s.space = cmsSigRgbData; }), "rgb",
         kNotValid},
        {"a copyright for a description names the product",
         with([](IccProfileSpec& s) {
             s.description = "Copyright 2026";
             s.maker = "Corvanne";
             s.model = "Plotara";
         }),
         nullptr, {"true", "true", "2", "GLO", "photo-gloss", "Photo Gloss 200", "Photo papers", "Photo",
                       "Plotara - Corvanne", "1112"}},
        {"a long description is cut", with([](IccProfileSpec& s) { s.description = std::string(100, 'd'); }),
         nullptr, {"true", "true", "2", "GLO", "photo-gloss", "Photo Gloss 200", "Photo papers", "Photo",
                   std::string(63, 'd'), "1112"}},
        {"not ICC at all", "CGATS.17\nthis is no profile\n", nullptr, kNotLoaded},
        {"an ICC header cut short", qv::test::IccProfileBytes(full).substr(0, 200), nullptr, kNotLoaded},
        {"an empty file", std::string(), nullptr, kNotLoaded},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh accessor each time, so the expected space starts unset.
        ASSERT_EQ(S_OK, qv::CreateByProgId(u"RAZAD.ICCProfileAccessor", accessor_));
        // Put before the path, so that the expected space is already set when the profile is
        // named.
        if (c.space) {
            EXPECT_EQ(S_OK, Put(u"ColorSpace", c.space));
        }
        const std::string name = "p" + std::to_string(++n) + ".icc";
        // The put answers S_OK even for junk or an empty file; whether a profile was loaded shows
        // only in the getters, which is why each case reads them all.
        EXPECT_EQ(S_OK, Put(u"ProfilePath", Write(name, c.bytes)));
        EXPECT_EQ(c.seen, Read());
    }
    // A file that is not there, and a folder.
    EXPECT_EQ(S_OK, Put(u"ProfilePath", folder_ + "/absent.icc"));
    EXPECT_EQ(kNotLoaded, Read());
    EXPECT_EQ(S_OK, Put(u"ProfilePath", folder_));
    EXPECT_EQ(kNotLoaded, Read());
}

TEST_F(Accessor, EachProfileShowsItsOwnTextsNeverThoseOfTheOneBefore) {
    IccProfileSpec first;
    first.target = It8Target(kConditions);
    IccProfileSpec second;
    // An empty description must read as an empty name. The second profile also lacks all
    // conditions but the quality, so any text left over from the first would show.
    second.description.clear();
    second.target = It8Target({"QV_PRINTCOND_PQ \"fast\""});
    const std::string a = Profile("first.icc", first), b = Profile("second.icc", second);
    EXPECT_EQ(S_OK, Put(u"ProfilePath", a));
    EXPECT_EQ(kFull, Read());
    EXPECT_EQ(S_OK, Put(u"ProfilePath", b));
    // The extra parentheses keep the macro from taking the commas inside the braces as separators
    // of its own arguments.
    EXPECT_EQ((Seen{"true", "true", "0", "UNKNOWN", "", "", "", "", "", "1112"}), Read());
    // After a file that is no profile, nothing is loaded; the next profile
    // again shows only its own.
    EXPECT_EQ(S_OK, Put(u"ProfilePath", Write("junk.icc", "junk")));
    EXPECT_EQ(kNotLoaded, Read());
    EXPECT_EQ(S_OK, Put(u"ProfilePath", a));
    EXPECT_EQ(kFull, Read());
    // A profile with a description but no target, loaded right after a full one: the name is read
    // and the conditions must fall back to their defaults.
    EXPECT_EQ(S_OK, Put(u"ProfilePath", Profile("plain.icc", IccProfileSpec{})));
    EXPECT_EQ(kNoConditions, Read());
}

TEST_F(Accessor, ANullPathIsRefusedAndNothingIsLoadedAtFirst) {
    EXPECT_EQ(kNotLoaded, Read());
    qv::ComPtr<IDispatch> d;
    ASSERT_EQ(S_OK, accessor_->QueryInterface(IID_IDispatch, d.put_void()));
    qv::Args a;
    // Put can only send a text, so the null argument is built by hand and sent through IDispatch.
    // Unlike the path of an absent file, which is accepted, a null is answered with E_FAIL.
    a.Null();
    EXPECT_EQ(E_FAIL, qv::CallByName(d.get(), u"ProfilePath", a, DISPATCH_PROPERTYPUT));
    EXPECT_EQ(kNotLoaded, Read());
}

}  // namespace
