// Conversions between the UTF-16 of Windows and the UTF-8 used inside the
// launcher.
#pragma once

#include <string>
#include <string_view>

namespace varlo {

// Converts UTF-16 to UTF-8. Windows lets a text hold a surrogate without its
// partner (a command line or file name may); such a unit is written as the
// three bytes that UTF-8 would give its code point (the "WTF-8" form), so that
// `fromUtf8` gives back exactly the units that came in.
std::string toUtf8(std::u16string_view text);

// Converts UTF-8 to UTF-16. The three-byte form of a surrogate that `toUtf8`
// writes becomes that surrogate again; every other ill-formed byte becomes
// U+FFFD.
std::u16string fromUtf8(std::string_view text);

}  // namespace varlo
