"""The rules of PDF/A that bear on a document made only of pictures, checked
on one file: python3 pdfa_rules.py FILE PART CONFORMANCE.

Prints one line per broken rule, "name: what is wrong", and nothing for a
document that keeps them all; exits 2 if the file cannot be read at all.
The names:
  header          %PDF-1.n first, n at most 4 for part 1 and 7 for the others
  binary-comment  a comment of at least four bytes above 127 on the next line
  trailer-id      the trailer's /ID, two strings
  encrypt         no /Encrypt
  after-eof       nothing after %%EOF but one end of line
  stream-framing  "stream" then CR LF or LF; /Length counts the data only;
                  an end of line, then "endstream"
  lzw             no LZWDecode filter
  interpolate     no /Interpolate true
  output-intent   an output intent /GTS_PDFA1 with a profile stream, one
                  profile for all intents
  icc-version     the profile's major version below 4 (part 1) or 5
  icc-components  the profile stream's /N matches its colour space, and the
                  class is a display or an output one
  metadata        the catalog's /Metadata an XMP stream, unfiltered
  pdfaid          pdfaid:part and pdfaid:conformance as asked
  info-xmp        each entry of the information dictionary equal in the XMP
                  (texts the same, dates the same instant)
  page-boxes      every page box 3 to 14,400 units on each side
  part1-structure part 1: no object streams, no cross-reference streams
"""
import datetime
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

import pikepdf

NS = {
    "rdf": "http://www.w3.org/1999/02/22-rdf-syntax-ns#",
    "pdfaid": "http://www.aiim.org/pdfa/ns/id/",
    "dc": "http://purl.org/dc/elements/1.1/",
    "pdf": "http://ns.adobe.com/pdf/1.3/",
    "xmp": "http://ns.adobe.com/xap/1.0/",
}
INFO_TO_XMP = {
    "/Title": ("dc", "title"),
    "/Author": ("dc", "creator"),
    "/Subject": ("dc", "description"),
    "/Keywords": ("pdf", "Keywords"),
    "/Creator": ("xmp", "CreatorTool"),
    "/Producer": ("pdf", "Producer"),
    "/CreationDate": ("xmp", "CreateDate"),
    "/ModDate": ("xmp", "ModifyDate"),
}


def xmp_values(packet):
    """Each simple property of the packet, and the one item of a list or
    language alternative, by (prefix, name)."""
    root = ET.fromstring(packet)
    values = {}
    for desc in root.iter("{%s}Description" % NS["rdf"]):
        for prefix, uri in NS.items():
            for name, value in desc.attrib.items():
                if name.startswith("{%s}" % uri):
                    values[(prefix, name[len(uri) + 2:])] = value
        for child in desc:
            for prefix, uri in NS.items():
                if child.tag.startswith("{%s}" % uri):
                    items = list(child.iter("{%s}li" % NS["rdf"]))
                    text = [i.text or "" for i in items] if items else [child.text or ""]
                    values[(prefix, child.tag[len(uri) + 2:])] = text
    return values


def pdf_instant(text):
    m = re.fullmatch(r"D:(\d{4})(\d\d)?(\d\d)?(\d\d)?(\d\d)?(\d\d)?(Z|([+-])(\d\d)(?:'(\d\d)'?)?)?", text)
    if not m:
        return None
    f = [int(g) if g else d for g, d in zip(m.groups()[:6], (0, 1, 1, 0, 0, 0))]
    zone = None
    if m.group(7) == "Z":
        zone = 0
    elif m.group(7):
        zone = (int(m.group(9)) * 60 + int(m.group(10) or 0)) * (1 if m.group(8) == "+" else -1)
    return datetime.datetime(*f), zone


def xmp_instant(text):
    m = re.fullmatch(r"(\d{4})(?:-(\d\d)(?:-(\d\d)(?:T(\d\d):(\d\d)(?::(\d\d))?"
                     r"(Z|([+-])(\d\d):(\d\d))?)?)?)?", text)
    if not m:
        return None
    f = [int(g) if g else d for g, d in zip(m.groups()[:6], (0, 1, 1, 0, 0, 0))]
    zone = None
    if m.group(7) == "Z":
        zone = 0
    elif m.group(7):
        zone = (int(m.group(9)) * 60 + int(m.group(10))) * (1 if m.group(8) == "+" else -1)
    return datetime.datetime(*f), zone


def same_instant(a, b):
    if a is None or b is None or (a[1] is None) != (b[1] is None):
        return False
    if a[1] is None:
        return a[0] == b[0]
    return a[0] - datetime.timedelta(minutes=a[1]) == b[0] - datetime.timedelta(minutes=b[1])


def check(path, part, conformance):
    problems = []
    say = lambda rule, what: problems.append("%s: %s" % (rule, what))
    data = open(path, "rb").read()
    pdf = pikepdf.open(path)

    m = re.match(rb"%PDF-1\.(\d)(\r\n|\r|\n)", data)
    if not m or int(m.group(1)) > (4 if part == 1 else 7):
        say("header", repr(data[:10]))
    else:
        line = re.match(rb"%([^\r\n]*)(\r\n|\r|\n)", data[m.end():])
        if not line or sum(b > 127 for b in line.group(1)) < 4:
            say("binary-comment", repr(data[m.end():m.end() + 8]))

    trailer = pdf.trailer
    ids = trailer.get("/ID")
    if not isinstance(ids, pikepdf.Array) or len(ids) != 2 or not all(
            isinstance(i, pikepdf.String) and len(bytes(i)) > 0 for i in ids):
        say("trailer-id", "no /ID of two strings")
    if "/Encrypt" in trailer:
        say("encrypt", "the trailer has /Encrypt")

    eof = data.rfind(b"%%EOF")
    if eof < 0 or data[eof + 5:] not in (b"", b"\n", b"\r\n", b"\r"):
        say("after-eof", repr(data[eof + 5:eof + 25]) if eof >= 0 else "no %%EOF")

    xref = subprocess.run(["qpdf", "--show-xref", path], capture_output=True, text=True).stdout
    offsets = {int(n): int(o) for n, o in re.findall(r"^(\d+)/0: uncompressed; offset = (\d+)", xref, re.M)}
    compressed = re.search(r"compressed; stream", xref) is not None
    for obj in pdf.objects:
        if not isinstance(obj, pikepdf.Stream):
            continue
        num = obj.objgen[0]
        at = offsets.get(num)
        if at is None:
            continue  # the cross-reference stream's own entry, if qpdf hides it
        kw = re.compile(rb">>\s*stream").search(data, at)
        start = kw.end() if kw else -1
        if kw and data[start:start + 2] == b"\r\n":
            start += 2
        elif kw and data[start:start + 1] == b"\n":
            start += 1
        else:
            say("stream-framing", "object %d: stream not followed by CR LF or LF" % num)
            continue
        end = start + int(obj.stream_dict.get("/Length", -1))
        tail = re.match(rb"(\r\n|\r|\n)endstream", data[end:end + 12])
        if not tail:
            say("stream-framing", "object %d: %r after /Length bytes" % (num, data[end:end + 12]))
        filters = obj.stream_dict.get("/Filter")
        names = [str(f) for f in filters] if isinstance(filters, pikepdf.Array) else [str(filters)]
        if "/LZWDecode" in names:
            say("lzw", "object %d" % num)

    for obj in pdf.objects:
        d = obj.stream_dict if isinstance(obj, pikepdf.Stream) else obj
        if isinstance(d, pikepdf.Dictionary) and d.get("/Interpolate") is True:
            say("interpolate", "object %d" % obj.objgen[0])

    root = pdf.Root
    intents = [i for i in root.get("/OutputIntents", []) if i.get("/S") == "/GTS_PDFA1"]
    profile = intents[0].get("/DestOutputProfile") if intents else None
    if not isinstance(profile, pikepdf.Stream):
        say("output-intent", "no /GTS_PDFA1 intent with a profile")
    else:
        others = [i.get("/DestOutputProfile") for i in root.get("/OutputIntents", [])]
        if any(p is not None and p.objgen != profile.objgen for p in others):
            say("output-intent", "intents with different profiles")
        icc = profile.read_bytes()
        if len(icc) < 128 or icc[8] >= (4 if part == 1 else 5):
            say("icc-version", "version byte %r" % (icc[8:9],))
        comps = {b"GRAY": 1, b"RGB ": 3, b"CMYK": 4}.get(icc[16:20])
        if comps is None or int(profile.get("/N", 0)) != comps or icc[12:16] not in (b"mntr", b"prtr"):
            say("icc-components", "/N %s, space %r, class %r" % (profile.get("/N"), icc[16:20], icc[12:16]))

    meta = root.get("/Metadata")
    values = {}
    if not isinstance(meta, pikepdf.Stream) or meta.get("/Type") != "/Metadata" or meta.get("/Subtype") != "/XML":
        say("metadata", "the catalog has no XMP metadata stream")
    elif "/Filter" in meta.stream_dict:
        say("metadata", "the metadata stream is filtered")
    if isinstance(meta, pikepdf.Stream):
        try:
            values = xmp_values(meta.read_bytes())
        except ET.ParseError as e:
            say("metadata", "not XML: %s" % e)
    got = (values.get(("pdfaid", "part")), values.get(("pdfaid", "conformance")))
    if got != ([str(part)], [conformance]) and got != (str(part), conformance):
        say("pdfaid", "part and conformance %r" % (got,))

    info = trailer.get("/Info")
    for key, prop in INFO_TO_XMP.items():
        if info is None or key not in info:
            continue
        text = str(info[key])
        xmp = values.get(prop)
        xmp = xmp if isinstance(xmp, list) else [xmp] if xmp is not None else []
        if key.endswith("Date"):
            ok = len(xmp) == 1 and same_instant(pdf_instant(text), xmp_instant(xmp[0]))
        else:
            ok = xmp == [text]
        if not ok:
            say("info-xmp", "%s %r against %r" % (key, text, xmp))

    for n, page in enumerate(pdf.pages, 1):
        for box in ("/MediaBox", "/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"):
            b = page.obj.get(box) if box != "/MediaBox" else page.mediabox
            if b is None:
                continue
            w, h = abs(float(b[2]) - float(b[0])), abs(float(b[3]) - float(b[1]))
            if not (3 <= w <= 14400 and 3 <= h <= 14400):
                say("page-boxes", "page %d %s %gx%g" % (n, box, w, h))

    if part == 1:
        xref_stream = any(isinstance(o, pikepdf.Stream) and o.get("/Type") == "/XRef" for o in pdf.objects)
        if compressed or xref_stream or b"\ntrailer" not in data:
            say("part1-structure", "object or cross-reference streams")
    return problems


def main():
    try:
        problems = check(sys.argv[1], int(sys.argv[2]), sys.argv[3])
    except (OSError, pikepdf.PdfError) as e:
        print(e)
        return 2
    for p in problems:
        print(p)
    return 0


if __name__ == "__main__":
    sys.exit(main())
