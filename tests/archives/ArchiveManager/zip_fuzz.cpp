// libFuzzer harness for the zip reader: any bytes as an archive, every
// entry listed, its record read, its data inflated (within the size limit)
// and copied raw, and the directory data a signature would cover.
#include <sys/mman.h>
#include <unistd.h>
#include <cstdint>
#include <string>
#include "ArchiveFormat.h"
#include "ZLibWrapper.h"
#include "base/strconv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memfd_create("zipfuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    archives::Bytes dir;
    archives::ReadDirectoryData(path, dir);
    {
        archives::CZLibWrapper zip;
        if (zip.OpenArchive(qv::ToUtf16(path))) {
            std::string name;
            int entries = 0;
            for (bool more = zip.GoToFirstFile(&name); more && entries < 64; more = zip.GoToNextFile(&name), ++entries) {
                archives::EntryInfo info;
                archives::Bytes raw;
                if (!zip.CurrentInfo(info)) break;
                archives::IsSafeEntryName(info.name);
                zip.ReadCurrentRaw(info, raw);
                // Reading by name moves the reader: list again from the entry's own position afterwards.
                archives::Bytes plain;
                if (info.uncompressedSize <= (1u << 24)) zip.ExtractToBuffer(info.name, plain);
                if (!zip.GetEntryInfo(info.name, info)) break;
            }
            zip.EntryCount();
        }
    }
    close(fd);
    return 0;
}
