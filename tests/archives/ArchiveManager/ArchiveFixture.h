// What the archive tests share: a fresh root with qvliArchives registered,
// the two classes by ProgID, and small file and text helpers.
#pragma once
#include <string>
#include <vector>
#include "IArchives.h"
#include "com/object.h"
#include "com/owners.h"
#include "comtest.h"
#include "qvtest.h"
#include "text.h"

namespace archtest {

using qv::Bstr;

class ArchiveTest : public qv::test::ComTest {
protected:
    void SetUp() override;
    qv::ComPtr<IZipArchive> NewZip();
    // A secured archive object for path, with the token when it is not null.
    qv::ComPtr<ISecuredArchive> NewSecured(const std::string& path, const char16_t* token = nullptr);
    // Password records and timestamp keys are made with few iterations
    // (the slow hash costs about a second under the sanitizers); a test of
    // the stored form or of outside token makers asks for the default.
    void UseTheDefaultPasswordCost();
    // Objects made from now on log at level into the root's archive.log.
    void LogTo(unsigned level);
    std::string LogText() const { return qv::test::ReadFile(Path("archive.log")); }
    // A path below the root.
    std::string Path(const std::string& name) const { return root() + "/" + name; }
};

// The installation key of the current root (PEM, key then certificate).
std::string InstallationPem();
// A BSTR holding bytes (byte length), and the bytes of one.
Bstr BytesBstr(const std::string& bytes);
std::string BstrBytes(BSTR b);
using qv::test::W;
// The error object's description, cleared.
std::string LastError();
// Runs a shell command in the root's folder; the exit code in *code.
std::string Shell(const std::string& cmd, int* code = nullptr);

// A late-bound call by member name, as scripts make it. Arguments in call
// order: text, unsigned or boolean values.
struct Arg {
    enum Kind { Text, Unsigned, Bool } kind;
    std::u16string text;
    ULONG number = 0;
    Arg(const char16_t* t) : kind(Text), text(t) {}
    Arg(std::u16string t) : kind(Text), text(std::move(t)) {}
    Arg(ULONG n) : kind(Unsigned), number(n) {}
    static Arg Boolean(bool b) { Arg a(ULONG(b ? 1 : 0)); a.kind = Bool; return a; }
};
HRESULT CallByName(IDispatch* disp, const char16_t* name, WORD kind, const std::vector<Arg>& args, VARIANT* result,
                   DISPID* id = nullptr);

// Sets the four bytes of data at `at` so that its CRC-32 becomes crc (a forgery that keeps the record).
void ForceCrc(std::string& data, size_t at, uint32_t crc);
// A document of random bytes and a forgery of it of the same length and CRC-32.
std::pair<std::string, std::string> ForgedDocument(unsigned seed);

// Writes a zip with the entries (name, bytes) through the component.
void WriteZip(IZipArchive* zip, const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace archtest
