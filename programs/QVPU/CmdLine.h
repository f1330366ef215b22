// The launcher's command-line helpers; each logs its own errors.
#pragma once
#include <string>
#include "base/types.h"
#include "registry/registry.h"

namespace qvpu {

extern const char kQueryStr[], kRegKeyPath[], kValueName[], kParseExe[], kRunExe[], kParams[], kDllName[], kEntry[];

// name=value: the value up to the next "--" (blanks before it cut).
bool FindCmdLineVar(const std::string& cmdLine, const std::string& name, std::string* value);
// name=value: the value to the end of the command line, untrimmed.
bool GetStrFromKey(const std::string& cmdLine, const std::string& name, std::string* value);
// The first "--" in front of --params's value that does not start a known
// switch followed by "=": empty when there is none.
std::string BadSwitch(const std::string& cmdLine);
bool RegGetStringValue(const std::string& keyPath, const std::string& valueName, std::string* value, bool logFailure,
                       HKEY root);
// A plain program command line ("path.exe" args) in switch form.
bool ParseExe(std::string* cmdLine);
// The query string, URL-encoded, behind the parameters' "index.html";
// a query string that holds a quote is refused.
bool AppendQueryStr(std::string* params, const std::string& queryString);

}  // namespace qvpu
