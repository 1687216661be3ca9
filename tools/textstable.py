#!/usr/bin/env python3
"""Writes the table of the door's texts into docs/SYSOP.md, between its two
markers, from the door's own table (tallyhold-admin texts --defaults), so
the guide never lists a key the door has not or misses one it has.

    tools/textstable.py [--check] [BUILD]

--check writes nothing and exits 1 when the guide's table is not the one the
door's table makes. BUILD is the build folder (default: build)."""
import os
import subprocess
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
GUIDE = os.path.join(ROOT, "docs", "SYSOP.md")
BEGIN = "<!-- the texts table: made by tools/textstable.py from the door's table -->\n"
END = "<!-- end of the texts table -->\n"


def table(admin):
    out = subprocess.run([admin, "texts", "--defaults"], capture_output=True, check=True).stdout
    rows, fields = [], "none"
    for line in out.decode("cp437").splitlines():
        if line.startswith("; fields: "):
            fields = line[len("; fields: "):]
        elif line and not line.startswith(";") and "=" in line:
            key, text = (part.strip() for part in line.split("=", 1))
            if key in ("date_format", "time_format"):
                continue
            text = text[1:-1].replace("|", "\\|")
            shown = "`` %s ``" % text if text.strip() else "(%d blank%s)" % (
                len(text), "" if len(text) == 1 else "s")
            rows.append("| `%s` | %s | %s |" % (key, fields.replace("{", "`{").replace("}", "}`")
                                                if fields != "none" else "", shown))
            fields = "none"
    return "| key | fields | built-in text |\n|---|---|---|\n" + "\n".join(rows) + "\n"


def main():
    args = sys.argv[1:]
    check = "--check" in args
    args = [a for a in args if a != "--check"]
    build = args[0] if args else os.path.join(ROOT, "build")
    with open(GUIDE, encoding="utf-8") as f:
        guide = f.read()
    head, sep, rest = guide.partition(BEGIN)
    _, sep2, tail = rest.partition(END)
    if not sep or not sep2:
        sys.exit("textstable: the guide has no markers for the table")
    made = head + BEGIN + table(os.path.join(build, "tallyhold-admin")) + END + tail
    if check:
        sys.exit(0 if made == guide else "textstable: docs/SYSOP.md's texts table is not the "
                 "door's; run tools/textstable.py")
    with open(GUIDE, "w", encoding="utf-8") as f:
        f.write(made)


if __name__ == "__main__":
    main()
