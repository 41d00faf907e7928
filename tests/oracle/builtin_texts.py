"""Every built-in German text of the program reaches the user through the translation path.

Scans the sources for string literals that hold German text (an umlaut or sharp s, or a
German word of the list below) and reports each one that is not
  - the text of a LoadResString / PLoadResString / TranslateText / TranslateInDomain /
    gettext / dgettext / pgettext call on the same line,
  - the text of a TResourceString constant (translated wherever it is used), or
  - one of the few texts below that are translated where they are used.
A new message written as a bare literal makes this fail with its file and line.
"""
import os
import re
import sys

ROOTS = ["framework", "webapi", "vfs", "raster", "effects", "server", "tasks", "json", "metadata", "platform",
         "imaging", "dragdrop"]

GERMAN = re.compile(r"[äöüÄÖÜß]|\b(nicht|konnte|kann|Fehler|Datei|ungültig|Ungültig|Ungültige|Ungültiger|wird|"
                    r"keine|Kein|werden|ist|Verzeichnis|Paket|Bild|Bildgröße|fehlgeschlagen|unbekannt|Unbekannt|"
                    r"zulässige|überschreitet|Eintrag|gefunden|Grenze|drücken|Anfrage)\b")

# Literal -> why it needs no call of its own. Each is translated where it is used.
TRANSLATED_WHERE_USED = {
    # Names of values handed to a message that translates them (LoadResString(What)).
    "die Breite", "die Höhe", "Auflösung", "Skalierung",
    # The language settings' restart notice, loaded with LoadResString where it is shown.
    "Um den Vorgang vollständig abzuschließen, starten Sie bitte die Anwendung neu.",
    # Captions and drop texts of the preset kinds, translated by the kind's gettext calls.
    "Masken", "Eigene Masken", "Maske", "Maske %1", "Rahmen", "Eigene Rahmen", "Rahmen %1",
}
# Files whose tables of texts are translated entry by entry where they are read
# (TranslateText(texts[...]), TranslateText(SExifN)).
TABLE_FILES = {"metadata/ExifMetaData.cpp", "metadata/Vesk.Exif.TagDefs.cpp"}

CALL = re.compile(r"\b(LoadResString|PLoadResString|TranslateText|TranslateInDomain|gettext|dgettext|pgettext)\s*\(\s*"
                  r"(\"[^\"\\]*(?:\\.[^\"\\]*)*\"\s*,\s*)?$")
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')


def code_part(line):
    """The line without a trailing // comment (outside string literals)."""
    out, i, in_str = [], 0, False
    while i < len(line):
        c = line[i]
        if in_str:
            out.append(c)
            if c == "\\" and i + 1 < len(line):
                out.append(line[i + 1])
                i += 1
            elif c == '"':
                in_str = False
        else:
            if line.startswith("//", i):
                break
            if c == '"':
                in_str = True
            out.append(c)
        i += 1
    return "".join(out)


def findings(source_root):
    found = []
    for root in ROOTS:
        for folder, _, files in os.walk(os.path.join(source_root, root)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, source_root)
                if rel in TABLE_FILES:
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    lines = f.read().split("\n")
                previous = ""
                for number, raw in enumerate(lines, 1):
                    line = code_part(raw)
                    if line.lstrip().startswith(("*", "/*")):
                        continue
                    for m in LITERAL.finditer(line):
                        text = m.group(1)
                        if not GERMAN.search(text) or text in TRANSLATED_WHERE_USED:
                            continue
                        before = line[: m.start()]
                        if CALL.search(before):
                            continue
                        # The text of a resource-string constant, on its line or the next.
                        if re.search(r"TResourceString\s+\w+\s*\{\s*$", before) or (
                                before.strip() == "" and re.search(r"TResourceString\s+\w+\s*\{\s*$", previous)):
                            continue
                        found.append("%s:%d: %s" % (rel, number, text))
                    previous = line
    return found


def main():
    source_root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    found = findings(os.path.abspath(source_root))
    for f in found:
        print("untranslated built-in text: " + f)
    if found:
        print("%d built-in texts bypass translation" % len(found))
        return 1
    print("every built-in text passes through translation")
    return 0


if __name__ == "__main__":
    sys.exit(main())
