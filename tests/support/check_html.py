#!/usr/bin/env python3
"""Checks that a summary page is one well-formed, self-contained HTML page:
parsed by Python's HTML parser, every element closed in order, no script,
nothing loaded from elsewhere, a viewport for phones. Prints the section
titles and bar counts it found; exits 1 with the reasons otherwise.

    check_html.py FILE
"""
import sys
from html.parser import HTMLParser

VOID = {"meta", "link", "br", "img", "hr", "input", "source", "wbr"}


class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack, self.faults, self.sections, self.bars = [], [], [], 0
        self.viewport = False
        self.in_h2 = False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "script":
            self.faults.append("a script")
        for name in ("src", "href", "action", "srcset"):
            if name in a:
                self.faults.append(f"<{tag} {name}=...> loads from elsewhere")
        if tag == "meta" and a.get("name") == "viewport":
            self.viewport = True
        if "style" in a and "url(" in a["style"]:
            self.faults.append("a style with url()")
        if tag == "span" and a.get("style", "").startswith("width:"):
            self.bars += 1
        if tag == "h2":
            self.in_h2 = True
            self.sections.append("")
        if tag not in VOID:
            self.stack.append(tag)

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        if not self.stack or self.stack[-1] != tag:
            self.faults.append(f"</{tag}> closes {self.stack[-1] if self.stack else 'nothing'}")
        else:
            self.stack.pop()
        if tag == "h2":
            self.in_h2 = False

    def handle_data(self, data):
        if self.in_h2 and self.sections:
            self.sections[-1] += data
        if self.stack and self.stack[-1] == "style" and ("url(" in data or "@import" in data):
            self.faults.append("the style loads from elsewhere")


def main():
    text = open(sys.argv[1], encoding="utf-8", errors="strict").read()
    page = Page()
    page.feed(text)
    page.close()
    faults = list(page.faults)
    if page.stack:
        faults.append("unclosed: " + " ".join(page.stack))
    if not text.startswith("<!DOCTYPE html>"):
        faults.append("no doctype")
    if not page.viewport:
        faults.append("no viewport")
    for s in page.sections:
        print("section:", " ".join(s.split()))
    print("bars:", page.bars)
    if faults:
        print("\n".join(faults), file=sys.stderr)
        sys.exit(1)


main()
