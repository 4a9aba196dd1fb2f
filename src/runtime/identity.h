#pragma once

// The application's identity, fixed at build time.
namespace aviary::identity {

inline constexpr const char* kProductName = "Brimwick Aviary";
inline constexpr const char* kExecutableName = "brimwick-aviary";
// packaging/brimwick-aviary.desktop without its suffix, as notification servers want it.
inline constexpr const char* kDesktopEntry = "brimwick-aviary";
inline constexpr const char* kVersion = "1.0.0";
inline constexpr const char* kIdentifier = "com.fenwold.brimwick.aviary";

}  // namespace aviary::identity
