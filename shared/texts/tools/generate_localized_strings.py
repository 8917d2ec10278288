#!/usr/bin/env python3
"""Generates the LocalizedStrings accessors from the table of localized texts.

Usage: generate_localized_strings.py [--namespace NS --include PATH] TABLE.tsv OUT_HEADER OUT_SOURCE

By default the accessors belong to the classic client (namespace
tessra::classic_texts, header <tessra/classic_texts/LocalizedStrings.h>);
another program with a table of its own names its namespace and the include
path of its header.

Each line of the table is "key<TAB>kind<TAB>default"; kind is "plain" (a cached
text without placeholders) or "format" (a function taking the placeholders'
values). Lines starting with "#" and blank lines are ignored. The default text
may hold the escapes \\n, \\t and \\\\.

The script refuses the table (exit status 1, one message per fault on stderr)
on a malformed line, a duplicate key or accessor name, a name that is not a
C++ identifier, or a placeholder the runtime formatter does not support. The
placeholder grammar here must match TextFormat.cpp.
"""

import re
import sys

CPP_KEYWORDS = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
    "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval", "constexpr",
    "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete",
    "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
    "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast",
    "requires", "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct",
    "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename",
    "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
    # Qt macros that code without QT_NO_KEYWORDS still sees.
    "emit", "signals", "slots", "foreach", "forever",
}

IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
# %[n$][flags][width][.precision][length]conversion, as TextFormat.cpp reads it.
PLACEHOLDER = re.compile(r"%(?:([1-9][0-9]?)\$)?([-0]*)([1-9][0-9]{0,2})?(?:\.([0-9]{1,3}))?(ll|l|q)?([@diuf])")
MAX_WIDTH = 255

TEXT, INTEGER, UNSIGNED, NUMBER = "text", "integer", "unsigned", "number"
CPP_TYPES = {TEXT: "const QString&", INTEGER: "qint64", UNSIGNED: "quint64", NUMBER: "float"}


class TableError(Exception):
    pass


def accessor_name(key):
    pieces = [piece for piece in re.split(r"[._-]", key) if piece]
    if not pieces:
        return ""
    first = pieces[0]
    if first.isupper():
        first = first.lower()
    else:
        first = first[0].lower() + first[1:]
    return first + "".join(piece[0].upper() + piece[1:] for piece in pieces[1:])


def unescape(text, where):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            if i + 1 >= len(text) or text[i + 1] not in "nt\\":
                raise TableError(f"{where}: unknown escape in the default text")
            out.append({"n": "\n", "t": "\t", "\\": "\\"}[text[i + 1]])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def argument_kinds(text, where):
    """The kinds of the arguments a text takes, in argument order."""
    by_position = {}
    sequential = 0
    positional = False
    i = 0
    while True:
        i = text.find("%", i)
        if i < 0:
            break
        if text.startswith("%%", i):
            i += 2
            continue
        match = PLACEHOLDER.match(text, i)
        if not match:
            raise TableError(f"{where}: unsupported placeholder at {text[i:i + 8]!r}")
        position, flags, width, precision, length, conversion = match.groups()
        if width and int(width) > MAX_WIDTH:
            raise TableError(f"{where}: placeholder width above {MAX_WIDTH}")
        if conversion == "@" and (length or precision is not None or "0" in flags):
            raise TableError(f"{where}: unsupported placeholder {match.group(0)!r}")
        if conversion in "diu" and precision is not None:
            raise TableError(f"{where}: unsupported placeholder {match.group(0)!r}")
        if conversion == "f" and length not in (None, "l"):
            raise TableError(f"{where}: unsupported placeholder {match.group(0)!r}")
        kind = {"@": TEXT, "d": INTEGER, "i": INTEGER, "u": UNSIGNED, "f": NUMBER}[conversion]
        if position:
            positional = True
            index = int(position)
        else:
            sequential += 1
            index = sequential
        if positional and sequential:
            raise TableError(f"{where}: positional and sequential placeholders are mixed")
        if index in by_position:
            raise TableError(f"{where}: argument {index} is used twice")
        by_position[index] = kind
        i = match.end()
    if by_position and sorted(by_position) != list(range(1, len(by_position) + 1)):
        raise TableError(f"{where}: the positional placeholders leave out an argument")
    return [by_position[index] for index in sorted(by_position)]


def read_table(path):
    entries = []
    errors = []
    keys = {}
    names = {}
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, start=1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            where = f"{path}:{number}"
            try:
                fields = line.split("\t")
                if len(fields) != 3:
                    raise TableError(f"{where}: expected key, kind and default separated by tabs")
                key, kind, default = fields
                if not key:
                    raise TableError(f"{where}: empty key")
                if kind not in ("plain", "format"):
                    raise TableError(f"{where}: kind must be plain or format, not {kind!r}")
                default = unescape(default, where)
                name = accessor_name(key)
                if not IDENTIFIER.match(name) or name in CPP_KEYWORDS:
                    raise TableError(f"{where}: the name {name!r} of key {key!r} is not a usable identifier")
                if key in keys:
                    raise TableError(f"{where}: duplicate key {key!r} (first on line {keys[key]})")
                if name in names:
                    raise TableError(f"{where}: key {key!r} gives the name {name!r} of line {names[name]}")
                kinds = argument_kinds(default, where)
                if kind == "plain" and kinds:
                    raise TableError(f"{where}: a plain text holds placeholders")
                if kind == "format" and not kinds:
                    raise TableError(f"{where}: a format text holds no placeholder")
                keys[key] = number
                names[name] = number
                entries.append((key, kind, default, name, kinds))
            except TableError as error:
                errors.append(str(error))
    if errors:
        raise TableError("\n".join(errors))
    if not entries:
        raise TableError(f"{path}: the table holds no text")
    return entries


def cpp_literal(text):
    """A narrow string literal of the UTF-8 bytes; every non-printable byte as a 3-digit octal escape."""
    out = ['"']
    for byte in text.encode("utf-8"):
        char = chr(byte)
        if char in '"\\?':
            out.append("\\" + char)
        elif 0x20 <= byte < 0x7F:
            out.append(char)
        else:
            out.append(f"\\{byte:03o}")
    out.append('"')
    return "".join(out)


def parameters(kinds):
    return ", ".join(f"{CPP_TYPES[kind]} arg{i}" for i, kind in enumerate(kinds, start=1))


DEFAULT_NAMESPACE = "tessra::classic_texts"
DEFAULT_INCLUDE = "tessra/classic_texts/LocalizedStrings.h"


def write_header(entries, path, namespace=DEFAULT_NAMESPACE):
    lines = [
        "// Generated by generate_localized_strings.py from Localizable.tsv. Do not edit.",
        "#pragma once",
        "",
        "#include <tessra/classic_texts/CatalogEntry.h>",
        "",
        "#include <QString>",
        "#include <QtGlobal>",
        "",
        "#include <span>",
        "",
        f"namespace {namespace} {{",
        "",
    ]
    if namespace != DEFAULT_NAMESPACE:
        lines += ["using tessra::classic_texts::CatalogEntry;", ""]
    lines += [
        "// Every text of the table, in table order.",
        "std::span<const CatalogEntry> textCatalog();",
        "",
        "namespace LocalizedStrings {",
        "",
    ]
    for key, kind, _default, name, kinds in entries:
        if kind == "plain":
            lines.append(f"const QString& {name}(); // {key}")
        else:
            lines.append(f"QString {name}({parameters(kinds)}); // {key}")
    lines += ["", "} // namespace LocalizedStrings", f"}} // namespace {namespace}", ""]
    write_if_changed(path, "\n".join(lines))


def write_source(entries, include, path, namespace=DEFAULT_NAMESPACE):
    lines = [
        "// Generated by generate_localized_strings.py from Localizable.tsv. Do not edit.",
        f"#include <{include}>",
        "",
        "#include <tessra/classic_texts/CatalogEntry.h>",
        "",
        "#include <array>",
        "",
        f"namespace {namespace} {{",
        "",
    ]
    if namespace != DEFAULT_NAMESPACE:
        lines += [
            "using tessra::classic_texts::FormatArgument;",
            "namespace detail = tessra::classic_texts::detail;",
            "",
        ]
    lines += [
        f"static constexpr std::array<CatalogEntry, {len(entries)}> catalog{{{{",
    ]
    for key, kind, default, _name, _kinds in entries:
        lines.append(f"    {{{cpp_literal(key)}, {cpp_literal(default)}, {'true' if kind == 'format' else 'false'}}},")
    lines += ["}};", "", "std::span<const CatalogEntry> textCatalog() { return catalog; }", ""]
    for index, (key, kind, _default, name, kinds) in enumerate(entries):
        if kind == "plain":
            lines += [
                f"const QString& LocalizedStrings::{name}()",
                "{",
                f"    static const QString text = detail::plainText(catalog[{index}]);",
                "    return text;",
                "}",
                "",
            ]
        else:
            arguments = ", ".join(f"FormatArgument(arg{i})" for i in range(1, len(kinds) + 1))
            lines += [
                f"QString LocalizedStrings::{name}({parameters(kinds)})",
                "{",
                f"    return detail::formattedText(catalog[{index}], {{{arguments}}});",
                "}",
                "",
            ]
    lines += [f"}} // namespace {namespace}", ""]
    write_if_changed(path, "\n".join(lines))


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as existing:
            if existing.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


NAMESPACE = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*$")


def main(argv):
    argv = list(argv)
    namespace, include = DEFAULT_NAMESPACE, DEFAULT_INCLUDE
    while len(argv) > 2 and argv[1] in ("--namespace", "--include"):
        if argv[1] == "--namespace":
            namespace = argv[2]
        else:
            include = argv[2]
        del argv[1:3]
    if len(argv) not in (2, 4) or not NAMESPACE.match(namespace) or not include:
        print("usage: generate_localized_strings.py [--namespace NS --include PATH] TABLE.tsv [OUT_HEADER OUT_SOURCE]",
              file=sys.stderr)
        return 2
    try:
        entries = read_table(argv[1])
    except TableError as error:
        print(error, file=sys.stderr)
        return 1
    except (OSError, UnicodeDecodeError) as error:
        print(f"{argv[1]}: {error}", file=sys.stderr)
        return 1
    if len(argv) == 4:
        write_header(entries, argv[2], namespace)
        write_source(entries, include, argv[3], namespace)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
