#!/usr/bin/env python3
"""Follows every relative link and #anchor in the repository's Markdown files.

Links and anchors are resolved as the forge's web view does: a path relative
to the file that holds it, an anchor made from a heading (lower case,
punctuation dropped but for hyphens and underscores, spaces to hyphens,
letters with accents kept, "-1", "-2" added to repeated ones). Prints each
broken link with its file and line and fails if there is one.

  python3 tools/check_links.py [FILE.md ...]   (default: every *.md in git)
"""
import os
import re
import subprocess
import sys
import unicodedata
import urllib.parse

LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*(<[^>]*>|[^)\s]+)(?:\s+\"[^\"]*\")?\s*\)")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^ {0,3}(```|~~~)")


def prose_lines(text):
    """The lines outside fenced code blocks, with their numbers."""
    fence = None
    for number, line in enumerate(text.split("\n"), 1):
        opened = FENCE.match(line)
        if fence:
            if opened and opened.group(1) == fence:
                fence = None
        elif opened:
            fence = opened.group(1)
        else:
            yield number, line


def slug(heading):
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text
    text = text.replace("`", "").replace("*", "")
    kept = "".join(
        c for c in text.lower() if c in "-_ " or not unicodedata.category(c).startswith(("P", "S", "C"))
    )
    return kept.replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        seen, found = {}, set()
        with open(path, encoding="utf-8") as f:
            for _, line in prose_lines(f.read()):
                match = HEADING.match(line)
                if not match:
                    continue
                base = slug(match.group(2))
                count = seen.get(base, 0)
                seen[base] = count + 1
                found.add(base if count == 0 else f"{base}-{count}")
        for name in re.findall(r"<a\s+(?:name|id)=\"([^\"]+)\"", open(path, encoding="utf-8").read()):
            found.add(name)
        cache[path] = found
    return cache[path]


def broken_links(path, root):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for number, line in prose_lines(text):
        line = re.sub(r"(`+).*?\1", "", line)  # links in code spans are text
        for match in LINK.finditer(line):
            target = match.group(1).strip("<>")
            if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I) or target.startswith("//"):
                continue  # a URL or mail address, not followed here
            file_part, _, anchor = target.partition("#")
            file_part = urllib.parse.unquote(file_part)
            if file_part:
                resolved = os.path.normpath(os.path.join(os.path.dirname(path), file_part))
                inside = os.path.commonpath([os.path.abspath(resolved), root]) == root
                if not inside or not os.path.exists(resolved):
                    yield number, target, "no such file"
                    continue
            else:
                resolved = path
            if anchor and resolved.endswith(".md") and os.path.isfile(resolved):
                if urllib.parse.unquote(anchor).lower() not in anchors(resolved):
                    yield number, target, "no such heading"


def main(arguments):
    root = subprocess.run(
        ["git", "rev-parse", "--show-toplevel"], check=True, capture_output=True, text=True
    ).stdout.strip()
    os.chdir(root)
    files = arguments or subprocess.run(
        ["git", "ls-files", "--cached", "--others", "--exclude-standard", "*.md"],
        check=True,
        capture_output=True,
        text=True,
    ).stdout.split()
    root = os.path.abspath(".")
    broken = 0
    for path in files:
        for number, target, reason in broken_links(path, root):
            print(f"{path}:{number}: broken link {target} ({reason})")
            broken += 1
    if broken:
        print(f"{broken} broken link(s) in {len(files)} Markdown files")
        return 1
    print(f"links: {len(files)} Markdown files, every relative link and anchor found")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
