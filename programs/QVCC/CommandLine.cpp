// The program's arguments, read as given: one argument per argv element, so
// a printer name from the port map arrives whole, quotes and all.
#include <strings.h>

#include <cstdio>

#include "ColourCentre.h"

namespace qvcc {
namespace {

// The actions a fourth argument names in the address form.
bool IsAddressFormAction(const std::string& a) {
    // Exact and case-sensitive. A word missing here makes the four-argument form read it as a
    // medium id.
    for (const char* known : {"main", "update_papers", "calibrate_color", "update_papers_from_alert", "install_icc",
                              "create_icc", "advanced"})
        if (a == known) return true;
    return false;
}

}  // namespace

std::string UsageText() {
    return "Usage: \"QVCC.exe <friendlyName> <language> <action>\"\n"
           "       \"QVCC.exe <friendlyName> <language> <action> <mediumId>\"\n"
           "       \"QVCC.exe <friendlyName> <language> <address> <action>\"\n"
           "       \"QVCC.exe <friendlyName> <language> <address> <action> <printerModel>\"\n"
           "       \"QVCC.exe show_notification_settings\"\n";
}

// The number of arguments alone picks the form, except for four. Fields the form lacks stay empty,
// and *out is written only on success.
bool ParseCommandLine(const std::vector<std::string>& a, Arguments* out) {
    Arguments r;
    switch (a.size()) {
    case 1:
        r.action = a[0];
        // A lone argument names no printer, so both fields get the marker instead of staying
        // empty. Any word is accepted as the action here.
        r.friendlyName = r.address = kNotApply;
        break;
    case 3:
        r.friendlyName = a[0], r.language = a[1], r.action = a[2];
        break;
    case 4:
        r.friendlyName = a[0], r.language = a[1];
        // The last word decides: "P en host1 main" has address host1 and action main, while "P en
        // main 7" has action main and medium id 7.
        if (IsAddressFormAction(a[3])) r.address = a[2], r.action = a[3];
        else r.action = a[2], r.mediumId = a[3];
        break;
    case 5:
        r.friendlyName = a[0], r.language = a[1], r.address = a[2], r.action = a[3], r.printerModel = a[4];
        break;
    default:
        fputs(UsageText().c_str(), stdout);
        fflush(stdout);
        return false;
    }
    *out = r;
    return true;
}

// *doRegister is set only when the result is true. "-regserver" sets it to true; a bare "/" is too
// short and is refused.
bool RegistrationSwitch(const std::vector<std::string>& args, bool* doRegister) {
    if (args.size() != 1 || args[0].size() < 2 || (args[0][0] != '/' && args[0][0] != '-')) return false;
    const char* word = args[0].c_str() + 1;
    if (strcasecmp(word, "RegServer") == 0) return *doRegister = true, true;
    // The comma makes the function return true although the value stored is false.
    if (strcasecmp(word, "UnregServer") == 0) return *doRegister = false, true;
    return false;
}

}  // namespace qvcc
