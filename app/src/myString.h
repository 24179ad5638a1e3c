// Reference-counted copy-on-write text, 8-bit (ANSI code page) and UTF-16. A string is one
// pointer to a buffer that starts with a 16-byte header; copies share the buffer and the
// count changes atomically, so strings may pass between threads. A string object itself
// is not guarded: one thread may not change it while another reads it.
#pragma once
#include <stdint.h>

struct TmyStringHeader {
  uint32_t reserved;
  uint32_t length;    // characters in use, without the terminator
  uint32_t capacity;  // characters the buffer holds, terminator included
  int32_t refs;
};
static_assert(sizeof(TmyStringHeader) == 16);

class TmyString {
 public:
  TmyString();                             // empty, room for 16 characters
  explicit TmyString(int32_t size_hint);   // empty, capacity by the reserve rule; -1 gives 1
  TmyString(const char* text);             // NOLINT: texts convert implicitly
  TmyString(const char* text, uint32_t count);
  TmyString(const TmyString& other);
  ~TmyString();
  TmyString& operator=(const TmyString& other);

  static TmyString FromWide(const wchar_t* text, int32_t count);
  static TmyString Repeat(char c, uint32_t n);
  static TmyString FromInt64(int64_t value);
  static TmyString FromInt64Hex(uint64_t value);
  // Plain decimal text with the given number of significant digits.
  static TmyString FromDouble(double value, int32_t digits);
  static TmyString ConcatChars(const char* text, TmyString other);

  TmyString Assign(const char* text);
  void Reserve(uint32_t n);
  // A writable character; at or beyond the capacity a scratch character that is discarded.
  char& At(uint32_t index);
  TmyString Concat(const char* text) const;
  TmyString ConcatString(const TmyString& other) const;
  TmyString Append(const TmyString& other);
  TmyString AppendNewLine();
  void DropLast();
  TmyString Trim();
  TmyString Left(uint32_t n) const;
  int32_t Find(const char* pattern, uint32_t pattern_length) const;
  int32_t FindChar(char c, uint32_t start) const;
  TmyString ToLower() const;
  TmyString ToUpper() const;
  int32_t Format(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
  TmyString FilePath() const;
  TmyString FileName() const;
  TmyString RemoveExtension() const;

  const char* c_str() const { return reinterpret_cast<const char*>(header_ + 1); }
  uint32_t Length() const { return header_->length; }
  uint32_t Capacity() const { return header_->capacity; }
  int32_t RefCount() const;
  bool IsEmpty() const { return header_->length == 0; }
  bool SharesBufferWith(const TmyString& other) const { return header_ == other.header_; }
  bool operator==(const char* text) const;

 private:
  explicit TmyString(TmyStringHeader* adopted) : header_(adopted) {}
  char* chars() { return reinterpret_cast<char*>(header_ + 1); }
  void SetLength(uint32_t n);
  static TmyString WithCapacity(uint32_t capacity);
  static TmyString Reserved(uint32_t n);  // empty, capacity by the reserve rule

  TmyStringHeader* header_;
};

// "97.75 MHz", "1 GHz", "-2.5 kHz", "999 Hz".
TmyString FormatFrequency(int64_t hz);

class TmyWideString {
 public:
  TmyWideString();
  TmyWideString(const wchar_t* text);  // NOLINT
  TmyWideString(const wchar_t* text, uint32_t count);
  TmyWideString(const TmyWideString& other);
  ~TmyWideString();
  TmyWideString& operator=(const TmyWideString& other);

  static TmyWideString FromAnsi(const char* text);
  static TmyWideString Repeat(wchar_t c, uint32_t n);

  void Reserve(uint32_t n);
  TmyWideString Concat(const TmyWideString& other) const;
  TmyWideString AppendSpace();
  TmyWideString Mid(uint32_t start, uint32_t count) const;
  TmyWideString Replace(uint32_t position, uint32_t count, TmyWideString other) const;
  int Equals(TmyWideString other) const;
  TmyWideString ToLower() const;
  TmyWideString ToUpper() const;
  TmyString ToNarrow() const;

  const wchar_t* c_str() const { return reinterpret_cast<const wchar_t*>(header_ + 1); }
  uint32_t Length() const { return header_->length; }
  uint32_t Capacity() const { return header_->capacity; }
  int32_t RefCount() const;

 private:
  explicit TmyWideString(TmyStringHeader* adopted) : header_(adopted) {}
  wchar_t* chars() { return reinterpret_cast<wchar_t*>(header_ + 1); }
  static TmyWideString WithCapacity(uint32_t capacity);
  TmyWideString MapCase(bool upper) const;

  TmyStringHeader* header_;
};
