"""regionprops_table's properties of shape and intensity against scikit-image's
regionprops_table, on labelled photographs of skimage.data, a watershed of
touching cells, objects of one to three pixels, lines at every angle and
objects with holes, with intensity images of every dtype."""

import numpy as np
import pytest

import objmeasure

measure = pytest.importorskip("skimage.measure", reason="scikit-image is the reference")
skimage_data = pytest.importorskip("skimage.data")
ndi = pytest.importorskip("scipy.ndimage", reason="the watershed's distance transform")

SHAPE = ("label", "area", "area_bbox", "bbox", "slice", "centroid", "centroid_local", "extent",
         "equivalent_diameter_area", "moments", "moments_central", "moments_normalized",
         "moments_hu", "inertia_tensor", "inertia_tensor_eigvals", "orientation",
         "eccentricity", "axis_major_length", "axis_minor_length", "perimeter",
         "perimeter_crofton", "euler_number")
INTENSITY = ("intensity_mean", "intensity_min", "intensity_max", "centroid_weighted",
             "centroid_weighted_local", "moments_weighted", "moments_weighted_central",
             "moments_weighted_normalized", "moments_weighted_hu")
EVERY = SHAPE + INTENSITY


def family(key):
    """The property a key of the table belongs to: "moments_hu-3" -> "moments_hu"."""
    return key.split("-")[0]


def ill_conditioned(expected, row):
    """Objects whose inertia tensor has equal diagonal entries, or nearly:
    there scikit-image's orientation takes the branch of a == c, or not, by
    the last bits of its moments (pi/4 for b = 0.01, where a - c is 0, and
    -pi/4 where its rounding leaves 1e-16)."""
    a, c = (expected[f"inertia_tensor-{k}"][row] for k in ("0-0", "1-1"))
    return abs(a - c) <= 1e-9 * (a + c)


def assert_like_scikit_image(got, expected, rtol=1e-9):
    """The same keys in the same order, the same dtypes, and values equal for
    integers and slices, and within rtol of the largest of the property's
    entries of each object for floats (so that a moment that is 0 where
    scikit-image rounds to 1e-13 agrees), NaN where scikit-image gives NaN."""
    assert list(got) == list(expected)
    for key in expected:
        assert got[key].dtype == expected[key].dtype, key
        assert got[key].shape == expected[key].shape, key
        if expected[key].dtype != np.float64:
            assert got[key].tolist() == expected[key].tolist(), key
            continue
        np.testing.assert_array_equal(np.isnan(got[key]), np.isnan(expected[key]), err_msg=key)
    families = {}
    for key in expected:
        if expected[key].dtype == np.float64:
            families.setdefault(family(key), []).append(key)
    for name, keys in families.items():
        want = np.stack([expected[k] for k in keys])
        have = np.stack([got[k] for k in keys])
        scale = np.nanmax(np.abs(want), axis=0, initial=0.0)
        if name == "orientation":
            scale = np.full_like(scale, np.pi / 2)
        tolerance = rtol * scale
        if name in ("eccentricity", "axis_minor_length"):
            # sqrt of a difference of nearly equal eigenvalues: its error is
            # the square root of theirs.
            tolerance = np.sqrt(rtol) * np.maximum(scale, 1.0)
        difference = np.abs(have - want)
        if name == "orientation":
            # an axis: pi/2 and -pi/2 are one (scikit-image's choice between
            # them is the sign of a moment that is 0, or of its rounding)
            difference = np.abs((have - want + np.pi / 2) % np.pi - np.pi / 2)
        wrong = ~(difference <= tolerance) & ~np.isnan(want)
        if name == "orientation" and "inertia_tensor-0-0" in expected:
            wrong &= ~np.array([ill_conditioned(expected, r) for r in range(want.shape[1])])
        rows = sorted(set(np.nonzero(wrong)[1].tolist()))
        assert not rows, (f"{name}: objects {rows[:5]} differ: got {have[:, rows[:1]].ravel()}, "
                          f"expected {want[:, rows[:1]].ravel()}")


def grey(name):
    image = getattr(skimage_data, name)()
    return image if image.ndim == 2 else (image.mean(axis=2)).astype(np.uint8)


def thresholded(name, connectivity):
    image = grey(name)
    return measure.label(image > image.mean(), connectivity=connectivity), image


def watershed_cells():
    """Touching cells: blobs split by the watershed of their distance map, so
    that neighbours share their borders."""
    from skimage import feature, segmentation

    blobs = skimage_data.binary_blobs(192, blob_size_fraction=0.15, volume_fraction=0.45,
                                      seed=3)
    distance = ndi.distance_transform_edt(blobs)
    peaks = feature.peak_local_max(distance, min_distance=5, labels=measure.label(blobs))
    markers = np.zeros(blobs.shape, np.int32)
    markers[tuple(peaks.T)] = np.arange(1, len(peaks) + 1)
    labels = segmentation.watershed(-distance, markers, mask=blobs)
    return labels.astype(np.int32), (distance * 10).astype(np.uint8)


def small_objects():
    """Objects of 1, 2 and 3 pixels in every arrangement, and a ring."""
    labels = np.zeros((16, 16), np.int32)
    shapes = [[(0, 0)], [(0, 0), (0, 1)], [(0, 0), (1, 0)], [(0, 0), (1, 1)], [(0, 1), (1, 0)],
              [(0, 0), (0, 1), (0, 2)], [(0, 0), (1, 0), (2, 0)], [(0, 0), (1, 1), (2, 2)],
              [(0, 0), (0, 1), (1, 0)], [(0, 0), (0, 1), (1, 1)], [(0, 2), (1, 1), (2, 0)]]
    for k, pixels in enumerate(shapes):
        top, left = 4 * (k // 4), 4 * (k % 4)
        for r, c in pixels:
            labels[top + r, left + c] = k + 1
    labels[12:15, 12:15] = 20
    labels[13, 13] = 0
    # no object of intensity 0, whose weighted central moments scikit-image
    # gives as 0 or NaN as its matrix product skips zeros or not
    return labels, (np.arange(256).reshape(16, 16) % 11 + 1).astype(np.uint8)


def lines():
    """A line of 40 pixels through the centre at each whole degree from -90 to 90."""
    labels = np.zeros((60, 60 * 181), np.int32)
    t = np.linspace(-20, 20, 161)
    for k, degrees in enumerate(range(-90, 91)):
        angle = np.deg2rad(degrees)
        rows = np.rint(30 - t * np.sin(angle)).astype(int)
        cols = np.rint(60 * k + 30 + t * np.cos(angle)).astype(int)
        labels[rows, cols] = k + 1
    return labels, np.ones(labels.shape, np.uint8)


def holes():
    """Squares with 0, 1, 2 and 4 holes, one of them touching only diagonally."""
    labels = np.zeros((12, 60), np.int32)
    for k, holes_at in enumerate([[], [(4, 4)], [(3, 3), (6, 6)],
                                  [(2, 2), (2, 6), (6, 2), (6, 6)], [(3, 3), (5, 5)]]):
        labels[1:10, 12 * k + 1:12 * k + 10] = k + 1
        for r, c in holes_at:
            labels[r:r + 2, 12 * k + c:12 * k + c + 2] = 0
    return labels, (np.arange(720).reshape(12, 60) % 13).astype(np.uint8)


CASES = {
    "coins, 4-connected": lambda: thresholded("coins", 1),
    "coins, 8-connected": lambda: thresholded("coins", 2),
    "camera, 4-connected": lambda: thresholded("camera", 1),
    "camera, 8-connected": lambda: thresholded("camera", 2),
    "page, 8-connected": lambda: thresholded("page", 2),
    "watershed cells": watershed_cells,
    "objects of 1 to 3 pixels": small_objects,
    "lines at every angle": lines,
    "holes": holes,
}


def intensities(grey_image):
    """The photograph as uint8, as uint16 over the whole range, and as floats."""
    return {"uint8": grey_image, "uint16": grey_image.astype(np.uint16) * 257,
            "float64": grey_image / 255.0}


@pytest.fixture(scope="module", params=list(CASES))
def case(request):
    return CASES[request.param]()


def test_every_key_and_dtype_is_scikit_images_property_by_property():
    labels, image = thresholded("coins", 2)
    for name in EVERY:
        expected = measure.regionprops_table(labels, image, (name,))
        got = objmeasure.regionprops_table(labels, image, (name,))
        assert [(k, v.dtype) for k, v in got.items()] == [
            (k, v.dtype) for k, v in expected.items()], name


@pytest.mark.parametrize("dtype", ["uint8", "uint16", "float64"])
def test_every_property_equals_scikit_images(case, dtype):
    labels, image = case
    intensity = intensities(image)[dtype]
    expected = measure.regionprops_table(labels, intensity, EVERY)
    got = objmeasure.regionprops_table(labels, intensity, EVERY)
    assert_like_scikit_image(got, expected)


def test_orientation_of_lines_takes_scikit_images_sign_and_range():
    labels, _ = lines()
    got = objmeasure.regionprops_table(labels, None, ("orientation", "eccentricity"))
    expected = measure.regionprops_table(labels, None, ("orientation", "eccentricity"))
    assert np.all(np.abs(got["orientation"]) <= np.pi / 2)
    np.testing.assert_allclose(got["orientation"], expected["orientation"], rtol=0, atol=1e-9)
    # a line along the rows (0 degrees) is at pi/2 or -pi/2 from the first
    # axis; one rising to the right (45 degrees) at pi/4, one falling at -pi/4
    assert abs(got["orientation"][90]) == pytest.approx(np.pi / 2)
    assert got["orientation"][135] == pytest.approx(np.pi / 4)
    assert got["orientation"][45] == pytest.approx(-np.pi / 4)
    assert got["orientation"][0] == pytest.approx(0)
    assert np.all(got["eccentricity"] > 0.99)


def test_euler_number_counts_the_holes():
    labels, _ = holes()
    got = objmeasure.regionprops_table(labels, None, ("label", "euler_number"))
    assert got["euler_number"].tolist() == [1, 0, -1, -3, -1]
    # the two holes of the last square touch at a corner only: two holes, as
    # the background of 8-connected objects is 4-connected


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.uint32, np.uint64, np.int8, np.int16,
                                   np.int32, np.int64, np.float32, np.float64])
def test_intensity_images_of_every_dtype(dtype):
    labels, image = thresholded("coins", 2)
    intensity = image.astype(dtype)
    if np.dtype(dtype).kind == "i":
        # negative intensities, none 0 (no object of a zero total, whose
        # weighted moments are NaN or 0 as scikit-image's matrix product
        # skips zeros or not)
        intensity = (image // 2).astype(dtype) - np.asarray(128, dtype)
    expected = measure.regionprops_table(labels, intensity, INTENSITY)
    got = objmeasure.regionprops_table(labels, intensity, INTENSITY)
    # scikit-image measures a float32 image in float32
    assert_like_scikit_image(got, expected, rtol=1e-5 if dtype == np.float32 else 1e-9)


def test_float16_intensities_are_measured_as_float32():
    # scikit-image sums some of them in float16; here they are widened first
    labels, image = thresholded("coins", 2)
    half = (image / 7).astype(np.float16)
    got = objmeasure.regionprops_table(labels, half, INTENSITY)
    widened = objmeasure.regionprops_table(labels, half.astype(np.float32), INTENSITY)
    for key in widened:
        np.testing.assert_array_equal(got[key], widened[key], err_msg=key)


def test_integer_intensity_sums_are_exact_where_doubles_would_round():
    # Summed in double in the order of the pixels, 2^53 + 1 + 1 + 1 stays 2^53;
    # the exact sum, 2^53 + 3, is rounded once, to 2^53 + 4.
    labels = np.ones((2, 2), np.int32)
    intensity = np.array([[2 ** 53, 1], [1, 1]], np.int64)
    got = objmeasure.regionprops_table(labels, intensity, ("intensity_mean", "intensity_max",
                                                           "moments_weighted"))
    assert got["moments_weighted-0-0"][0] == float(2 ** 53 + 3) == 2.0 ** 53 + 4
    assert got["intensity_mean"][0] == float(2 ** 53 + 3) / 4
    assert got["intensity_max"][0] == 2.0 ** 53
    # the sum of the column indices weighted: 1 + 1, beside 2^53 at column 0
    assert got["moments_weighted-0-1"][0] == 2.0


VIEWS = {
    "reversed rows": lambda a: a[::-1],
    "reversed columns": lambda a: a[:, ::-1],
    "transposed": lambda a: a.T,
    "stepped": lambda a: a[::2, 1::3],
    "Fortran order": np.asfortranarray,
}


@pytest.mark.parametrize("view", list(VIEWS))
def test_views_of_both_images_read_as_their_copies(view):
    labels, image = thresholded("coins", 2)
    intensity = intensities(image)["uint16"]
    make = VIEWS[view]
    got = objmeasure.regionprops_table(make(labels), make(intensity), EVERY)
    copied = objmeasure.regionprops_table(np.ascontiguousarray(make(labels)),
                                          np.ascontiguousarray(make(intensity)), EVERY)
    for key in copied:
        np.testing.assert_array_equal(got[key], copied[key], err_msg=key)


def test_views_of_intensity_images_are_read_without_a_copy():
    import tracemalloc

    labels, image = thresholded("camera", 2)
    intensity = np.ascontiguousarray(intensities(image)["float64"][::-1].T)[::-1].T
    tracemalloc.start()
    objmeasure.regionprops_table(labels, intensity, ("intensity_mean",))
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    assert peak < intensity.nbytes // 4


@pytest.mark.parametrize("threads", range(1, 9))
def test_every_thread_count_gives_the_same_table(threads):
    labels, image = watershed_cells()
    labels = np.tile(labels, (12, 12))
    intensity = np.tile(image, (12, 12)).astype(np.uint16)
    one = objmeasure.regionprops_table(labels, intensity, EVERY, threads=1)
    many = objmeasure.regionprops_table(labels, intensity, EVERY, threads=threads)
    for key in one:
        np.testing.assert_array_equal(many[key], one[key], err_msg=key)


def test_include_zero_measures_the_background_as_a_label():
    labels, image = holes()
    got = objmeasure.regionprops_table(labels, image, EVERY, include_zero=True)
    expected = measure.regionprops_table(labels + 1, image, EVERY)
    expected["label"] = expected["label"] - 1
    expected["slice"] = got["slice"]  # checked below, against the bbox
    assert_like_scikit_image(got, expected)
    assert got["slice"][0] == (slice(0, 12), slice(0, 60))


@pytest.mark.parametrize("call, error, message", [
    (lambda: objmeasure.regionprops_table(np.ones((4, 4), np.int32), None,
                                          ("area", "intensity_mean")),
     AttributeError, "regionprops_table: property 'intensity_mean' needs an intensity image: "
     "pass intensity_image"),
    (lambda: objmeasure.regionprops_table(np.ones((4, 4), np.int32), np.zeros((4, 5)),
                                          ("intensity_mean",)),
     ValueError, "regionprops_table: intensity_image of shape (4, 5) does not match the label "
     "image's (4, 4) (a last axis of channels may follow)"),
    (lambda: objmeasure.regionprops_table(np.ones((4, 4), np.int32), np.zeros((4, 4, 3)),
                                          ("intensity_max",)),
     ValueError, "regionprops_table: intensity_image of shape (4, 4, 3) has channels, which the "
     "intensity properties do not take here: measure one channel at a time"),
    (lambda: objmeasure.regionprops_table(np.ones((4, 4), np.int32),
                                          np.full((4, 4), 2 ** 63, np.uint64), ("intensity_max",)),
     ValueError, "regionprops_table: intensity_image holds a uint64 value past 2^63 - 1, which "
     "the exact sums do not take: pass it as float64 (astype)"),
    (lambda: objmeasure.regionprops_table(np.ones((4, 4), np.int32), np.zeros((4, 4), bool),
                                          ("intensity_max",)),
     TypeError, "regionprops_table: intensity_image has dtype bool: expected an integer or "
     "float dtype"),
])
def test_what_is_wrong_with_an_intensity_image_is_said_in_one_line(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == message


def test_a_property_outside_the_list_names_the_list():
    with pytest.raises(ValueError) as raised:
        objmeasure.regionprops_table(np.ones((4, 4), np.int32), None, ("label", "solidity"))
    message = str(raised.value)
    assert message.startswith("regionprops_table: property 'solidity' is not measured here: "
                              "only ")
    for name in EVERY:
        assert name in message
