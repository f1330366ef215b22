// The print queues as the colour centre's parts read them: a queue opened
// through the spooler, its printer data and port, the queues that share its
// device and the version of its copy of the printer's paper list.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/types.h"

namespace qvcc {

// Where each queue keeps its copy of the printer's medium list.
inline constexpr char16_t kPaperListKey[] = u"PrinterDriverData\\PaperList";

class PrintQueue {
public:
    PrintQueue(const std::u16string& name, DWORD access);
    ~PrintQueue();
    PrintQueue(const PrintQueue&) = delete;
    PrintQueue& operator=(const PrintQueue&) = delete;
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    // Closes now; false when the spooler refuses.
    bool Close();

    // A REG_SZ value ("" for an empty one); nullopt when missing or of another type.
    std::optional<std::u16string> Text(const std::u16string& key, const char16_t* name) const;
    std::optional<DWORD> Dword(const std::u16string& key, const char16_t* name) const;
    std::u16string Port() const;
    std::u16string Driver() const;
    // The values of key as the spooler enumerates them; nullopt when it cannot be read.
    std::optional<std::vector<BYTE>> Values(const std::u16string& key, DWORD& count) const;
    // The subkey names of key; nullopt when it cannot be read.
    std::optional<std::vector<std::u16string>> Subkeys(const std::u16string& key) const;

private:
    HANDLE h_ = nullptr;
};

// Every queue of the spooler with its port, in the spooler's order.
std::vector<std::pair<std::u16string, std::u16string>> AllQueues();
// A network port's printer address as either port monitor keeps it (IP
// address, else host name); "" for a port of no monitor.
std::u16string PortAddress(const std::u16string& port);
// Every queue on the device of queue, in the spooler's order (queue itself
// among them): for a network device the queues whose port has its address,
// else the queues on its own port; and any queue whose stored hardware
// address ("PUMacAddress") is the device's.
std::vector<std::u16string> QueuesOnSameDevice(const std::u16string& queue);
// The number after the first "N_" of the queue's paper-list "Version"; "-1"
// when the text has none (or it stands first), "" when there is no text.
std::string PaperListVersion(const std::u16string& queue);

}  // namespace qvcc
