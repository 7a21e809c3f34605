#!/usr/bin/env python3
"""Every message docs/medium.md quotes is one the command has.

The quoted messages: each of the Troubleshooting section's (the bold ones
and the reasons listed under them), and each the text says the command
"says" or "prints". In a quote, X stands for a name, PATH for a path and
"..." for the rest of a line, as the section says; the words between them
must each be the text of one of the program's strings, all in one source
file: a C++ literal of medium/src (adjacent literals joined, as the
compiler joins them), or a quoted string of medium/build.sh or
tools/packages.sh. A message reworded on one side only fails here.

What this proves: the words the docs quote are there, verbatim and in one
file, in what the command prints from. The situations that print them are
provoked by the other medium tests.

usage: docs_messages_test.py SOURCE_DIR
"""
import re
import sys
from pathlib import Path

PLACEHOLDERS = re.compile(r"\bX\b|\bPATH\b|\.\.\.")


def cpp_strings(text):
    """The string literals of a C++ source, adjacent ones joined, unescaped."""
    strings, joined = [], None
    token = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(]*)\((.*?)\)\1"|"((?:[^"\\\n]|\\.)*)"|\'(?:[^\'\\\n]|\\.)*\'|\s+|.',
                       re.S)
    escapes = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "'": "'", "\\": "\\", "0": "\0"}
    for match in token.finditer(text):
        whole = match.group(0)
        if whole.startswith("//") or whole.startswith("/*") or whole.isspace():
            continue
        if match.group(2) is not None:
            value = match.group(2)
        elif match.group(3) is not None:
            value = re.sub(r"\\(.)", lambda e: escapes.get(e.group(1), e.group(0)), match.group(3))
        else:
            if joined is not None:
                strings.append(joined)
            joined = None
            continue
        joined = value if joined is None else joined + value
    if joined is not None:
        strings.append(joined)
    return strings


def shell_strings(text):
    """The quoted strings of a shell script, as written."""
    return [m.group(1) or m.group(2) for m in re.finditer(r'"((?:[^"\\]|\\.)*)"|\'([^\']*)\'', text)]


def quoted_messages(reference):
    text = reference.read_text(encoding="utf-8")
    messages = []
    section = re.search(r"^## Troubleshooting\n(.*?)(?=^## )", text, re.S | re.M)
    if section is None:
        return messages
    body = section.group(1)
    messages += re.findall(r"\*\*`([^`]+)`\*\*", body)
    # The reasons listed under a message: "  - `missing`, `missing (a folder)`: ..."
    for line in re.findall(r"^\s+- ((?:`[^`]+`(?:, )?)+):", body, re.M):
        messages += re.findall(r"`([^`]+)`", line)
    # Elsewhere: the command "says `...`", "prints ...: `...`".
    flat = re.sub(r"\s+", " ", text)
    messages += re.findall(r"\b(?:says|prints)\b[^`.]{0,40}?:? `([^`]+)`", flat)
    return messages


def main():
    source = Path(sys.argv[1])
    reference = source / "docs/medium.md"
    files = {}
    for path in sorted((source / "medium/src").rglob("*")):
        if path.suffix in (".cpp", ".h", ".c"):
            files[path] = cpp_strings(path.read_text(encoding="utf-8"))
    for path in (source / "medium/build.sh", source / "tools/packages.sh"):
        files[path] = shell_strings(path.read_text(encoding="utf-8"))

    messages = quoted_messages(reference)
    failed = 0
    if len(messages) < 20:
        print(f"FAIL only {len(messages)} quoted messages found in {reference}")
        failed = 1
    for message in messages:
        message = re.sub(r"\s+", " ", message)
        words = [part.strip() for part in PLACEHOLDERS.split(message) if part.strip()]
        where = [path for path, strings in files.items()
                 if words and all(any(word in s for s in strings) for word in words)]
        if where:
            print(f"ok   \"{message}\" ({where[0].relative_to(source)})")
        else:
            missing = [w for w in words if not any(w in s for strings in files.values() for s in strings)]
            print(f"FAIL \"{message}\" is quoted in {reference.name}, but the command has no such message"
                  + (f" (no string holds \"{missing[0]}\")" if missing else " (its words are in no one file)"))
            failed = 1
    print(("ok   " if not failed else "FAIL ") + f"{len(messages)} quoted messages")
    return failed


if __name__ == "__main__":
    sys.exit(main())
