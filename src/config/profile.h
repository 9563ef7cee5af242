#pragma once

#include <optional>
#include <string>
#include <string_view>

// Reading and writing one section of a profile (INI) file held in memory, with the results the
// Windows profile functions give, so files carried over from Windows and edited by hand keep
// reading the same. Section and key names match case-insensitively; only the first section of
// the name is used.

// The longest value a read returns, in bytes of the file (the old 2048-byte buffer).
inline constexpr std::size_t kProfileValueMax = 2047;

// The value of `key` in the first `section` of `text`, blanks and one pair of enclosing quotes
// removed, as UTF-8 (a value that is not valid UTF-8 is taken as Windows-1251). Nothing when
// the section or the key is missing; empty text when the key has an empty value.
std::optional<std::string> profileRead(std::string_view text, std::string_view section,
                                       std::string_view key);

// Whether `text` has a section named `section`.
bool profileHasSection(std::string_view text, std::string_view section);

// Sets `key` in the first `section` of `text` to `value`: an existing key is replaced in
// place, a missing one goes after the section's last key, a missing section is appended.
// Every other byte of `text` stays as it was. CR and LF in `value` become blanks.
void profileWrite(std::string& text, std::string_view section, std::string_view key,
                  std::string_view value);

// Puts `whole` (a section: its header line, its lines, each with its break) in place of the
// first `section` of `text`, from its header to the next header, comments in it too; a missing
// one is appended, after a line break where the text's last line has none. Every other byte of
// `text` stays as it was.
void profilePutSection(std::string& text, std::string_view section, std::string_view whole);
