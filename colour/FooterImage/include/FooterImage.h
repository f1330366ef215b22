// The footer strip a profiling chart carries: the paper, profile, user,
// time and printer model beside an optional logo, drawn in memory and
// handed over as the bytes of an RGB TIFF (2362 x 118 pixels, 300 dpi,
// PackBits), the form the printer takes inside a profiling request.
// No file is written; any thread may call.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace footer {

constexpr int kWidth = 2362;
constexpr int kHeight = 118;
constexpr int kDpi = 300;

// UTF-8 texts; invalid sequences are drawn as replacement characters. An
// empty profile name leaves out its label too.
struct FooterText {
    std::string paperName;
    std::string profileName;
    std::string userName;
    std::string time;
    std::string printerModel;
    std::string paperNameLabel = "Paper Name:";
    std::string profileNameLabel = "ICC Profile Name:";
    std::string userNameLabel = "Username:";
    std::string timeLabel = "Timestamp:";
    std::string printerModelLabel = "Printer Model:";
};

// Pixels top row first, red, green, blue bytes, width * 3 bytes a row. Its
// top-left 100 x 85 pixels are drawn at the strip's left edge; a smaller
// logo leaves the rest of that area white.
struct Logo {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// The TIFF bytes, or empty with *error set (a logo whose pixels do not
// match its size, a drawing or encoding failure). Without a logo the logo
// area stays white.
std::vector<uint8_t> Draw(const FooterText& text, const Logo* logo = nullptr, std::string* error = nullptr);

// A logo from an image file's bytes (BMP, PNG and the other formats
// gdk-pixbuf reads); transparent pixels become white. Nothing, with *error
// set, for bytes that are no image.
std::optional<Logo> ReadLogo(std::span<const uint8_t> image, std::string* error = nullptr);

}  // namespace footer
