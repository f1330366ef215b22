// The device node behind a printer port name, shared by the two port-channel
// libraries: the kernel's USB printer-class nodes (/dev/usb/lp0 for
// "USB001", lp1 for "USB002"...), or the node a setting names, so that a
// machine or a test can point a port anywhere (a pty stands in for a printer).
#pragma once
#include <string>

namespace portchannels {

// HKLM "SOFTWARE\Corvanne\Tessaly\PortChannels", a string value named after
// the port, else the USB printer-class node for "USBnnn"; empty when neither.
std::string DevicePathForPort(const std::string& port);
// The device ID HKLM "SOFTWARE\Corvanne\Tessaly\PortDeviceIds" gives a port
// whose node does not answer the device-ID request (a stand-in for a
// printer); empty when none.
std::string ConfiguredDeviceId(const std::string& port);
// Opens the node for reading and writing (raw mode when it is a terminal);
// -1 on failure.
int OpenDevice(const std::string& path);
// Waits up to ms for the node to be readable (events POLLIN) or writable
// (POLLOUT); true when it is.
bool WaitDevice(int fd, short events, unsigned long ms);
// Reads what is there, waiting up to ms for the first byte: the count, 0
// at end of file, -1 on failure or time-out.
long ReadDevice(int fd, unsigned char* buffer, unsigned long size, unsigned long ms);
// Writes all bytes within ms; false when they did not all go. *written:
// how many did.
bool WriteDevice(int fd, const unsigned char* data, unsigned long size, unsigned long ms, unsigned long* written);

}  // namespace portchannels
