"""uint16 arrays and ranges of values (value=(lo, hi)) in every function that
takes a value, against numpy on the same pixels and against scikit-image's
label and threshold_otsu: values on both sides of 255 and 32767, views read
in place, and the refusal of other dtypes and of bad ranges."""

import re
import tracemalloc

import numpy as np
import pytest

import objmeasure

try:
    from skimage import data, filters, measure
except ImportError:  # the comparisons with scikit-image need it
    data = filters = measure = None

needs_skimage = pytest.mark.skipif(measure is None, reason="scikit-image is not installed")

NEAR = np.array([0, 1, 254, 255, 256, 257, 32766, 32767, 32768, 32769, 65534, 65535], np.uint16)
RANGES = [(255, 255), (256, 256), (32767, 32767), (32768, 32768), (255, 256), (32767, 32768),
          (0, 255), (256, 65535), (257, 32766), (0, 65535)]


def patches(rows, cols, values, seed):
    """Patches of 4 x 5 pixels of one value each, with stray pixels of others."""
    random = np.random.default_rng(seed)
    grid = random.choice(values, ((rows + 3) // 4, (cols + 4) // 5))
    image = np.repeat(np.repeat(grid, 4, axis=0), 5, axis=1)[:rows, :cols]
    stray = random.random((rows, cols)) < 0.15
    image[stray] = random.choice(values, int(stray.sum()))
    return np.ascontiguousarray(image)


def in_range(image, value):
    if isinstance(value, tuple):
        return (image >= value[0]) & (image <= value[1])
    return image == value


def numpy_moments(image, value, region=None):
    mask = in_range(image, value)
    if region is not None:
        r0, c0, r1, c1 = region
        inside = np.zeros_like(mask)
        inside[r0 : r1 + 1, c0 : c1 + 1] = True
        mask &= inside
    rows, cols = np.nonzero(mask)
    return int(mask.sum()), int(cols.sum()), int(rows.sum())


WIDE = patches(97, 131, NEAR, 1)


@pytest.mark.parametrize("value", [int(v) for v in NEAR] + RANGES, ids=str)
def test_area_moments_centroid_of_uint16_equal_numpy(value):
    for region in (None, (3, 5, 90, 120), (9, 0, 9, 130)):
        count, x_sum, y_sum = numpy_moments(WIDE, value, region)
        assert objmeasure.area(WIDE, value, region) == count
        assert objmeasure.moments(WIDE, value, region, 3) == (count, x_sum, y_sum)
        expected = (-1.0, -1.0) if count == 0 else (
            float(np.float32(x_sum / count)), float(np.float32(y_sum / count)))
        assert objmeasure.centroid(WIDE, value, region) == expected


@pytest.mark.parametrize("value", [(0, 0), (1, 127), (128, 255), (200, 1000), (256, 65535), 7],
                         ids=str)
def test_ranges_of_uint8_and_bool_images_equal_numpy(value):
    image = patches(61, 77, np.array([0, 1, 7, 127, 128, 200, 254, 255], np.uint8), 2)
    assert objmeasure.moments(image, value) == numpy_moments(image, value)
    mask = image > 127
    if isinstance(value, tuple):
        assert objmeasure.moments(mask, value) == numpy_moments(mask.view(np.uint8), value)


VIEWS = {
    "reversed rows": lambda a: a[::-1],
    "reversed columns": lambda a: a[:, ::-1],
    "both reversed": lambda a: a[::-1, ::-1],
    "every other column": lambda a: a[:, ::2],
    "crop": lambda a: a[10:70, 3:99],
    "transposed": lambda a: a.T,
    "Fortran": lambda a: np.asfortranarray(a),
    "big-endian": lambda a: a.astype(">u2"),
    "unaligned": lambda a: np.frombuffer(b"\0" + a.tobytes(), np.uint16, a.size, 1).reshape(a.shape),
    "one row": lambda a: a[5:6],
    "one column": lambda a: a[:, 7:8],
    "broadcast row": lambda a: np.broadcast_to(a[3], (40, a.shape[1])),
}


@pytest.mark.parametrize("view", VIEWS, ids=str)
def test_views_of_uint16_equal_their_copies(view):
    image = VIEWS[view](WIDE)
    copy = np.ascontiguousarray(image, np.uint16)
    for value in (255, 256, 32767, 32768, (255, 32768)):
        assert objmeasure.moments(image, value) == objmeasure.moments(copy, value)
        assert objmeasure.centroid(image, value) == objmeasure.centroid(copy, value)
        got, want = objmeasure.objects(image, value), objmeasure.objects(copy, value)
        assert all(np.array_equal(got[k], want[k]) for k in want)
        assert np.array_equal(objmeasure._objmeasure._label_value(image, value),
                              objmeasure._objmeasure._label_value(copy, value))


def test_uint16_views_are_read_without_a_copy():
    image = np.zeros((3800, 3984), np.uint16)
    image[100:200, 50:3000] = 40000
    view = image[:, 1:]
    tracemalloc.start()
    try:
        assert objmeasure.area(view, 40000) == 100 * 2950
        objmeasure.centroid(view, (30000, 50000), (0, 0, 3799, 3982))
        objmeasure.moments(view[::-1, ::-1], 0, (1, 0, 3799, 3900))
        objmeasure.value_moments(view[::-1])
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    # value_moments' three tables of 65 536 entries are 1.5 MiB.
    assert peak < 3 << 20, f"{peak} bytes allocated for a {view.nbytes}-byte view"


def test_value_moments_of_uint16_equal_numpy():
    counts, x_sums, y_sums = objmeasure.value_moments(WIDE, (2, 3, 80, 100), 2)
    assert counts.shape == x_sums.shape == y_sums.shape == (65536,)
    assert counts.dtype == np.uint64
    part = WIDE[2:81, 3:101]
    assert np.array_equal(counts, np.bincount(part.ravel(), minlength=65536))
    rows, cols = np.indices(part.shape)
    assert np.array_equal(x_sums, np.bincount(part.ravel(), (cols + 3).ravel(), 65536).astype(np.uint64))
    assert np.array_equal(y_sums, np.bincount(part.ravel(), (rows + 2).ravel(), 65536).astype(np.uint64))


def test_masked_uint16_pixels_never_match():
    masked = np.ma.masked_array(WIDE, WIDE == 32767)
    assert objmeasure.area(masked, (32766, 32768)) == int(
        np.count_nonzero(in_range(WIDE, (32766, 32768)) & (WIDE != 32767)))
    assert objmeasure.area(masked, (0, 65534)) == int(np.count_nonzero((WIDE != 32767) & (WIDE != 65535)))
    with pytest.raises(ValueError, match=re.escape(
            "value range (0, 65535) holds every value of the image, so its masked pixels cannot "
            "be left out")):
        objmeasure.area(masked, (0, 65535))


@needs_skimage
@pytest.mark.parametrize("value", [256, 32767, (255, 256), (32767, 32768), (257, 65535)], ids=str)
@pytest.mark.parametrize("connectivity", [1, 2])
def test_objects_and_labels_of_uint16_equal_skimage(value, connectivity):
    mask = in_range(WIDE, value)
    labels = measure.label(mask, connectivity=connectivity)
    expected = measure.regionprops_table(labels, properties=("label", "area", "centroid", "bbox"))
    got = objmeasure.objects(WIDE, value, connectivity)
    assert list(got) == list(expected)
    for key in expected:
        assert np.array_equal(got[key], expected[key]), key
    assert np.array_equal(objmeasure._objmeasure._label_value(WIDE, value, connectivity), labels)
    region = (5, 7, 80, 120)
    crop = measure.label(mask[5:81, 7:121], connectivity=connectivity)
    in_region = objmeasure.objects(WIDE, value, connectivity, region)
    assert np.array_equal(in_region["area"], np.bincount(crop.ravel())[1:])


@pytest.mark.parametrize("value, error, message", [
    ((5, 3), ValueError, "value range (5, 3) holds no value: lo is above hi"),
    ((0, 65536), ValueError, "value's hi 65536 lies outside 0..65535"),
    ((-1, 3), ValueError, "value's lo -1 lies outside 0..65535"),
    ((1, 2, 3), TypeError, "value must be an integer or a range (lo, hi) of two integers"),
    ((1.0, 2), TypeError, "value must be an integer or a range (lo, hi) of two integers"),
    ((None, 2), TypeError, "value must be an integer or a range (lo, hi) of two integers"),
    ((True, 2), TypeError, "value's lo is a bool (True): expected an integer in 0..65535"),
    (65536, ValueError, "value 65536 lies outside 0..65535"),
], ids=["empty", "hi past", "lo negative", "three", "float", "None", "bool", "value past"])
@pytest.mark.parametrize("fn", ["area", "centroid", "moments", "objects"])
def test_bad_values_and_ranges_are_refused_alike(fn, value, error, message):
    with pytest.raises(error, match="^" + re.escape(message) + "$"):
        getattr(objmeasure, fn)(WIDE, value)


def test_a_uint8_image_keeps_its_values_range():
    with pytest.raises(ValueError, match=r"^value 256 lies outside 0\.\.255$"):
        objmeasure.area(np.zeros((2, 2), np.uint8), 256)
    assert objmeasure.area(np.full((2, 2), 255, np.uint8), (255, 65535)) == 4


@pytest.mark.parametrize("dtype", [np.int16, np.uint32, np.float32, np.int8])
def test_other_dtypes_are_refused(dtype):
    for fn in ("area", "objects", "value_moments", "threshold_otsu"):
        with pytest.raises(TypeError, match=f"image has dtype {np.dtype(dtype)}: expected uint8, uint16 or bool"):
            getattr(objmeasure, fn)(np.zeros((3, 3), dtype))


def photographs():
    """skimage.data's grey photographs at 8 bits, scaled to 16 bits, and as a
    12-bit camera would give them (4 more bits, with noise in the low ones)."""
    random = np.random.default_rng(12)
    for name in ("camera", "coins", "moon", "page", "text", "brick", "grass", "gravel"):
        image = getattr(data, name)()
        yield name, image
        yield name + " x 257", image.astype(np.uint16) * 257
        yield name + " 12-bit", (image.astype(np.uint16) << 4) | random.integers(0, 16, image.shape,
                                                                                 np.uint16)


@needs_skimage
def test_threshold_otsu_equals_skimage_on_photographs():
    for name, image in photographs():
        expected = filters.threshold_otsu(image)
        assert objmeasure.threshold_otsu(image) == expected, name
        # A region's threshold is that of the same pixels.
        rows, cols = image.shape
        r0, c0, r1, c1 = rows // 8, cols // 10, rows * 3 // 4, cols * 2 // 3
        assert objmeasure.threshold_otsu(image, (r0, c0, r1, c1), 4) == \
            filters.threshold_otsu(image[r0 : r1 + 1, c0 : c1 + 1]), name
        # The object is the pixels above it.
        assert objmeasure.area(image, (expected + 1, 65535)) == int(np.count_nonzero(image > expected))


@needs_skimage
@pytest.mark.parametrize("counts", [{0: 1, 2: 2, 4: 1}, {1: 1, 3: 2, 5: 1}, {0: 3, 1: 1, 2: 1, 3: 3},
                                    {7: 5}, {300: 2, 40000: 3}, {32767: 4, 32768: 4}], ids=str)
def test_threshold_otsu_breaks_ties_as_skimage(counts):
    pixels = np.concatenate([np.full(n, v, np.uint16) for v, n in counts.items()]).reshape(1, -1)
    assert objmeasure.threshold_otsu(pixels) == filters.threshold_otsu(pixels)


def test_threshold_otsu_of_an_empty_region_is_refused():
    with pytest.raises(ValueError, match="^threshold_otsu: the region holds no pixel$"):
        objmeasure.threshold_otsu(WIDE, (3, 3, 2, 2))


@pytest.mark.parametrize("chunks", [(300, 250), (1, 900), (1000, 1), (97, 1000)], ids=str)
def test_dask_measures_uint16_and_ranges_as_in_memory(chunks):
    da = pytest.importorskip("dask.array")
    import objmeasure.dask

    image = np.random.default_rng(3).integers(0, 65536, (1000, 900), dtype=np.uint16)
    image[image < 40000] = 7
    array = da.from_array(image, chunks=chunks)
    for value in (7, 300, (40000, 65535), (255, 256)):
        assert objmeasure.dask.moments(array, value, (3, 5, 990, 800)) == \
            objmeasure.moments(image, value, (3, 5, 990, 800))
        assert objmeasure.dask.centroid(array, value) == objmeasure.centroid(image, value)
    got = objmeasure.dask.objects(array, (40000, 65535), 1)
    expected = objmeasure.objects(image, (40000, 65535), 1)
    assert all(np.array_equal(got[k], expected[k]) for k in expected)
    with pytest.raises(ValueError, match=r"^value 65536 lies outside 0\.\.65535$"):
        objmeasure.dask.area(array, 65536)
    with pytest.raises(ValueError, match=r"^value 300 lies outside 0\.\.255$"):
        objmeasure.dask.area(da.from_array(image.astype(np.uint8)), 300)
