// What the colour centre's pages learn of an ICC profile before installing
// it: validity as an output profile of the expected colour space, its
// description, and the print conditions of its characterization target.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace iccprofile {

// The record size the pages read back as cbSize.
inline constexpr long kRecordSize = 1112;
// At most this much of the characterization target is read.
inline constexpr size_t kTargetLimit = 614400;
// Limits of the texts, in bytes of their UTF-8 form.
inline constexpr size_t kTextLimit = 255, kGlossLimit = 3, kNameLimit = 63;

enum PrintQuality : int { kUnknownQuality = -1, kFast = 0, kNormal = 1, kBest = 2 };

struct ProfileInfo {
    std::u16string mediaId, mediaName, paperCategory, gloss, preset, profileName;
    int printQuality = kFast;  // where the target is missing or unreadable
    bool isQvIcc = false;
    bool isValid = false;
};

// Reads the profile at path (UTF-8); expectRgb accepts RGB data, else CMYK.
// None when the file cannot be opened or is no ICC profile; a profile of
// another class, space, tag set or version comes back not valid, with its
// name but without print conditions. lcms2's messages are not shown.
std::optional<ProfileInfo> ReadProfile(const std::string& path, bool expectRgb);

// One page's accessor: the expected space and the last profile read.
class ProfileAccessor {
public:
    // "RGB" exactly expects RGB at the next load; anything else CMYK.
    void SetColorSpace(std::u16string_view space) { expectRgb_ = space == u"RGB"; }
    // Every load replaces all that the last one read, so nothing of an
    // earlier profile is ever shown as this one's.
    void Load(const std::string& path) { info_ = ReadProfile(path, expectRgb_); }
    bool loaded() const { return info_.has_value(); }
    // Only while loaded.
    const ProfileInfo& info() const { return *info_; }

private:
    bool expectRgb_ = false;
    std::optional<ProfileInfo> info_;
};

}  // namespace iccprofile
