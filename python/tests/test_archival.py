"""Archival documents and reader settings from Python: the keywords the
library's table gives (pdfa="2b", bookmarks=True, ...) make the documents
the tool's flags make, and a picture a part cannot hold raises the
library's reason."""
import io

import pytest

import pagino
from conftest import corpus


def test_archival_and_reader_keywords_make_the_tools_documents(pages, tool):
    keywords = dict(pdfa="2b", bookmarks=True, page_labels="i:2", direction="r2l",
                    page_layout="two-right", page_mode="outline", fit_window=True,
                    title="Book")
    flags = ["--pdfa", "2b", "--bookmarks", "--page-labels", "i:2", "--direction", "r2l",
             "--page-layout", "two-right", "--page-mode", "outline", "--fit-window",
             "--title", "Book"]
    doc = pagino.convert(pages, **keywords)
    assert doc == tool(pages, flags)
    pikepdf = pytest.importorskip("pikepdf")
    root = pikepdf.open(io.BytesIO(doc)).Root
    assert root.OutputIntents[0].S == "/GTS_PDFA1"
    assert b"<pdfaid:part>2</pdfaid:part>" in root.Metadata.read_bytes()
    assert root.ViewerPreferences.Direction == "/R2L" and root.PageLayout == "/TwoPageRight"
    assert "/PageLabels" in root and "/Outlines" in root
    # Off by default: none of it unless asked.
    plain = pikepdf.open(io.BytesIO(pagino.convert(pages))).Root
    for key in ("/OutputIntents", "/Metadata", "/Outlines", "/PageLabels", "/ViewerPreferences",
                "/PageLayout", "/PageMode"):
        assert key not in plain


def test_a_picture_the_part_cannot_hold_raises_the_reason(tmp_path):
    with pytest.raises(pagino.Error, match="not for PDF/A-1: transparency") as e:
        pagino.convert([corpus("pngsuite", "basn6a08.png")], pdfa="1b")
    assert e.value.status == pagino.Status.PDFA_TRANSPARENCY
    assert e.value.kind == pagino.ErrorKind.INPUT_UNSUPPORTED
    flat = pagino.convert([corpus("pngsuite", "basn6a08.png")], pdfa="1b", flatten=True)
    assert b"/SMask" not in flat and b"<pdfaid:part>1</pdfaid:part>" in flat
    with pytest.raises(ValueError, match='pdfa: "4b" is not off, 1b, 2b, 2u or 3b'):
        pagino.convert([corpus("pngsuite", "basn2c08.png")], pdfa="4b")
