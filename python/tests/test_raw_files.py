"""objmeasure.read_raw and write_raw over the image library's reader and writer."""

import errno
import os
import pathlib

import numpy as np
import pytest

import objmeasure

SAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "16x16-ballRaw.raw"
pixels = np.random.default_rng(30).integers(0, 256, (40, 50), dtype=np.uint8)
IMAGES = {
    "16 x 16": pixels[:16, :16].copy(),
    "one row": pixels[:1].copy(),
    "one column": pixels[:, :1].copy(),
    "no pixels": np.zeros((0, 7), np.uint8),
    "view": pixels[3:30, 5:44],
    "every other column": pixels[:, ::2],
    "Fortran order": np.asfortranarray(pixels),
    "reversed": pixels[::-1, ::-1],
}


@pytest.mark.parametrize("name", IMAGES)
def test_writes_rows_in_order_and_reads_them_back(tmp_path, name):
    image = IMAGES[name]
    path = tmp_path / "image.raw"
    objmeasure.write_raw(path, image)
    assert path.read_bytes() == np.ascontiguousarray(image).tobytes()
    back = objmeasure.read_raw(str(path), image.shape)
    assert back.dtype == np.uint8 and back.flags.c_contiguous and back.flags.writeable
    np.testing.assert_array_equal(back, image)


def test_reads_the_sample_image():
    image = objmeasure.read_raw(SAMPLE, (16, 16))
    assert (objmeasure.area(image), objmeasure.centroid(image)) == (69, (9.0, 6.0))


def test_reads_the_image_bytes_of_a_longer_file_and_zeros_past_a_short_one(tmp_path):
    path = tmp_path / "image.raw"
    path.write_bytes(bytes(range(1, 21)))
    np.testing.assert_array_equal(objmeasure.read_raw(path, (3, 4)), np.arange(1, 13).reshape(3, 4))
    want = np.zeros((5, 6), np.uint8)
    want.flat[:20] = np.arange(1, 21)
    np.testing.assert_array_equal(objmeasure.read_raw(path, (5, 6)), want)


def test_replaces_a_file_whole(tmp_path):
    path = tmp_path / "image.raw"
    path.write_bytes(b"x" * 1000)
    objmeasure.write_raw(path, np.full((2, 3), 9, np.uint8))
    assert path.read_bytes() == b"\t" * 6
    assert os.listdir(tmp_path) == ["image.raw"]


def test_failures_are_os_errors_naming_the_file(tmp_path):
    missing = tmp_path / "missing.raw"
    with pytest.raises(FileNotFoundError) as raised:
        objmeasure.read_raw(missing, (2, 2))
    assert raised.value.errno == errno.ENOENT and raised.value.filename == str(missing)
    assert "cannot open" in str(raised.value)
    with pytest.raises(FileNotFoundError):
        objmeasure.write_raw(tmp_path / "no folder" / "image.raw", np.zeros((2, 2), np.uint8))
    with pytest.raises(IsADirectoryError):
        objmeasure.write_raw(tmp_path, np.zeros((2, 2), np.uint8))
    assert os.listdir(tmp_path) == []


# Names that are no UTF-8, as bytes and as str with the bytes escaped.
NAMES = [b"m\xff.raw", "m\udcff.raw", pathlib.Path("m\udcff.raw"), "\u00e9t\u00e9.raw"]


@pytest.mark.parametrize("name", NAMES, ids=repr)
def test_paths_of_any_bytes_fail_as_open_fails(tmp_path, monkeypatch, name):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(FileNotFoundError) as opened:
        open(name, "rb")
    folder = os.path.join(name, b"x.raw" if isinstance(name, bytes) else "x.raw")
    with pytest.raises(FileNotFoundError) as read:
        objmeasure.read_raw(name, (3, 4))
    with pytest.raises(FileNotFoundError) as written:
        objmeasure.write_raw(folder, np.zeros((3, 4), np.uint8))
    assert (read.value.errno, read.value.filename) == (errno.ENOENT, opened.value.filename)
    assert (written.value.errno, written.value.filename) == (errno.ENOENT, os.fspath(folder))
    assert "cannot open" in str(read.value) and "cannot create" in str(written.value)
    assert os.listdir(tmp_path) == []


def test_a_path_of_any_bytes_is_written_and_read(tmp_path):
    path = os.path.join(os.fsencode(tmp_path), b"m\xff.raw")
    objmeasure.write_raw(path, pixels[:3, :4])
    assert os.listdir(os.fsencode(tmp_path)) == [b"m\xff.raw"]
    np.testing.assert_array_equal(objmeasure.read_raw(path, (3, 4)), pixels[:3, :4])


BAD = {
    "write int16": (objmeasure.write_raw, ("x.raw", np.zeros((2, 2), np.int16)), TypeError, "int16"),
    "write 1-D": (objmeasure.write_raw, ("x.raw", np.zeros(4, np.uint8)), ValueError, "dimensions"),
    "write None": (objmeasure.write_raw, ("x.raw", None), TypeError, "None"),
    "write masked": (
        objmeasure.write_raw,
        ("x.raw", np.ma.masked_array(np.zeros((2, 2), np.uint8), mask=[[1, 0], [0, 0]])),
        TypeError,
        "masked array",
    ),
    "path None": (objmeasure.write_raw, (None, np.zeros((2, 2), np.uint8)), TypeError, ""),
    "negative rows": (objmeasure.read_raw, ("x.raw", (-1, 3)), ValueError, "rows -1"),
    "huge columns": (objmeasure.read_raw, ("x.raw", (1, 2**31)), ValueError, "columns"),
    "rows past int64": (
        objmeasure.read_raw,
        ("x.raw", (2**63, 1)),
        ValueError,
        "^rows 9223372036854775808 lies outside 0..2\\^31 - 1$",
    ),
    "columns far below": (objmeasure.read_raw, ("x.raw", (1, -(2**64))), ValueError, "^columns -"),
    "read a path holding NUL": (objmeasure.read_raw, ("x\0.raw", (1, 1)), ValueError, "null byte"),
    "write a path holding NUL": (
        objmeasure.write_raw,
        (b"x\0.raw", np.zeros((2, 2), np.uint8)),
        ValueError,
        "null byte",
    ),
    "path a number": (objmeasure.read_raw, (3, (1, 1)), TypeError, "os.PathLike"),
    "shape of one": (objmeasure.read_raw, ("x.raw", (4,)), TypeError, "rows, columns"),
    "shape of floats": (objmeasure.read_raw, ("x.raw", (2.0, 2)), TypeError, "float"),
}


@pytest.mark.parametrize("name", BAD)
def test_rejects_bad_input_and_leaves_the_folder_alone(tmp_path, monkeypatch, name):
    function, args, exception, pattern = BAD[name]
    monkeypatch.chdir(tmp_path)
    with pytest.raises(exception, match=pattern):
        function(*args)
    assert os.listdir(tmp_path) == []
