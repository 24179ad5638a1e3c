#!/usr/bin/python3
"""One term per thing in a language file, read by a second reader.

  check_terms.py LANGUAGE_FILE APP_SOURCE_DIR

The English texts come from the program's sources (program_texts.py --list), the
translations from the UTF-16 language file (number=text lines). Two texts are one term when
they are equal without regard to case, or when one is an abbreviation of the other (it ends
with "." and the other starts with what comes before). Then:

- the numbers that show one English text show one term in the translation ("Waterfall"
  is not "Wasserfall" on one button and "Verlauf" on another);
- one translated text names one thing: the numbers that show it show one English term
  ("Optionen" is not both the Options menu and a Settings page), but for the pairs below,
  which English names with two words and the language with one.
"""
import collections
import os
import subprocess
import sys

# English pairs that are one notion in the translation: the same action, or a band's edges.
ONE_NOTION = {frozenset(p) for p in (("cancel", "abort"), ("low", "from"), ("high", "to"),
                                     ("up", "top"), ("down", "bottom"))}


def english_texts(app):
    listing = subprocess.run([sys.executable, os.path.join(app, "services", "program_texts.py"), app, "--list"],
                             check=True, capture_output=True, text=True).stdout
    texts = {}
    for line in listing.splitlines():
        number, text = line.split("\t", 1)
        texts[int(number)] = text
    return texts


def translations(path):
    data = open(path, "rb").read()
    text = data[:len(data) & ~1].decode("utf-16-le")
    if text.startswith("\ufeff"):
        text = text[1:]
    texts = {}
    for line in text.replace("\r", "\n").split("\n"):
        number, sep, value = line.partition("=")
        if sep and number.strip().isdigit():
            texts[int(number.strip())] = value
    return texts


def one_term(a, b):
    a, b = a.strip().casefold(), b.strip().casefold()
    if a == b:
        return True
    short, long_ = sorted((a, b), key=len)
    return short.endswith(".") and len(short) > 2 and long_.startswith(short[:-1])


def groups(pairs):
    """The distinct values of each key, keys compared without regard to case."""
    found = collections.defaultdict(dict)
    for number, key, value in pairs:
        found[key.strip().casefold()].setdefault(value, []).append(number)
    return found


def describe(values):
    return ", ".join("%r (%s)" % (v, " ".join(str(n) for n in sorted(ns))) for v, ns in sorted(values.items()))


def main():
    language, app = sys.argv[1:3]
    english, translated = english_texts(app), translations(language)
    shown = [(n, english[n], translated[n]) for n in sorted(english) if n in translated]
    if len(shown) < 100:
        sys.exit("only %d texts of the program translated in %s" % (len(shown), language))
    faults = []
    for key, values in sorted(groups(shown).items()):
        texts = list(values)
        if not all(one_term(texts[0], t) for t in texts[1:]):
            faults.append("%r is translated as %s" % (key, describe(values)))
    for key, values in sorted(groups((n, t, e) for n, e, t in shown).items()):
        terms = []
        for e in values:
            if not any(one_term(e, t) for t in terms):
                terms.append(e)
        if len(terms) > 1 and frozenset(t.strip().casefold() for t in terms) not in ONE_NOTION:
            faults.append("%r translates %s" % (key, describe(values)))
    print("%d translated texts, %d English terms checked" % (len(shown), len(groups(shown))))
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
