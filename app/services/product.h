// The product's own names, shown in captions, printouts and the About window.
#pragma once

inline constexpr char kProductTitle[] = "Corvalen Halvex";
// The maker's web site, without and with its scheme.
inline constexpr char kProductWebAddress[] = "www.corvalen.example";
inline constexpr char kProductWebUrl[] = "https://www.corvalen.example";
