// The QFX feature's cameras and lights: the certified ones in the product's
// "qfx.zip", the user's own in "customqfx.zip" with their profile texts.
#include "TicketLink.h"
#include "TicketRequest.h"
#include "ToolLists.h"

namespace ticketcomm {

using namespace tools;

namespace {

const char16_t kProductQfx[] = u"qfx.zip";
const char16_t kUserQfx[] = u"customqfx.zip";

struct Kind {
    const ListForm& form;
    const char16_t* entry;   // the list's entry in both archives
    const char16_t* folder;  // where the user's profile texts go
};
const Kind kCameraKind{kCameras, u"CameraList.xml", u"customcameras\\"};
const Kind kLightKind{kLights, u"LightList.xml", u"customlights\\"};

const Kind& KindOf(const std::string& deviceType) {
    return deviceType == "CAMERA" ? kCameraKind : kLightKind;
}

// The position of the named device among all of its kind in the document;
// 0 when it is not there.
long Position(const std::vector<Entry>& all, const std::u16string& name) {
    if (name.empty()) return 0;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].name == name) return static_cast<long>(i);
    return 0;
}

}  // namespace

HRESULT TicketLink::GetQFXListRequest(IUnknown* params, Text& text) {
    return Frame("CTicketComm::GetQFXListRequest", params, [&](Ticket& t) {
        const std::u16string productPath = ProductArchivePath(kProductQfx);
        Archives archives;
        archives.OpenProduct(productPath);
        // Certified lists go into the document as stored; custom ones are ours.
        std::u16string certified[2], custom;
        std::vector<Entry> all[2];
        const Kind* kinds[2] = {&kCameraKind, &kLightKind};
        for (int k = 0; k < 2; ++k) {
            certified[k] = archives.Get(kinds[k]->entry);
            all[k] = ReadList(certified[k], kinds[k]->form);
        }
        long positions[2] = {0, 0};
        const std::u16string userPath = UserArchivePath(kUserQfx);
        if (PathExists(userPath)) {
            archives.OpenUser(userPath);
            custom = u"\t<devices certified=\"false\">\n";
            std::vector<Entry> own[2];
            for (int k = 0; k < 2; ++k) {
                const std::u16string listText = archives.Get(kinds[k]->entry);
                own[k] = ReadList(listText, kinds[k]->form);
                custom += listText;
            }
            custom += u"\t</devices>\n";
            for (int k = 0; k < 2; ++k) {
                if (own[k].empty()) continue;
                const Entry separator = Separator(std::max(LongestName(all[k]), LongestName(own[k])));
                certified[k] = InsertBeforeEnd(certified[k], kinds[k]->form, SeparatorText(separator, kinds[k]->form));
                all[k].push_back(separator);
                all[k].insert(all[k].end(), own[k].begin(), own[k].end());
            }
            try {
                const std::u16string prefs = archives.Get(u"Preferences.xml");
                positions[0] = Position(all[0], PreferredName(prefs, u"camera"));
                positions[1] = Position(all[1], PreferredName(prefs, u"light"));
            } catch (...) {
                QV_LOG(3, "Could not retrieve prefered camera and light");
                positions[0] = positions[1] = 0;
            }
        }
        text = u"<devicelist>\n\t<devices certified=\"true\">\n" + certified[0] + certified[1] + u"\t</devices>\n" + custom +
               u"</devicelist>";
        t.Set(u"defaultCamera", std::to_string(positions[0]));
        t.Set(u"defaultLight", std::to_string(positions[1]));
        t.Outcome("OK", 5, "GetQFXListRequest successfully executed");
        return S_OK;
    });
}

HRESULT TicketLink::AddDeviceRequest(IUnknown* params) {
    return Frame("CTicketComm::AddDeviceRequest", params, [&](Ticket& t) {
        const Kind& kind = KindOf(Required(t, u"DeviceType"));
        const std::u16string profilePath = qv::ToUtf16(Required(t, u"ProfilePath"));
        const FileParts parts = SplitPath(profilePath);
        if (const char* why = Refusal(parts, {u"txt"})) {
            t.Outcome("INVALID-FORMAT", 5, why);
            return S_OK;
        }
        const std::u16string productPath = ProductArchivePath(kProductQfx);
        Archives archives;
        archives.OpenProduct(productPath);
        auto done = [&](const char* outcome) {
            t.Outcome(outcome, 5, "AddDevice successfully executed");
            return S_OK;
        };
        if (FindName(ReadList(archives.Get(kind.entry), kind.form), parts.name)) return done("DEVICE-ALREADY-EXISTS");

        const std::u16string userPath = UserArchivePath(kUserQfx);
        UserArchiveLock lock(userPath);
        bool existed = false;
        std::vector<Entry> own = OpenUserList(archives, userPath, kind.entry, kind.form, existed);
        if (FindName(own, parts.name)) return done("DEVICE-ALREADY-EXISTS");
        std::u16string profile;
        if (!ReadTextFile(profilePath, profile)) {
            t.Outcome("FILE-NOT-FOUND", 1, "Cannot read profile file, file not found!");
            return S_OK;
        }
        QV_LOG(3, "Profile file found... reading information!");
        const std::u16string entry = kind.folder + parts.file;
        own.push_back({parts.name, entry});
        archives.Add(kind.entry, WriteList(own, kind.form));
        // A new archive gets the other kind's empty list; an existing one keeps its own.
        if (!existed) {
            const Kind& other = &kind == &kCameraKind ? kLightKind : kCameraKind;
            archives.Add(other.entry, WriteList({}, other.form));
        }
        archives.Add(entry, profile);
        done("OK");
        t.Set(u"AddedDeviceName", std::u16string_view(parts.name));
        return S_OK;
    });
}

HRESULT TicketLink::RemoveDeviceRequest(IUnknown* params) {
    return Frame("CTicketComm::RemoveDeviceRequest", params, [&](Ticket& t) {
        const Kind& kind = KindOf(Required(t, u"DeviceType"));
        const std::u16string name = qv::ToUtf16(Required(t, u"DeviceName"));
        const std::u16string profilePath = qv::ToUtf16(Required(t, u"RelativeProfilePath"));
        auto done = [&](const char* outcome) {
            t.Outcome(outcome, 5, "RemoveDevice successfully executed");
            return S_OK;
        };
        if (profilePath.find(u"custom") == std::u16string::npos) return done("CANNOT-DELETE-DEVICE");
        // Only the entry that is this device, by its whole name and profile.
        const Removal r = RemoveFromUserList(UserArchivePath(kUserQfx), kind.entry, kind.form,
                                             [&](const Entry& e) { return e.name == name && e.where == profilePath; });
        if (r == Removal::kNoArchive) {
            t.Outcome("FILE-NOT-FOUND", 5, "Custom archive not found");
            return E_FAIL;
        }
        if (r == Removal::kNotFound) return done("DEVICE-NOT-FOUND");
        return done("OK");
    });
}

}  // namespace ticketcomm
