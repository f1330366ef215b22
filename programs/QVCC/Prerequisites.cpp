// What the program needs before it shows a page: the utility's installation,
// the printer's queue, and per-user state it can write.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "ColourCentre.h"
#include "IZivArchives.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/PlatformServices.h"
#include "common/UserLanguage.h"
#include "fs/fs.h"
#include "ui/dialogs.h"

namespace qvcc {
namespace {

// A string value of HKLM read through a buffer of cch characters.
std::optional<std::string> MachineText(const char* key, const char* value, DWORD cch) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, qv::ToUtf16(key).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
    std::u16string buf(cch + 1, u'\0');
    DWORD type = 0, cb = cch * sizeof(char16_t);
    const LONG r = RegQueryValueExW(k, qv::ToUtf16(value).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &cb);
    RegCloseKey(k);
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
    buf.resize(cb / sizeof(char16_t));
    while (!buf.empty() && buf.back() == u'\0') buf.pop_back();
    return qv::ToUtf8(buf);
}

// The utility-missing text in the user's language (its code's first part, or all of it for the two Chinese).
const char16_t* UtilityMissingText(const std::u16string& language) {
    static const std::pair<const char16_t*, const char16_t*> kTexts[] = {
        {u"zh-tw", u"必須安裝 Tessaly，Vellmar 才能正常執行。請從 QV Start-Up Kit DVD 或 QV 網站安裝 Tessaly。"},
        {u"zh-cn", u"必须安装 Tessaly，Vellmar 才能正常运行。请从 QV Start-Up Kit DVD 或 QV 网站安装 Tessaly。"},
        {u"ca", u"Cal instal·lar Tessaly perquè Vellmar funcioni correctament. Instal·leu Tessaly des del DVD QV Start-Up Kit o des del lloc web de QV."},
        {u"de", u"Tessaly muss installiert sein, damit Vellmar richtig funktioniert. Installieren Sie Tessaly von der QV Start-Up Kit-DVD oder von der QV-Website."},
        {u"es", u"Tessaly debe estar instalado para que Vellmar funcione correctamente. Instale Tessaly desde el DVD QV Start-Up Kit o desde el sitio web de QV."},
        {u"fr", u"Tessaly doit être installé pour que Vellmar fonctionne correctement. Installez Tessaly à partir du DVD QV Start-Up Kit ou du site Web QV."},
        {u"it", u"Per il corretto funzionamento di Vellmar è necessario installare Tessaly. Installare Tessaly dal DVD QV Start-Up Kit o dal sito Web QV."},
        {u"ja", u"Vellmar を正しく実行するには Tessaly をインストールする必要があります。QV Start-Up Kit DVD または QV Web サイトから Tessaly をインストールしてください。"},
        {u"ko", u"Vellmar가 올바르게 실행되려면 Tessaly를 설치해야 합니다. QV Start-Up Kit DVD 또는 QV 웹 사이트에서 Tessaly를 설치하십시오."},
        {u"pt", u"O Tessaly precisa estar instalado para que o Vellmar funcione corretamente. Instale o Tessaly a partir do DVD QV Start-Up Kit ou do site da QV."},
        {u"ru", u"Для правильной работы Vellmar необходимо установить Tessaly. Установите Tessaly с DVD-диска QV Start-Up Kit или с веб-сайта QV."},
    };
    for (const auto& [code, text] : kTexts) {
        const std::u16string c(code);
        if (language == c || (c.size() == 2 && language.compare(0, 2, c) == 0 && (language.size() == 2 || language[2] == u'-')))
            return text;
    }
    return u"Tessaly needs to be installed for Vellmar to run correctly. Please install Tessaly from the QV Start-Up Kit DVD "
           u"or from the QV Web site.";
}

// A file of the folder can be made, written and removed (the folder is made when missing).
bool FolderWritable(const std::string& folder) {
    SHCreateDirectoryExA(nullptr, folder.c_str(), nullptr);
    std::string path = folder + "/ruxXXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) return false;
    const bool wrote = write(fd, "write-", 6) == 6;
    close(fd);
    unlink(path.c_str());
    return wrote;
}

// The user's key can be opened for what the program and its pages do there.
bool UserKeyWritable(const char* path) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, qv::ToUtf16(path).c_str(), 0, nullptr, 0, KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY,
                        nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(k);
    return true;
}

}  // namespace

std::optional<std::string> GetUtilityRunPath() { return MachineText(kUtilityKey, "RunPU", 260); }
std::optional<std::string> GetColourCentreRunPath() { return MachineText(kVellmarKey, "RunCC", 260); }

bool IsPrinterInstalled(const std::string& name) {
    if (name == kNotApply) return true;
    for (const std::string& queue : RegistrySubKeys(kPrintersKey, HKEY_LOCAL_MACHINE))
        if (queue == name) return true;
    return false;
}

std::string GetPrinterDriverName(const std::string& name) {
    return MachineText((kPrintersKey + name).c_str(), "Printer Driver", 256).value_or("");
}

void ShowUtilityMissingMessage() {
    MessageBoxW(nullptr, UtilityMissingText(qv::StoredUserLanguage()), u"Vellmar", MB_OK | MB_ICONERROR);
}

bool CheckUserStateWritable() {
    const bool ok = UserKeyWritable(kVellmarKey) && UserKeyWritable(kNotificationsKey) &&
                    FolderWritable(qv::fs::LocalAppDataFolder()) && FolderWritable(qv::fs::CacheFolder());
    if (!ok) {
        QV_LOG(1, "The user's colour-centre state cannot be written");
        ShowInsufficientPermissionsMessage();
    }
    return ok;
}

void ShowInsufficientPermissionsMessage() {
    const std::u16string language = qv::MachineLanguage();
    const std::optional<std::string> run = GetUtilityRunPath();
    if (language.empty() || !run) return;
    const size_t sep = run->find_last_of("\\/");
    if (sep == std::string::npos) return;
    qv::ComPtr<IArchiveManager> archives;
    if (FAILED(archives.CoCreateInstance(u"RADIZ.ZIVArchiveManager", CLSCTX_ALL))) return;
    const std::u16string archive = qv::ToUtf16(run->substr(0, sep)) + u"\\Lang\\" + language + u".zip";
    qv::Bstr catalogue;
    if (FAILED(archives->OpenArchive(qv::Bstr(archive))) || FAILED(archives->ExtractStream(qv::Bstr(u"acl_ctlg.xml"), catalogue.put())))
        return;
    const std::u16string text = catalogue.str();
    const size_t at = text.find(u"id=\"InsufficientPermissions\"");
    if (at == std::u16string::npos || at == 0) return;
    const size_t open = text.find(u'>', at), close = open == std::u16string::npos ? open : text.find(u'<', open);
    if (close == std::u16string::npos) return;
    std::u16string message = text.substr(open + 1, close - open - 1);
    if (size_t lf = message.find(u"&#010;"); lf != std::u16string::npos) message.replace(lf, 6, u"\n");
    MessageBoxW(nullptr, message.c_str(), u"Vellmar", MB_OK | MB_ICONERROR);
}

}  // namespace qvcc
