// Keeps qvplatform non-empty while areas are being added.
namespace qv { int platform_version() { return 1; } }
