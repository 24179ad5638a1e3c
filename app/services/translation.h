// Translated texts: every visible text has a number; the language file chosen by the
// operator fills the table once at start-up, and each place of use falls back to its own
// English text when the table has none.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

inline constexpr uint32_t kTranslationSlots = 32768;

// Entry N: the loaded text of number N (ANSI code page), or null.
extern char* TranslationTable[kTranslationSlots];

// A text number with its English text, both written where the text is used. Tables and
// helpers that hand texts on take this, so the numbers of the program can be read from its
// sources: the constructor takes constants only and is never called implicitly.
struct TextId {
  uint32_t number;
  const char* english;
  explicit consteval TextId(uint32_t n, const char* e) : number(n), english(e) {}
};

// The loaded text of `number` unless its conversions ("%s", "%u", ...) differ from the
// English text's, else the English text. Texts are formats: a translation that would
// read other arguments than the English one is never used.
const char* TranslatedText(uint32_t number, const char* english);
inline const char* TranslatedText(TextId id) { return TranslatedText(id.number, id.english); }
// The loaded text as it stands, or null; for places that never use it as a format.
const char* LoadedText(uint32_t number);

// True when both texts hold the same conversions in the same order.
bool SameConversions(const char* a, const char* b);

// "Software\Corvalen\Halvex" "Language", "English" when missing.
std::string ReadLanguageSetting();
long WriteLanguageSetting(const char* name);

// "<defs>Language-<name>.lng", else ".txt", into the table. A name that could reach
// another folder loads nothing.
void LoadLanguageFileFrom(const char* defs_folder, const char* name);
// The same from the application context's Defs folder.
void LoadLanguageFile(const char* name);
void ParseLanguageLine(char* line, uint32_t length);
// Frees every loaded text (the table is never emptied at run time; tests start afresh).
void ClearTranslationTable();

// "English" and every language file of the folder, sorted without regard to case.
void ListLanguagesIn(const char* defs_folder, std::vector<std::string>* out);
void ListLanguages(std::vector<std::string>* out);
