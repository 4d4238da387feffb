"""The page-layout settings, passed through to the library's parser as any
other."""
import shutil
import subprocess

import pytest

import pagino


LAYOUTS = [
    ({"page_size": "A4", "margin": "1cm"}, ["--page-size", "A4", "--margin", "1cm"]),
    ({"page_size": "210mmx297mm"}, ["--page-size", "210mmx297mm"]),
    ({"page_size": "letter", "orientation": "landscape"},
     ["--page-size", "letter", "--orientation", "landscape"]),
    ({"page_size": "A4", "fit": "into", "align": "center"},
     ["--page-size", "A4", "--fit", "into", "--align", "center"]),
    ({"page_size": "A4", "grid": "2x2", "gap": "5mm", "margin": "10mm"},
     ["--page-size", "A4", "--grid", "2x2", "--gap", "5mm", "--margin", "10mm"]),
]


@pytest.mark.parametrize("settings,flags", LAYOUTS, ids=[str(s) for s, _ in LAYOUTS])
def test_layout_settings_give_the_tools_bytes(settings, flags, pages, tool):
    assert pagino.convert(pages, **settings) == tool(pages, flags)


def test_a_grid_puts_several_images_on_a_page(pages, tmp_path):
    if not shutil.which("qpdf"):
        pytest.skip("qpdf is not installed")
    out = tmp_path / "grid.pdf"
    pagino.convert(pages, output=out, page_size="A4", grid="2x2")
    r = subprocess.run(["qpdf", "--show-npages", str(out)], capture_output=True, text=True)
    assert r.stdout.strip() == "2"  # five images, four a page


@pytest.mark.parametrize("settings,keyword", [
    ({"margin": "lots"}, "margin"),
    ({"fit": "sideways"}, "fit"),
    ({"grid": "0x2"}, "grid"),
    ({"orientation": "diagonal"}, "orientation"),
    ({"align": "nowhere"}, "align"),
])
def test_bad_layout_values_name_their_keyword(settings, keyword):
    with pytest.raises(ValueError) as info:
        pagino.Converter(**settings)
    assert keyword in str(info.value)


def test_settings_that_leave_no_room_fail_before_any_work(tmp_path):
    target = tmp_path / "out.pdf"
    with pytest.raises(ValueError):
        pagino.convert([str(tmp_path / "missing.png")], output=target,
                       page_size="A4", margin="20cm")
    assert not target.exists()
