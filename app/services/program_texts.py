#!/usr/bin/env python3
"""Reads every text number of the application from its sources.

Each place that shows a text passes its number with its English text: TranslatedText(n,
"..."), the shell's local T(n, "...") and TextId{n, "..."} for tables and helpers that hand
a text on; LoadedText(n) reads a number whose English text is given elsewhere. A call of
those whose arguments are not a number and a string written out stops the build: the
table would miss a text.

  program_texts.py SOURCE_DIR OUTPUT.inc   C++ table lines {number, "english", "where"},
  program_texts.py SOURCE_DIR --list       number<TAB>english (escapes kept), for people
"""
import os
import re
import sys

# The files that define the lookup itself forward non-constant arguments.
DEFINING_FILES = {os.path.join("services", "translation.h"), os.path.join("services", "translation.cpp")}
CALL = re.compile(r"(?<![A-Za-z0-9_.>:])(TranslatedText|T|LoadedText)\s*\(|(?<![A-Za-z0-9_])(TextId)\s*[{(]")
STRING = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
NUMBER = re.compile(r"\s*(\d+)\s*")


def strip_comments(text):
    """Blanks out comments (keeping line breaks and string literals)."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def read_strings(text, at):
    """Adjacent string literals from `at`: (joined raw contents, end) or None."""
    parts, pos = [], at
    while True:
        skip = re.compile(r"\s*").match(text, pos).end()
        m = STRING.match(text, skip)
        if not m:
            break
        parts.append(m.group(1))
        pos = m.end()
    return ("".join(parts), pos) if parts else None


def decode(raw):
    return bytes(raw, "latin-1").decode("unicode_escape")


def scan(source_dir):
    texts, numbers_only, faults = {}, [], []
    for root, dirs, files in os.walk(source_dir):
        dirs[:] = sorted(d for d in dirs if d not in ("tests", "bench"))
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, source_dir)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = strip_comments(f.read())
            for m in CALL.finditer(text):
                kind = m.group(1) or m.group(2)
                line = text.count("\n", 0, m.start()) + 1
                where = f"{rel}:{line}"
                num = NUMBER.match(text, m.end())
                args = text[m.end():m.end() + 40]
                if num is None or text[num.end():num.end() + 1] not in ",)}":
                    # Declarations, and the lookup's own forwarding.
                    if re.match(r"\s*(uint32_t|TextId|const\s+TextId|\))", args) or rel in DEFINING_FILES:
                        continue
                    # The shell's short spelling of the lookup.
                    if re.match(r"\s*number, english\); }", args) and re.search(
                            r"const char\* T\(uint32_t number, const char\* english\) \{ return $",
                            text[max(0, m.start() - 80):m.start()]):
                        continue
                    # A TextId handed on: its number and text were read where it was made.
                    if kind in ("TranslatedText", "T") and re.match(r"\s*[A-Za-z_][\w.\[\]]*\s*\)", args):
                        continue
                    faults.append(f"{where}: {kind} without a written number: {args.strip()[:30]}")
                    continue
                number = int(num.group(1))
                if kind == "LoadedText":
                    numbers_only.append((number, where))
                    continue
                if text[num.end()] != ",":
                    faults.append(f"{where}: {kind}({number}) without its English text")
                    continue
                strings = read_strings(text, num.end() + 1)
                if strings is None:
                    faults.append(f"{where}: {kind}({number}, ...) whose English text is not written out")
                    continue
                raw = strings[0]
                if number > 32767:
                    faults.append(f"{where}: number {number} out of the table")
                    continue
                texts.setdefault((number, raw), where)
    known = {n for n, _ in texts}
    for number, where in numbers_only:
        if number not in known:
            faults.append(f"{where}: LoadedText({number}) of a number that no place gives a text for")
    return texts, faults


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    texts, faults = scan(sys.argv[1])
    if faults:
        sys.exit("\n".join(faults))
    entries = sorted(texts.items())
    if sys.argv[2] == "--list":
        for (number, raw), where in entries:
            print(f"{number}\t{raw}")
        return
    lines = ["// Made by program_texts.py from the application's sources; not edited by hand."]
    for (number, raw), where in entries:
        lines.append(f'{{{number}, "{raw}", "{where}"}},')
    data = "\n".join(lines) + "\n"
    try:
        with open(sys.argv[2], encoding="utf-8") as f:
            if f.read() == data:
                return
    except OSError:
        pass
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(data)


if __name__ == "__main__":
    main()
