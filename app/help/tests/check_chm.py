#!/usr/bin/env python3
"""Checks the help file as extract_chmLib unpacked it.

  check_chm.py EXTRACTED_DIR SOURCE_DIR ENGLISH_TSV

Lists the contents tree and the index; every topic of both, and every internal link,
picture and style sheet of every page, must be a file of the help file; the tree is the
sources' tree; every page is in the tree; and every message quoted as one of the program's
(class "boxtext") is the English text of one of its text numbers (the table the program's
sources give, number TAB text with \\n for line feeds).
"""
import html.parser
import os
import posixpath
import re
import sys


class Sitemap(html.parser.HTMLParser):
    """The entries of a .hhc or .hhk file with their depth."""

    def __init__(self):
        super().__init__()
        self.depth, self.entries, self.current = 0, [], None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "ul":
            self.depth += 1
        elif tag == "object" and a.get("type", "").lower() == "text/sitemap":
            self.current = {"depth": self.depth}
        elif tag == "param" and self.current is not None:
            self.current[a.get("name", "").lower()] = a.get("value", "")

    def handle_endtag(self, tag):
        if tag == "ul":
            self.depth -= 1
        elif tag == "object" and self.current is not None:
            self.entries.append(self.current)
            self.current = None


class Page(html.parser.HTMLParser):
    """Links, pictures and quoted messages of a page."""

    def __init__(self):
        super().__init__()
        self.refs, self.boxtexts, self.box, self.title, self.in_title = [], [], None, "", False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        for key in ("href", "src"):
            if key in a:
                self.refs.append(a[key])
        if "boxtext" in a.get("class", "").split():
            self.box = ""
        elif tag == "br" and self.box is not None:
            self.box += "\n"
        if tag == "title":
            self.in_title = True

    def handle_endtag(self, tag):
        if tag in ("td", "span", "p", "div") and self.box is not None:
            self.boxtexts.append(self.box)
            self.box = None
        if tag == "title":
            self.in_title = False

    def handle_data(self, data):
        if self.box is not None:
            self.box += data
        if self.in_title:
            self.title += data


def sitemap(path):
    p = Sitemap()
    p.feed(open(path, encoding="cp1252", errors="replace").read())
    return p.entries


def words(text):
    return " ".join(text.split())


def main():
    extracted, sources, english_tsv = sys.argv[1:4]
    faults = []
    files = {}  # lower-case name -> path; names in a help file are found without regard to case
    for root, _, names in os.walk(extracted):
        for n in names:
            path = os.path.join(root, n)
            files[os.path.relpath(path, extracted).replace(os.sep, "/").lower()] = path
    pages = sorted(f for f in files if f.endswith(".html"))
    if not pages:
        sys.exit("no pages in the help file")

    for kind, name in (("contents", "halvex.hhc"), ("index", "halvex.hhk")):
        if name not in files:
            faults.append(f"no {name} in the help file")
            continue
        entries = sitemap(files[name])
        print(f"{kind}: {len(entries)} entries")
        for e in entries:
            print("  " * e["depth"] + e.get("name", "?") + (" -> " + e["local"] if "local" in e else ""))
            if "local" in e and e["local"].split("#")[0].lower() not in files:
                faults.append(f"{kind} entry {e.get('name')!r}: {e['local']} is not in the help file")
        if kind == "contents":
            tree = [(e["depth"], e.get("name"), e.get("local")) for e in entries]
            source_tree = [(e["depth"], e.get("name"), e.get("local"))
                           for e in sitemap(os.path.join(sources, "Halvex.hhc"))]
            if tree != source_tree:
                faults.append("the contents tree differs from the sources'")
            in_tree = {(e.get("local") or "").lower() for e in entries}
            for page in pages:
                if page not in in_tree:
                    faults.append(f"{page} is not in the contents tree")
        elif len(entries) < 20:
            faults.append(f"an index of only {len(entries)} entries")

    english = []
    for line in open(english_tsv, encoding="cp1252"):
        number, text = line.rstrip("\n").split("\t", 1)
        english.append(text.replace("\\n", "\n"))
    conversion = re.compile(r"%[-+ #0]*[0-9]*(?:\.[0-9]+)?[a-zA-Z]")
    patterns = [re.compile("^" + ".+".join(re.escape(words(part)) for part in conversion.split(t)) + "$")
                for t in english]

    links = boxes = 0
    for page in pages:
        p = Page()
        p.feed(open(files[page], encoding="cp1252").read())
        if not p.title.strip():
            faults.append(f"{page} has no title")
        for ref in p.refs:
            if re.match(r"^[a-z][a-z0-9+.-]*:", ref, re.I) or ref.startswith("#"):
                continue  # other protocols, and places in the page itself
            target = posixpath.normpath(posixpath.join(posixpath.dirname(page), ref.split("#")[0]))
            links += 1
            if target.lower() not in files:
                faults.append(f"{page}: {ref} is not in the help file")
        for text in p.boxtexts:
            boxes += 1
            if not any(pat.match(words(text)) for pat in patterns):
                faults.append(f"{page}: {words(text)!r} is no text of the program")
    print(f"{len(pages)} pages, {links} internal links and pictures, {boxes} messages of the program quoted")
    if faults:
        print("\n".join(faults))
        sys.exit(1)


if __name__ == "__main__":
    main()
