"""objmeasure on numpy arrays, against scikit-image's regionprops and numpy."""

import pathlib
import re
import sys
import threading
import time
import tracemalloc

import numpy as np
import pytest

import objmeasure

try:
    from skimage import measure
except ImportError:  # only the comparison with regionprops needs it
    measure = None


def random_image(rows, cols, seed, values=4):
    return np.random.default_rng(seed).integers(0, values, (rows, cols), dtype=np.uint8)


def expected(image, value, region):
    """(count, x_sum, y_sum) and centroid (x, y) from numpy and regionprops."""
    rows, cols = image.shape
    first_row, first_col, last_row, last_col = region or (0, 0, rows - 1, cols - 1)
    mask = np.zeros(image.shape, bool)
    if first_row <= last_row and first_col <= last_col:
        window = (slice(first_row, last_row + 1), slice(first_col, last_col + 1))
        mask[window] = image[window] == value
    matched_rows, matched_cols = np.nonzero(mask)
    parts = (len(matched_rows), int(matched_cols.sum()), int(matched_rows.sum()))
    if not mask.any():
        return parts, 0, (-1.0, -1.0)
    (blob,) = measure.regionprops(mask.astype(np.uint8))
    row, col = blob.centroid
    return parts, int(blob.area), (float(np.float32(col)), float(np.float32(row)))


big = random_image(100, 120, seed=1)
base_end = random_image(64, 64, seed=2)
CASES = {
    # name: (image, value, region)
    "whole image": (random_image(37, 53, seed=3), 0, None),
    "another value": (random_image(37, 53, seed=3), 3, None),
    "inner region": (random_image(37, 53, seed=4), 1, (5, 7, 30, 40)),
    "one row": (random_image(37, 53, seed=5), 0, (12, 0, 12, 52)),
    "one column": (random_image(37, 53, seed=5), 0, (0, 52, 36, 52)),
    "one pixel": (random_image(37, 53, seed=5), 0, (36, 52, 36, 52)),
    "empty region, bounds outside": (random_image(8, 8, seed=6), 0, (5, 0, 4, 100)),
    "empty columns": (random_image(8, 8, seed=6), 0, (-3, 9, 40, 2)),
    "empty, corners past int64": (random_image(8, 8, seed=6), 0, (2**63, 0, 0, 3)),
    "empty, both row ends past int64": (random_image(8, 8, seed=6), 0, (2**65, 0, 2**64, 3)),
    "empty, columns past int64": (random_image(8, 8, seed=6), 0, (0, -(2**64), 7, -(2**65))),
    "all match": (np.full((19, 23), 7, np.uint8), 7, None),
    "no match": (random_image(19, 23, seed=7, values=4), 200, None),
    "image of one row": (random_image(1, 300, seed=8), 2, None),
    "image of one column": (random_image(300, 1, seed=8), 2, None),
    "image of one pixel": (np.zeros((1, 1), np.uint8), 0, None),
    "image without pixels": (np.zeros((0, 5), np.uint8), 0, None),
    "view": (big[10:50, 3:90], 0, None),
    "view, region off its last row": (big[10:50, 3:90], 0, (2, 4, 38, 80)),
    "view, region on its last row only": (big[10:50, 3:90], 1, (39, 0, 39, 86)),
    "view, region across its last row": (big[10:50, 3:90], 2, (30, 5, 39, 86)),
    "view of one column": (big[:, 7:8], 0, None),
    "view of whole rows": (big[:, ::1], 0, None),
    "view ending where its buffer ends": (base_end[-9:, -13:], 0, None),
    "view ending where its buffer ends, last rows": (base_end[-9:, -13:], 1, (7, 1, 8, 12)),
    "every other column (copied)": (big[:, ::2], 0, None),
    "Fortran order (copied)": (np.asfortranarray(big), 3, (1, 2, 98, 117)),
    "transposed view (copied)": (big[5:60, 8:70].T, 0, (3, 3, 40, 50)),
    "read-only": (np.frombuffer(bytes(range(200)) * 3, np.uint8).reshape(20, 30), 5, None),
    "overlapping rows (copied)": (
        np.lib.stride_tricks.as_strided(big, shape=(50, 40), strides=(3, 1)),
        0,
        None,
    ),
    "broadcast rows (copied)": (np.broadcast_to(big[0], (5, 120)), 0, None),
    "rows reversed": (big[::-1], 0, None),
    "columns reversed": (big[:, ::-1], 1, None),
    "both reversed, a region": (big[::-1, ::-1], 2, (3, 5, 90, 100)),
    "a view reversed, a region on its first rows": (big[50:10:-1, 3:90], 0, (0, 2, 1, 80)),
    "reversed to where the buffer ends": (base_end[-9:, -13:][::-1, ::-1], 1, (7, 1, 8, 12)),
    "rows reversed, every third": (big[::-3], 0, (1, 0, 30, 119)),
    "one row, columns reversed": (big[4:5, ::-1], 0, None),
    "one column, rows reversed": (big[::-1, 7:8], 0, (2, 0, 98, 0)),
    "reversed, every other column (copied)": (big[::-1, ::-2], 3, None),
}


@pytest.mark.parametrize("name", CASES)
def test_measures_as_regionprops_and_numpy(name):
    if measure is None:
        pytest.skip("scikit-image (python3-skimage) is not installed")
    image, value, region = CASES[name]
    parts, count, (x, y) = expected(image, value, region)
    assert objmeasure.moments(image, value, region) == parts
    got_count = objmeasure.area(image, value, region)
    assert type(got_count) is int and got_count == count
    got = objmeasure.centroid(image, value=value, region=region)
    assert got == (x, y)
    assert got == objmeasure.centroid_from_moments(*parts)


masked_pixels = random_image(30, 41, seed=16)
half_masked = np.random.default_rng(17).random((30, 41)) < 0.5
MASKED = {
    "all masked": np.ma.masked_array(masked_pixels, mask=True),
    "none masked": np.ma.masked_array(masked_pixels, mask=False),
    "no mask": np.ma.masked_array(masked_pixels),
    "half masked": np.ma.masked_array(masked_pixels, mask=half_masked),
    "a view of one": np.ma.masked_array(masked_pixels, mask=half_masked)[3:, 5:-2],
    "masked where 0": np.ma.masked_equal(masked_pixels, 0),
}


@pytest.mark.parametrize("name", MASKED)
@pytest.mark.parametrize("value", [0, 1, 3])
@pytest.mark.parametrize("region", [None, (2, 3, 20, 30)], ids=str)
def test_masked_pixels_match_no_value_as_in_numpy(name, value, region):
    image = MASKED[name]
    first_row, first_col, last_row, last_col = region or (0, 0, *(n - 1 for n in image.shape))
    rows, cols = np.nonzero(image[first_row : last_row + 1, first_col : last_col + 1] == value)
    parts = (len(rows), int((cols + first_col).sum()), int((rows + first_row).sum()))
    assert parts[0] == np.count_nonzero(image[first_row:last_row + 1, first_col:last_col + 1] == value)
    assert objmeasure.moments(image, value, region) == parts
    assert objmeasure.area(image, value, region) == parts[0]
    assert objmeasure.centroid(image, value, region) == objmeasure.centroid_from_moments(*parts)


def test_views_give_the_results_of_their_copies():
    # A view is read in place, with its stride; its copy goes in whole.
    image = random_image(300, 301, seed=9)
    for view in (image[1:299, 2:250], image[-40:, -3:], image[100:101, :], image[:, 300:]):
        copy = np.ascontiguousarray(view)
        rows, cols = view.shape
        for region in (None, (0, 0, rows - 1, cols - 1), (rows - 1, 0, rows - 1, cols - 1)):
            for fn in (objmeasure.area, objmeasure.centroid, objmeasure.moments):
                assert fn(view, 0, region) == fn(copy, 0, region)


def test_counts_exactly_past_float_precision():
    # 4097^2 is odd and above 2^24, where float32 has no odd integers.
    image = np.zeros((4097, 4097), np.uint8)
    assert objmeasure.area(image) == 4097 * 4097
    assert objmeasure.area(image[1:, :-1]) == 4096 * 4096
    view = image[:, 1:]
    assert objmeasure.area(view) == 4097 * 4096
    assert objmeasure.centroid(view) == (float(np.float32(2047.5)), 2048.0)


def test_sums_past_2_to_the_64_are_exact():
    # 19 GB of zeros, never written, so never in memory.
    image = np.zeros((9, 2**31 - 1), np.uint8)
    cols = 2**31 - 1
    parts = (9 * cols, 9 * cols * (cols - 1) // 2, 36 * cols)
    assert parts[1] > 2**64
    assert objmeasure.moments(image) == parts
    assert objmeasure.centroid(image, threads=0) == (1073741824.0, 4.0)
    assert objmeasure.area(image, threads=0) == parts[0]
    assert objmeasure.moments(image[::-1, ::-1], threads=0) == parts


def test_moments_of_parts_add_up_to_the_whole():
    image = random_image(61, 47, seed=10)
    quarters = [(0, 0, 29, 19), (0, 20, 29, 46), (30, 0, 60, 19), (30, 20, 60, 46)]
    parts = [objmeasure.moments(image, 2, q) for q in quarters]
    total = tuple(map(sum, zip(*parts)))
    assert total == objmeasure.moments(image, 2)
    assert objmeasure.centroid_from_moments(*total) == objmeasure.centroid(image, 2)
    assert objmeasure.centroid_from_moments(0, 0, 0) == (-1.0, -1.0)


def divided_as_centroid_divides(count, x_sum, y_sum):
    return tuple(float(np.float32(float(part) / float(count))) for part in (x_sum, y_sum))


@pytest.mark.parametrize(
    "parts",
    [
        (3, 10, 2),  # 3.333..., rounded twice
        (2**64 - 1, 2**64 - 1, 0),
        (2**33, 2**33 * (2**33 - 1) // 2, 5 * 2**33),  # x_sum past 2^64
        (9 * (2**31 - 1), 9 * (2**31 - 1) * (2**31 - 2) // 2, 36 * (2**31 - 1)),
        (2**63 + 1, 2**100 + 2**47 + 1, 2**128 - 1),
        # Rounded to doubles before dividing: the exact quotient gives 815217472.0.
        (64966622240378977, 52961927626112633451577258, 0),
        (np.uint64(7), np.int64(22), np.uint8(3)),
    ],
    ids=str,
)
def test_centroid_from_moments_of_any_moments(parts):
    assert objmeasure.centroid_from_moments(*parts) == divided_as_centroid_divides(*parts)


def test_centroid_from_moments_as_centroid_divides():
    image = random_image(301, 257, seed=15)
    for value in range(4):
        parts = objmeasure.moments(image, value, (1, 2, 300, 255))
        assert objmeasure.centroid_from_moments(*parts) == objmeasure.centroid(
            image, value, (1, 2, 300, 255)
        )
    assert objmeasure.centroid_from_moments(0, 2**80, 5) == (-1.0, -1.0)
    assert objmeasure.centroid_from_moments(64966622240378977, 0, 52961927626112633451577258) == (
        0.0,
        815217536.0,
    )


def test_centroid_from_moments_rejects_what_no_moments_are():
    for parts, exception, pattern in (
        ((-1, 0, 0), ValueError, "^count -1 is negative"),
        ((1, -2**70, 0), ValueError, "^x_sum -1180591620717411303424 is negative"),
        ((1, 0, -1), ValueError, "^y_sum -1 is negative"),
        ((1.0, 0, 0), TypeError, "float"),
        ((1, None, 0), TypeError, "NoneType"),
        ((2**64, 0, 0), OverflowError, r"^count 18446744073709551616 is past 2\^64 - 1"),
        ((1, 2**128, 0), OverflowError, r"^x_sum 340282366920938463463374607431768211456 is past 2\^128"),
        ((1, 0, 2**200), OverflowError, "^y_sum"),
    ):
        with pytest.raises(exception, match=pattern):
            objmeasure.centroid_from_moments(*parts)


def test_reads_a_view_in_place():
    image = random_image(4000, 4000, seed=11)
    view = image[100:3900, 7:3990]
    tracemalloc.start()
    try:
        objmeasure.area(view)
        objmeasure.centroid(view, 1, (0, 0, 3799, 3982))
        objmeasure.moments(view[::-1, ::-1], 2, (1, 0, 3799, 3900))
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < 1 << 20, f"{peak} bytes allocated for a {view.nbytes}-byte view"


def test_other_threads_run_while_it_measures():
    # Pages of zeros that were never written cost no memory to read.
    image = np.zeros((16384, 32768), np.uint8)
    span = {}

    def measure_once():
        span["start"] = time.perf_counter()
        span["result"] = objmeasure.centroid(image)
        span["end"] = time.perf_counter()

    worker = threading.Thread(target=measure_once)
    ticks = []
    worker.start()
    while worker.is_alive():
        ticks.append(time.perf_counter())
    worker.join()
    assert span["result"] == (float(np.float32(16383.5)), 8191.5)
    # With the GIL held, no tick could fall in the middle half of the call.
    quarter = (span["end"] - span["start"]) / 4
    middle = [t for t in ticks if span["start"] + quarter < t < span["end"] - quarter]
    assert len(middle) > 10, f"{len(middle)} ticks during a {4 * quarter:.3f} s call"


def test_threads_measuring_one_array_agree():
    image = random_image(512, 700, seed=12)
    want = [objmeasure.moments(image, v) for v in range(4)]
    results = [None] * 8

    def run(k):
        results[k] = [objmeasure.moments(image, v) for v in range(4) for _ in range(20)][::20]

    threads = [threading.Thread(target=run, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [want] * 8


square = np.zeros((4, 4), np.uint8)
wide = np.zeros((10, 30), np.uint8)[2:6, 3:7]  # 4 x 4 rows 30 bytes apart
BAD = {
    # name: (args, exception, message pattern)
    "None": ((None,), TypeError, "image is None"),
    "list": (([[0, 1], [2, 3]],), TypeError, "image is a list"),
    "int64": ((np.zeros((4, 4), np.int64),), TypeError, "dtype int64"),
    "int8": ((np.zeros((4, 4), np.int8),), TypeError, "dtype int8"),
    "float16": ((np.zeros((4, 4), np.float16),), TypeError, "dtype float16"),
    "uint32": ((np.zeros((4, 4), np.uint32),), TypeError, "dtype uint32"),
    "int16": ((np.zeros((4, 4), np.int16),), TypeError, "dtype int16"),
    "1-D": ((np.zeros(16, np.uint8),), ValueError, "1 dimensions"),
    "3-D": ((np.zeros((2, 4, 4), np.uint8),), ValueError, "3 dimensions"),
    "0-D": ((np.uint8(0),), TypeError, "uint8"),
    "value 256": ((square, 256), ValueError, "value 256 lies outside 0..255"),
    "value -1": ((square, -1), ValueError, "value -1 lies outside 0..255"),
    "huge value": ((square, 2**70), ValueError, "outside 0..255"),
    "value 1.0": ((square, 1.0), TypeError, "float"),
    "value None": ((square, None), TypeError, "value is None"),
    "region below": (
        (square, 0, (0, 0, 4, 3)),
        IndexError,
        r"^{fn}: region of rows 0\.\.4 and columns 0\.\.3 lies outside the 4 x 4 image$",
    ),
    "region left": (
        (square, 0, (1, -1, 2, 2)),
        IndexError,
        r"^{fn}: region of rows 1\.\.2 and columns -1\.\.2 lies outside the 4 x 4 image$",
    ),
    # Columns past a view's right edge lie inside its rows' stride.
    "region right of a view": (
        (wide, 0, (0, 0, 3, 4)),
        IndexError,
        r"^{fn}: region of rows 0\.\.3 and columns 0\.\.4 lies outside the 4 x 4 image$",
    ),
    "region past int64": ((square, 0, (0, 0, 2**64, 3)), IndexError, "outside"),
    "region past int64 on both ends": (
        (square, 0, (-(2**70), 0, 2**64, 3)),
        IndexError,
        r"^{fn}: region of rows -1180591620717411303424\.\.18446744073709551616 and columns 0\.\.3 "
        r"lies outside the 4 x 4 image$",
    ),
    "region of three": ((square, 0, (0, 0, 3)), TypeError, "first_row, first_col"),
    "region as text": ((square, 0, "0033"), TypeError, "first_row, first_col"),
    "region of floats": ((square, 0, (0.0, 0, 3, 3)), TypeError, "float"),
}


@pytest.mark.parametrize("fn", [objmeasure.area, objmeasure.centroid, objmeasure.moments])
@pytest.mark.parametrize("name", BAD)
def test_rejects_bad_input(fn, name):
    args, exception, pattern = BAD[name]
    with pytest.raises(exception, match=pattern.format(fn=fn.__name__)):
        fn(*args)


def test_takes_numpy_integers_for_value_and_region():
    image = random_image(20, 20, seed=13)
    region = np.array([2, 3, 15, 16])
    assert objmeasure.moments(image, np.uint8(1), region) == objmeasure.moments(
        image, 1, (2, 3, 15, 16)
    )


def test_gives_the_same_results_on_any_number_of_threads():
    # Over 32 MiB, so that the library splits it; more than 2^24 matches.
    image = random_image(6001, 6007, seed=14, values=2)
    view = image[1:, 3:]  # rows apart
    cases = [(image, None), (view, None), (view, (2, 5, 6000 - 1, 6003)), (image, (0, 0, 0, 6006)),
             (view[::-1, ::-1], (1, 2, 5990, 6001))]
    for array, region in cases:
        for fn in (objmeasure.area, objmeasure.centroid, objmeasure.moments):
            want = fn(array, 0, region)
            assert [fn(array, 0, region, threads=n) for n in (0, 2, 7)] == [want] * 3
    count = objmeasure.area(image, threads=4)
    assert count == np.count_nonzero(image == 0) and count > 1 << 24


@pytest.mark.parametrize("fn", [objmeasure.area, objmeasure.centroid, objmeasure.moments])
def test_rejects_a_bad_number_of_threads_whatever_the_region(fn):
    for threads, exception in ((-1, ValueError), (2**31, ValueError), (None, TypeError),
                               (1.5, TypeError)):
        for region in (None, (3, 0, 2, 0)):
            with pytest.raises(exception, match="threads|float"):
                fn(square, 0, region, threads)


def test_docstrings_begin_with_the_signature_and_the_version_is_the_projects():
    signatures = {
        "area": "area(image, value=0, region=None, threads=1) -> int",
        "centroid": "centroid(image, value=0, region=None, threads=1) -> (x, y)",
        "moments": "moments(image, value=0, region=None, threads=1) -> (count, x_sum, y_sum)",
        "centroid_from_moments": "centroid_from_moments(count, x_sum, y_sum) -> (x, y)",
        "read_raw": "read_raw(path, shape) -> numpy.ndarray",
        "write_raw": "write_raw(path, image) -> None",
    }
    for name, signature in signatures.items():
        doc = getattr(objmeasure, name).__doc__
        assert doc.splitlines()[0] == signature and "handle" not in doc
    cmake = (pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text()
    (version,) = re.findall(r"project\(objmeasure VERSION (\S+)", cmake)
    assert objmeasure.__version__ == version
