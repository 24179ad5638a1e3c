/*
 * Stores text as reference-counted buffers, 8-bit and UTF-16, and formats numbers and frequencies
 * into them. A string holds one pointer to a header with the characters right behind it; copying
 * adds a reference, and the release that brings the count to zero frees the buffer. Methods that
 * change a string in place first get a private buffer through Reserve, then write the characters,
 * the terminator and the length. Methods that build a new result fill a fresh buffer directly,
 * since nobody else can hold it yet. Running out of memory ends the program, so callers do not
 * test for null.
 */
#include "myString.h"

#include <windows.h>

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Capacity counts characters including the terminator, and unit is the bytes per character, 1 or
// 2. The caller owns the single reference. Only the first character is cleared, which makes a
// valid empty string; the rest is uninitialized.
TmyStringHeader* alloc_buffer(uint32_t capacity, uint32_t unit) {
  if (capacity == 0) capacity = 1;
  auto* h = static_cast<TmyStringHeader*>(malloc(sizeof(TmyStringHeader) + size_t(capacity) * unit));
  if (!h) abort();
  h->reserved = 0, h->length = 0, h->capacity = capacity, h->refs = 1;
  memset(h + 1, 0, unit);
  return h;
}

// The block may move, so the caller must hold the only reference and store the returned pointer.
// Length and text survive; the added tail is not initialized.
TmyStringHeader* realloc_buffer(TmyStringHeader* h, uint32_t capacity, uint32_t unit) {
  auto* n = static_cast<TmyStringHeader*>(realloc(h, sizeof(TmyStringHeader) + size_t(capacity) * unit));
  if (!n) abort();
  n->capacity = capacity;
  return n;
}

void add_ref(TmyStringHeader* h) { __atomic_add_fetch(&h->refs, 1, __ATOMIC_ACQ_REL); }
// Whichever owner brings the count to zero frees the buffer. The acquire-release order makes the
// other owners finish with the memory before it goes.
void release(TmyStringHeader* h) {
  if (__atomic_sub_fetch(&h->refs, 1, __ATOMIC_ACQ_REL) == 0) free(h);
}
// The acquire load pairs with the decrement in release: an owner that reads 1 here knows the
// former sharers are done reading, so it may write in place.
int32_t refs_of(const TmyStringHeader* h) { return __atomic_load_n(&h->refs, __ATOMIC_ACQUIRE); }

// Capacity of an empty string reserved for n characters.
uint32_t reserve_rule(uint32_t n) { return n < 16 ? 17 : n + 1; }

// At hands this out for indexes outside the buffer, so such a write touches no string.
char scratch_character;

// ASCII letters only: code page characters from 128 up stay as they are, whatever the locale.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

}  // namespace

// ---- TmyString -----------------------------------------------------------------------

TmyString TmyString::WithCapacity(uint32_t capacity) { return TmyString(alloc_buffer(capacity, 1)); }
// The rule leaves room for the terminator and a minimum of 17: n = 5 gives 17, n = 20 gives 21.
TmyString TmyString::Reserved(uint32_t n) { return WithCapacity(reserve_rule(n)); }

// Even an empty string owns a buffer, so c_str() points to a terminator and is not null.
TmyString::TmyString() : header_(alloc_buffer(17, 1)) {}

TmyString::TmyString(int32_t size_hint)
    : header_(alloc_buffer(size_hint == -1 ? 1 : reserve_rule(uint32_t(size_hint)), 1)) {}

// Null text gives an empty string.
TmyString::TmyString(const char* text) : TmyString(text, text ? uint32_t(strlen(text)) : 0) {}

// Takes count bytes without looking for a terminator, so text can be a slice of a longer string,
// as RemoveExtension uses it, and zeros inside it count in the length.
TmyString::TmyString(const char* text, uint32_t count) : header_(alloc_buffer(count + 1, 1)) {
  if (text && count) memcpy(chars(), text, count);
  chars()[count] = 0;
  header_->length = count;
}

TmyString::TmyString(const TmyString& other) : header_(other.header_) { add_ref(header_); }

TmyString::~TmyString() { release(header_); }

// Two strings that already share a buffer need no change of the count.
TmyString& TmyString::operator=(const TmyString& other) {
  if (this != &other && header_ != other.header_) {
    add_ref(other.header_);
    release(header_);
    header_ = other.header_;
  }
  return *this;
}

int32_t TmyString::RefCount() const { return refs_of(header_); }

// Null compares as empty text, and the comparison stops at the first zero byte.
bool TmyString::operator==(const char* text) const { return strcmp(c_str(), text ? text : "") == 0; }

// Checks nothing: the buffer must be private and its capacity greater than n, or the terminator
// lands outside it or in another owner's text.
void TmyString::SetLength(uint32_t n) {
  header_->length = n;
  chars()[n] = 0;
}

// The new buffer is filled before the old one is released, so text may point into this very
// string. The returned string shares the buffer, so the count stays higher while the caller keeps
// it.
TmyString TmyString::Assign(const char* text) {
  *this = TmyString(text);
  return *this;
}

// Makes the buffer private with room for n characters, terminator included. A sole owner is
// resized whenever n exceeds length + 1, so capacity can also go down: length 3, capacity 17 and n
// = 10 leave 10. Pointers from c_str() may be stale afterwards.
void TmyString::Reserve(uint32_t n) {
  if (refs_of(header_) == 1) {
    // The only owner: nobody can take a new reference meanwhile.
    if (n > header_->length + 1) {
      header_ = realloc_buffer(header_, n, 1);
      const uint32_t from = header_->length;
      // Clears from the old terminator onward, so characters written past the length do not
      // survive this call.
      memset(chars() + from, 0, n - from);
    }
    return;
  }
  // Copy before letting go: another owner may free the old buffer the moment we release it.
  const uint32_t length = header_->length;
  // The copy holds the whole text even for a small n: length 5 and n = 3 give capacity 6.
  TmyStringHeader* copy = alloc_buffer(n > length ? n : length + 1, 1);
  memcpy(copy + 1, header_ + 1, length + 1);
  copy->length = length;
  TmyStringHeader* old = header_;
  header_ = copy;
  release(old);
}

// Makes the buffer private before giving out the reference, so sharers do not see the write. The
// length stays unchanged. Use the reference at once: the next call may move the buffer or clear
// characters past the length.
char& TmyString::At(uint32_t index) {
  if (index >= header_->capacity) return scratch_character;
  Reserve(header_->capacity);
  return chars()[index];
}

// Leaves this string alone and takes null as empty text. Text may point into this string, as the
// result has its own buffer.
TmyString TmyString::Concat(const char* text) const {
  const uint32_t a = Length(), b = text ? uint32_t(strlen(text)) : 0;
  TmyString r = Reserved(a + b + 1);
  memcpy(r.chars(), c_str(), a);
  if (b) memcpy(r.chars() + a, text, b);
  r.SetLength(a + b);
  return r;
}

TmyString TmyString::ConcatString(const TmyString& other) const { return Concat(other.c_str()); }

TmyString TmyString::ConcatChars(const char* text, TmyString other) {
  const uint32_t a = text ? uint32_t(strlen(text)) : 0, b = other.Length();
  TmyString r = Reserved(a + b);
  if (a) memcpy(r.chars(), text, a);
  memcpy(r.chars() + a, other.c_str(), b);
  r.SetLength(a + b);
  return r;
}

// For "ab" appended to itself, keep raises the count to 2, Reserve(5) therefore moves this string
// to a copy, and keep still reads "ab" from the old buffer, giving "abab".
TmyString TmyString::Append(const TmyString& other) {
  const TmyString keep(other);  // also when other is this string
  const uint32_t a = Length(), b = keep.Length();
  if (header_->capacity < a + b + 1 || refs_of(header_) > 1) Reserve(a + b + 1);
  memmove(chars() + a, keep.c_str(), b);
  SetLength(a + b);
  return *this;
}

TmyString TmyString::AppendNewLine() { return Append(TmyString("\r\n")); }

void TmyString::DropLast() {
  if (Length() == 0) return;
  // Reserving the present capacity keeps the size and serves only to detach from sharers before
  // the write.
  Reserve(header_->capacity);
  SetLength(Length() - 1);
}

// Blanks are all codes up to 32, control characters included. Text with nothing to trim keeps its
// shared buffer.
TmyString TmyString::Trim() {
  // Unsigned, because as signed values the characters from 128 up would be negative and pass as
  // blanks.
  const unsigned char* s = reinterpret_cast<const unsigned char*>(c_str());
  uint32_t begin = 0, end = Length();
  while (begin < end && s[begin] <= 32) ++begin;
  while (end > begin && s[end - 1] <= 32) --end;
  if (begin != 0 || end != Length()) {
    // This may replace the buffer s points into; from here on only the offsets begin and end are
    // used.
    Reserve(header_->capacity);
    memmove(chars(), chars() + begin, end - begin);
    SetLength(end - begin);
  }
  return *this;
}

// An n beyond the end yields the whole text.
TmyString TmyString::Left(uint32_t n) const {
  if (Length() == 0) return TmyString();
  const uint32_t take = n < Length() ? n : Length();
  TmyString r = Reserved(take + 1);
  memcpy(r.chars(), c_str(), take);
  r.SetLength(take);
  return r;
}

// Gives the byte offset of the first match or -1. The pattern needs no terminator, and an empty
// one matches at 0.
int32_t TmyString::Find(const char* pattern, uint32_t pattern_length) const {
  if (pattern_length > Length()) return -1;
  for (uint32_t i = 0; i + pattern_length <= Length(); ++i)
    if (memcmp(c_str() + i, pattern, pattern_length) == 0) return int32_t(i);
  return -1;
}

// A start at or past the end finds nothing and gives -1.
int32_t TmyString::FindChar(char c, uint32_t start) const {
  for (uint32_t i = start; i < Length(); ++i)
    if (c_str()[i] == c) return int32_t(i);
  return -1;
}

TmyString TmyString::ToLower() const {
  // Built from the characters and not by the copy constructor, which would share the buffer and
  // let the loop change this string too.
  TmyString r(c_str(), Length());
  for (uint32_t i = 0; i < r.Length(); ++i) r.chars()[i] = ascii_lower(r.chars()[i]);
  return r;
}

TmyString TmyString::ToUpper() const {
  TmyString r(c_str(), Length());
  for (uint32_t i = 0; i < r.Length(); ++i) r.chars()[i] = ascii_upper(r.chars()[i]);
  return r;
}

TmyString TmyString::Repeat(char c, uint32_t n) {
  TmyString r = Reserved(n + 1);
  memset(r.chars(), c, n);
  r.SetLength(n);
  return r;
}

TmyString TmyString::FromInt64(int64_t value) {
  // The magnitude as unsigned, so the most negative value has one too.
  uint64_t m = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
  // Digits come out lowest first and are turned round below: -120 collects 0, 2, 1 and becomes
  // "-120". The largest magnitude has 20 digits, and the do loop gives zero its one digit.
  char digits[24];
  int n = 0;
  do {
    digits[n++] = char('0' + m % 10);
    m /= 10;
  } while (m);
  TmyString r = WithCapacity(33);
  uint32_t len = 0;
  if (value < 0) r.chars()[len++] = '-';
  while (n) r.chars()[len++] = digits[--n];
  r.SetLength(len);
  return r;
}

// Lower case without prefix or leading zeros: 255 gives "ff", 0 gives "0". At most 16 digits, so
// 18 characters suffice.
TmyString TmyString::FromInt64Hex(uint64_t value) {
  static const char hex[] = "0123456789abcdef";
  char digits[20];
  int n = 0;
  do {
    digits[n++] = hex[value & 15];
    value >>= 4;
  } while (value);
  TmyString r = WithCapacity(18);
  uint32_t len = 0;
  while (n) r.chars()[len++] = digits[--n];
  r.SetLength(len);
  return r;
}

// Rounds by printing in exponent form, then places the point itself. 1234.5 with 6 digits has
// mantissa 123450 and e = 4, giving "1234.50"; with 2 digits it gives "1200". 0.05 with 2 digits
// has e = -1 and gives "0.050".
TmyString TmyString::FromDouble(double value, int32_t digits) {
  if (isnan(value)) return TmyString("nan");
  if (isinf(value)) return TmyString(value < 0 ? "-inf" : "inf");
  if (digits < 1) digits = 1;
  // Seventeen significant digits are enough to tell any two doubles apart, and they fit the
  // mantissa buffer.
  if (digits > 17) digits = 17;
  // The significant digits and the decimal point's place, as an ecvt conversion gives them.
  char conv[128];
  snprintf(conv, sizeof conv, "%.*e", digits - 1, fabs(value));
  char mantissa[24];
  int count = 0;
  const char* p = conv;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') mantissa[count++] = *p;
  // The printed exponent plus one is the number of digits before the point; zero or less means
  // zeros follow the point first.
  int e = (*p == 'e') ? atoi(p + 1) + 1 : 1;
  if (value == 0) e = 1;
  // The text grows with the exponent: 1e300 keeps all of its zeros.
  const uint32_t room = uint32_t(count + (e > 0 ? e : -e) + 4);
  // The 4 extra characters in room are the sign, the leading "0." and the terminator.
  TmyString r = WithCapacity(room < 17 ? 17 : room);
  char* out = r.chars();
  uint32_t len = 0;
  if (value < 0) out[len++] = '-';
  if (e <= 0) {
    out[len++] = '0';
    out[len++] = '.';
    for (int i = 0; i < -e; ++i) out[len++] = '0';
  }
  for (int i = 0; i < count; ++i) {
    out[len++] = mantissa[i];
    // The point is due when the whole digits are used up, and only if another digit follows.
    if (--e == 0 && i + 1 < count) out[len++] = '.';
  }
  for (; e > 0; --e) out[len++] = '0';
  // Trailing zeros after the point are part of the requested digits and stay.
  if (len && out[len - 1] == '.') --len;
  r.SetLength(len);
  return r;
}

// Prints twice, first to measure and then into the buffer. No argument may point into this string,
// since Reserve can move or free its buffer before the second pass. Returns the new length.
int32_t TmyString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
  // real one.
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) n = 0;
  Reserve(uint32_t(n) + 1);
  if (header_->capacity < uint32_t(n) + 1) {  // a private buffer that was big enough in length
    header_ = realloc_buffer(header_, uint32_t(n) + 1, 1);
  }
  n = vsnprintf(chars(), header_->capacity, format, args);
  va_end(args);
  if (n < 0) n = 0;
  SetLength(uint32_t(n));
  return n;
}

// Gives the folder without its last backslash: "C:\a\b.txt" becomes "C:\a". Without a backslash
// the result is empty.
TmyString TmyString::FilePath() const {
  const char* s = c_str();
  const char* last = strrchr(s, '\\');
  if (!last) return TmyString();
  return TmyString(s, uint32_t(last - s));
}

// Text ending in a backslash gives an empty name; text without one is the name itself.
TmyString TmyString::FileName() const {
  const char* s = c_str();
  const char* last = strrchr(s, '\\');
  if (!last) return *this;
  return TmyString(last + 1);
}

TmyString TmyString::RemoveExtension() const {
  for (uint32_t i = Length(); i-- > 0;) {
    // A backslash met before any dot ends the search, so "a.b\c" keeps the dot in its folder name.
    if (c_str()[i] == '\\') return *this;
    if (c_str()[i] == '.') return TmyString(c_str(), i);
  }
  return *this;
}

// A count of -1 means the text is zero-terminated. Null text, a zero count or a failed conversion
// gives an empty string.
TmyString TmyString::FromWide(const wchar_t* text, int32_t count) {
  if (!text || count == 0) return TmyString();
  const int needed = WideCharToMultiByte(CP_ACP, 0, text, count, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return TmyString();
  TmyString r = WithCapacity(uint32_t(needed) + 1);
  const int written = WideCharToMultiByte(CP_ACP, 0, text, count, r.chars(), needed, nullptr, nullptr);
  // With an explicit count the system writes no terminator, hence the extra character of capacity.
  r.chars()[written > 0 ? written : 0] = 0;
  // Measured again because a count of -1 includes the terminator in written; text also ends here
  // at an embedded zero.
  r.header_->length = uint32_t(strlen(r.c_str()));
  return r;
}

// Keeps every significant digit instead of rounding: 97750000 has 8 digits and exponent 6, so the
// point goes after digit 2, and "97.750000" is trimmed to "97.75 MHz".
TmyString FormatFrequency(int64_t hz) {
  const bool negative = hz < 0;
  const uint64_t magnitude = negative ? 0 - uint64_t(hz) : uint64_t(hz);
  // Digits of the unsigned magnitude, so the most negative frequency has them too.
  char digits[24];
  int n = 0;
  uint64_t m = magnitude;
  do {
    digits[n++] = char('0' + m % 10);
    m /= 10;
  } while (m);
  char number[32];
  for (int i = 0; i < n; ++i) number[i] = digits[n - 1 - i];
  number[n] = 0;
  const double value = double(magnitude);
  const char* unit;
  int exponent;
  if (value >= 1e9)
    unit = " GHz", exponent = 9;
  else if (value >= 1e6)
    unit = " MHz", exponent = 6;
  else if (value >= 1e3)
    unit = " kHz", exponent = 3;
  else
    unit = " Hz", exponent = 0;
  char text[48];
  int len = 0;
  const int point = n - exponent;
  for (int i = 0; i < n; ++i) {
    if (i == point && exponent) text[len++] = '.';
    text[len++] = number[i];
  }
  // Zeros go only when a point was inserted, so 100 stays "100 Hz"; 1000000000 shrinks to "1." and
  // then loses the point as well.
  if (exponent) {
    while (len > 1 && text[len - 1] == '0') --len;
    if (text[len - 1] == '.') --len;
  }
  text[len] = 0;
  TmyString r(negative ? "-" : "");
  return r.Concat(text).Concat(unit);
}

// ---- TmyWideString -------------------------------------------------------------------

TmyWideString TmyWideString::WithCapacity(uint32_t capacity) {
  return TmyWideString(alloc_buffer(capacity, 2));
}

TmyWideString::TmyWideString() : header_(alloc_buffer(1, 2)) {}

TmyWideString::TmyWideString(const wchar_t* text)
    : TmyWideString(text, text ? uint32_t(wcslen(text)) : 0) {}

// Count is in UTF-16 units of two bytes, so a surrogate pair counts as two.
TmyWideString::TmyWideString(const wchar_t* text, uint32_t count)
    : header_(alloc_buffer(count + 1, 2)) {
  if (text && count) memcpy(chars(), text, count * 2u);
  chars()[count] = 0;
  header_->length = count;
}

TmyWideString::TmyWideString(const TmyWideString& other) : header_(other.header_) {
  add_ref(header_);
}

TmyWideString::~TmyWideString() { release(header_); }

TmyWideString& TmyWideString::operator=(const TmyWideString& other) {
  if (this != &other && header_ != other.header_) {
    add_ref(other.header_);
    release(header_);
    header_ = other.header_;
  }
  return *this;
}

int32_t TmyWideString::RefCount() const { return refs_of(header_); }

// Compares with the capacity, unlike the narrow version, so a private buffer is not made smaller.
// A shared one is copied, with room for at least the whole text.
void TmyWideString::Reserve(uint32_t n) {
  if (refs_of(header_) == 1) {
    if (n > header_->capacity) {
      header_ = realloc_buffer(header_, n, 2);
      const uint32_t from = header_->length;
      memset(chars() + from, 0, (n - from) * 2u);
    }
    return;
  }
  const uint32_t length = header_->length;
  TmyStringHeader* copy = alloc_buffer(n > length ? n : length + 1, 2);
  memcpy(copy + 1, header_ + 1, (length + 1) * 2u);
  copy->length = length;
  TmyStringHeader* old = header_;
  header_ = copy;
  release(old);
}

// Bytes invalid in the code page make the conversion fail, and the result is then empty, not
// partial. The length of -1 makes needed include the terminator.
TmyWideString TmyWideString::FromAnsi(const char* text) {
  if (!text) return TmyWideString();
  const int needed = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED | MB_ERR_INVALID_CHARS, text, -1,
                                         nullptr, 0);
  if (needed <= 0) return TmyWideString();
  TmyWideString r = WithCapacity(uint32_t(needed) + 1);
  if (MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED | MB_ERR_INVALID_CHARS, text, -1, r.chars(),
                          needed) <= 0)
    return TmyWideString();
  r.header_->length = uint32_t(wcslen(r.c_str()));
  return r;
}

TmyWideString TmyWideString::Repeat(wchar_t c, uint32_t n) {
  TmyWideString r = WithCapacity(n + 2);
  for (uint32_t i = 0; i < n; ++i) r.chars()[i] = c;
  r.chars()[n] = 0;
  r.header_->length = n;
  return r;
}

TmyWideString TmyWideString::Concat(const TmyWideString& other) const {
  const uint32_t a = Length(), b = other.Length();
  TmyWideString r = WithCapacity(a + b + 2);
  memcpy(r.chars(), c_str(), a * 2u);
  memcpy(r.chars() + a, other.c_str(), b * 2u);
  r.chars()[a + b] = 0;
  r.header_->length = a + b;
  return r;
}

TmyWideString TmyWideString::AppendSpace() {
  const uint32_t a = Length();
  // Room for the space and the terminator; a shared buffer is copied even if it is large enough.
  if (header_->capacity < a + 2 || refs_of(header_) > 1) Reserve(a + 2);
  chars()[a] = L' ';
  chars()[a + 1] = 0;
  header_->length = a + 1;
  return *this;
}

TmyWideString TmyWideString::Mid(uint32_t start, uint32_t count) const {
  if (start >= Length()) return TmyWideString();
  // Subtracting from the length cannot wrap as start + count could: length 5, start 3 and count 10
  // give 2 characters.
  if (count > Length() - start) count = Length() - start;
  TmyWideString r = WithCapacity(count + 2);
  memcpy(r.chars(), c_str() + start, count * 2u);
  r.chars()[count] = 0;
  r.header_->length = count;
  return r;
}

// A count of 0 inserts, and a position past the end appends. Replacing 3 characters at 2 in
// "abcdef" by "X" gives a total of 4, "abXf".
TmyWideString TmyWideString::Replace(uint32_t position, uint32_t count, TmyWideString other) const {
  const uint32_t length = Length();
  if (position > length) position = length;
  // Sized from the count as cut at the end, so a long count cannot shrink the buffer.
  if (count > length - position) count = length - position;
  const uint32_t b = other.Length();
  const uint32_t total = length - count + b;
  TmyWideString r = WithCapacity(total + 1);
  memcpy(r.chars(), c_str(), position * 2u);
  memcpy(r.chars() + position, other.c_str(), b * 2u);
  memcpy(r.chars() + position + b, c_str() + position + count, (length - position - count) * 2u);
  r.chars()[total] = 0;
  r.header_->length = uint32_t(wcslen(r.c_str()));
  return r;
}

// Exact comparison of UTF-16 units, case included. Passing by value only adds a reference.
int TmyWideString::Equals(TmyWideString other) const {
  if (Length() != other.Length()) return 0;
  return memcmp(c_str(), other.c_str(), Length() * 2u) == 0 ? 1 : 0;
}

// Changes ASCII letters only, in a buffer of its own, so sharers keep their text.
TmyWideString TmyWideString::MapCase(bool upper) const {
  TmyWideString r(c_str(), Length());
  for (uint32_t i = 0; i < r.Length(); ++i) {
    wchar_t c = r.chars()[i];
    if (upper && c >= L'a' && c <= L'z') c = wchar_t(c - 32);
    if (!upper && c >= L'A' && c <= L'Z') c = wchar_t(c + 32);
    r.chars()[i] = c;
  }
  return r;
}

TmyWideString TmyWideString::ToLower() const { return MapCase(false); }
TmyWideString TmyWideString::ToUpper() const { return MapCase(true); }

TmyString TmyWideString::ToNarrow() const { return TmyString::FromWide(c_str(), int32_t(Length())); }
