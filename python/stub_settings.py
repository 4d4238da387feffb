"""The settings' keywords of pagino/__init__.pyi, made from the library's
table of settings, so that a type checker knows every keyword and every
keyword's values (a mistyped keyword or value fails the check).

    python3 python/stub_settings.py     # with the package installed: rewrites the stub

Each block between the marker lines of the stub is made here; the package's
tests fail when the stub differs from what this would write.
"""
import os
import sys

BEGIN = "# settings: made by stub_settings.py from the library's table; do not edit"
END = "# end of settings"

# The kinds and flags of the library's records (pagino.h).
KEYWORD, SWITCH, INTEGER, LENGTH, MARGINS, PAPER, GRID, TEXT, DATE, PRESET = range(10)
FORM = 2


def keyword_of(name):
    return "creation_date" if name == "date" else name.replace("-", "_")


def annotation(setting):
    """The type a setting's keyword takes; None always leaves it at its
    default."""
    _name, kind = setting[0], setting[1]
    texts = [t for t, _h, _n, flags in setting[10] if not flags & FORM]
    literal = "Literal[" + ", ".join('"%s"' % t for t in texts) + "]"
    if kind == KEYWORD:
        inner = literal
    elif kind == SWITCH:
        inner = "Union[bool, %s]" % literal
    elif kind == INTEGER:
        inner = "Union[int, %s]" % literal if texts else "int"
    elif kind in (LENGTH, MARGINS):
        inner = "Union[str, int]"
    elif kind == DATE:
        inner = "Union[str, datetime.datetime, datetime.date]"
    else:  # paper, grid, text
        inner = "str"
    return "Optional[%s]" % inner


def block(table, indent):
    """The keyword parameters of every setting, one a line."""
    return "".join("%s%s: %s = ...,\n" % (indent, keyword_of(s[0]), annotation(s))
                   for s in table if s[1] != PRESET)


def made(stub, table):
    """The stub with every block between the markers made anew."""
    out, lines, i = [], stub.splitlines(keepends=True), 0
    while i < len(lines):
        out.append(lines[i])
        if lines[i].strip() == BEGIN:
            indent = lines[i][:len(lines[i]) - len(lines[i].lstrip())]
            out.append(block(table, indent))
            while lines[i].strip() != END:
                i += 1
            out.append(lines[i])
        i += 1
    return "".join(out)


def main():
    # The installed package, not the sources beside this file (which lack
    # the compiled half).
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != here]
    from pagino import _pagino

    path = os.path.join(here, "pagino", "__init__.pyi")
    with open(path, encoding="utf-8") as f:
        stub = f.read()
    new = made(stub, _pagino.settings())
    if new != stub:
        with open(path, "w", encoding="utf-8") as f:
            f.write(new)
        print("stub_settings.py: wrote", path, file=sys.stderr)


if __name__ == "__main__":
    main()
