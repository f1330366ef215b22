// The QFX launch: the chosen devices' profiles and the colour tables staged
// as working files, the choice remembered in the user's archive, the input
// files checked and the result reported. The computation that would read
// the working files is not part of this component (docs/colour-tools.md).
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "TicketLink.h"
#include "TicketRequest.h"
#include "ToolLists.h"
#include "WorkFolder.h"
#include "base/strconv.h"
#include "fs/fs.h"

namespace ticketcomm {

using namespace tools;

namespace {

namespace sfs = std::filesystem;

const char kUnknown[] = "Error! Unknown exception thrown!";

// The inputs, all required, in the order they are read.
#define QV_QFX_INPUTS                                                                                          \
    u"artworkImage", u"artworkMeasurement", u"whiteboardImage", u"whiteboardMeasurement", u"cameraProfile", \
        u"lightProfile", u"cameraName", u"lightName", u"outputDir", u"outputSuffix"
const char16_t* const kInputs[] = {QV_QFX_INPUTS};

const char16_t* const kTables[] = {u"ciexyz_spectrum.txt", u"ciexyz_wavelengths.txt", u"d50.txt", u"XYTerms_Surface.txt"};

// The entry's text as a working file.
void Stage(Archives& archives, const std::u16string& entry, const sfs::path& file) {
    const std::u16string text = archives.Get(entry);
    if (text.empty()) throw Failed{"Received zero length string!"};
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw Failed{"Couldn't open file!"};
    const std::string bytes = WorkingFileBytes(text);
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush()) throw Failed{kUnknown};
}

const char* ResultCodeWord(long code) {
    if (code == 1) return "success";
    const long formats[][2] = {{1003, 1012}, {1019, 1021}, {1025, 1027}, {1042, 1050}, {1059, 1064}, {1069, 1096}};
    for (const auto& range : formats)
        if (code >= range[0] && code <= range[1]) return "fileFormatFail";
    return "genericFail";
}

}  // namespace

HRESULT TicketLink::LaunchQFX(IUnknown* params) {
    return Frame("CTicketComm::LaunchQFX", params, [&](Ticket& t) {
        std::u16string in[std::size(kInputs)];
        for (size_t i = 0; i < std::size(kInputs); ++i) in[i] = qv::ToUtf16(Required(t, kInputs[i]));
        const std::u16string &artworkImage = in[0], &artworkMeasurement = in[1], &whiteboardImage = in[2],
                             &whiteboardMeasurement = in[3], &outputDir = in[8];
        const Entry camera{in[6], in[4]}, light{in[7], in[5]};
        try {
            const bool customCamera = camera.where.rfind(u"custom", 0) == 0;
            const bool customLight = light.where.rfind(u"custom", 0) == 0;
            WorkFolder work("qv-qfx-");
            const sfs::path cameraFile = work / u"tempCameraProfile.tempfile", lightFile = work / u"tempLightsProfile.tempfile";
            Archives archives;
            archives.OpenProduct(ProductArchivePath(u"qfx.zip"));
            if (!customCamera) Stage(archives, camera.where, cameraFile);
            if (!customLight) Stage(archives, light.where, lightFile);
            for (const char16_t* table : kTables) Stage(archives, table, work / table);
            {
                const std::u16string userPath = UserArchivePath(u"customqfx.zip");
                UserArchiveLock lock(userPath);
                const bool existed = PathExists(userPath);
                archives.OpenUser(userPath);
                if (existed) {
                    if (customCamera) Stage(archives, camera.where, cameraFile);
                    if (customLight) Stage(archives, light.where, lightFile);
                } else {
                    archives.Add(u"CameraList.xml", WriteList({}, kCameras));
                    archives.Add(u"LightList.xml", WriteList({}, kLights));
                }
                archives.Add(u"Preferences.xml", WritePreferences(camera, light));
            }
            // The first missing input, in the order of their codes.
            const std::pair<const std::u16string*, long> inputs[] = {
                {&artworkImage, 1008}, {&artworkMeasurement, 1091}, {&whiteboardImage, 1093}, {&whiteboardMeasurement, 1092}};
            long code = 0;
            const char* word = nullptr;
            for (const auto& [path, missing] : inputs)
                if (!word && !PathExists(*path)) {
                    code = missing;
                    word = "fileFail";
                }
            if (!word) {
                std::error_code ec;
                sfs::create_directories(qv::fs::NativePath(outputDir), ec);
                if (ec) QV_LOG(1, "Cannot create the output folder %s", qv::ToUtf8(outputDir).c_str());
                // No computation here: its result code stays 0.
                word = ResultCodeWord(code);
            }
            t.Set(u"QFXResult", std::string_view(word));
            t.Set(u"QFXErrorCode", std::to_string(code));
            return code == 1 ? S_OK : E_FAIL;
        } catch (const Failed& f) {
            if (std::strcmp(f.message, kUnknown) == 0) {
                t.Set(u"QFXResult", std::string_view("genericFail"));
                t.Set(u"QFXErrorCode", std::string_view("0"));
            }
            throw;
        } catch (...) {
            t.Set(u"QFXResult", std::string_view("genericFail"));
            t.Set(u"QFXErrorCode", std::string_view("0"));
            throw;
        }
    });
}

HRESULT TicketLink::LaunchQFXRequest(IUnknown* params) {
    const char kName[] = "CTicketComm::LaunchQFXRequest";
    Timer("Entering", "LaunchQFXRequest");
    if (!AllInputs(params, kName, kInputs)) return E_FAIL;
    return StartWorker(params, kName, "LaunchQFX", {QV_QFX_INPUTS}, [](IICCParametersContainer* own) {
        const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        HRESULT hr;
        {
            TicketLink worker;
            hr = worker.LaunchQFX(own);
        }
        if (SUCCEEDED(init)) CoUninitialize();
        return hr;
    });
}

}  // namespace ticketcomm
