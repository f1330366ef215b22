// The name of the named mutex that every process working on one secured
// archive shares: SHA-1 digest text (CSHA1) of the UTF-16LE bytes of
// "qvpusam:///" + path + ":mutex", lower-cased, with every "/" of the path
// turned into "\" (the prefix keeps its slashes). The archive component and
// the components that open archives through "qvpusam:" URLs both use it.
#pragma once
#include <string>
#include <string_view>

std::u16string SecuredArchiveLockName(std::u16string_view archivePath);
// The text that is hashed, for tests and log lines.
std::u16string SecuredArchiveLockText(std::u16string_view archivePath);
