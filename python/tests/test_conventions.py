"""scikit-image's calling conventions: label and regionprops_table called
argument for argument as skimage.measure's functions are, on thresholded
photographs of skimage.data, give the same results; bool arrays as masks;
and what is not measured here refused in one line that names it."""

import numpy as np
import pytest

import objmeasure
import objmeasure.dask as om_dask
from tables import assert_same_table

skimage_data = pytest.importorskip("skimage.data")
measure = pytest.importorskip("skimage.measure")
da = pytest.importorskip("dask.array")


def grey(name):
    image = getattr(skimage_data, name)()
    return image.mean(axis=2) if image.ndim == 3 else image.astype(np.float64)


def images():
    """Masks (bool), images of four grey levels (uint8) and of signed levels
    about 0 (int16) of three photographs."""
    out = {}
    for name in ("coins", "camera", "text"):
        image = grey(name)
        out[f"{name}-mask"] = image > image.mean()
        out[f"{name}-levels"] = (image // 64).astype(np.uint8)
        out[f"{name}-signed"] = (image // 64).astype(np.int16) - 2
    return out


IMAGES = images()

# (image kinds, positional arguments after the image, keyword arguments)
LABEL_CALLS = [
    ("mask levels signed", (), {}),
    ("mask levels signed", (), {"connectivity": 1}),
    ("mask levels signed", (), {"connectivity": 2, "return_num": True}),
    ("mask levels signed", (None, True, 1), {}),
    ("mask", (1,), {}),
    ("mask", (), {"background": True, "connectivity": 1, "return_num": True}),
    ("mask", (), {"background": 5}),
    ("levels", (3,), {"return_num": True}),
    ("levels", (), {"background": 1, "connectivity": 1}),
    ("levels", (-1,), {}),
    ("levels", (300, True), {}),
    ("signed", (-2, False, 1), {}),
    ("signed", (), {"background": np.int16(1), "return_num": True}),
]
LABEL_CASES = [pytest.param(name, args, kwargs, id=f"{name}-{args}-{kwargs}")
               for kinds, args, kwargs in LABEL_CALLS
               for name in IMAGES if name.split("-")[1] in kinds.split()]


def assert_same_labels(got, expected):
    if isinstance(expected, tuple):
        assert isinstance(got, tuple) and len(got) == 2
        assert type(got[1]) is int and got[1] == expected[1]
        got, expected = got[0], expected[0]
    assert got.dtype == expected.dtype
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("name, args, kwargs", LABEL_CASES)
def test_label_is_scikit_images_argument_for_argument(name, args, kwargs):
    image = IMAGES[name]
    expected = measure.label(image, *args, **kwargs)
    assert_same_labels(objmeasure.label(image, *args, **kwargs), expected)
    if not args:
        assert_same_labels(objmeasure.label(label_image=image, **kwargs), expected)


def test_label_of_regions_that_meet_at_corners():
    # The 1s are one region with 2 (joined by the pixel between two of them,
    # which were apart until it), four with 1; a negative value is a value.
    image = np.array([[1, 0, 1, 2, 2],
                      [0, 1, 0, 2, 0],
                      [3, 0, 1, 2, 2],
                      [-7, -7, -7, 0, 2]], np.int8)
    np.testing.assert_array_equal(objmeasure.label(image), [[1, 0, 1, 2, 2],
                                                            [0, 1, 0, 2, 0],
                                                            [3, 0, 1, 2, 2],
                                                            [4, 4, 4, 0, 2]])
    four, n = objmeasure.label(image, connectivity=1, return_num=True)
    assert n == 7
    np.testing.assert_array_equal(four, [[1, 0, 2, 3, 3],
                                         [0, 4, 0, 3, 0],
                                         [5, 0, 6, 3, 3],
                                         [7, 7, 7, 0, 3]])
    np.testing.assert_array_equal(objmeasure.label(image, background=-7),
                                  measure.label(image, background=-7))


def test_masked_pixels_are_background_of_label():
    image = IMAGES["coins-levels"]
    mask = np.zeros(image.shape, bool)
    mask[::5, :] = True
    masked = np.ma.masked_array(image, mask)
    np.testing.assert_array_equal(objmeasure.label(masked, background=3),
                                  measure.label(np.where(mask, 3, image), background=3))
    flags = np.ma.masked_array(IMAGES["coins-mask"], mask)
    np.testing.assert_array_equal(objmeasure.label(flags),
                                  measure.label(IMAGES["coins-mask"] & ~mask))


# (positional arguments after the label image, keyword arguments)
TABLE_CALLS = [
    ((), {}),
    ((None, ("label", "area", "centroid", "bbox")), {}),
    (("intensity",), {}),
    (("intensity", ("centroid", "label")), {"separator": "_"}),
    (("colour",), {"properties": ("area", "bbox"), "cache": False}),
    ((), {"properties": ["bbox", "area"], "separator": "", "extra_properties": None}),
]


@pytest.mark.parametrize("args, kwargs", TABLE_CALLS, ids=[str(c) for c in TABLE_CALLS])
@pytest.mark.parametrize("name", ("coffee", "coins"))
def test_regionprops_table_is_scikit_images_argument_for_argument(name, args, kwargs):
    photograph = getattr(skimage_data, name)()
    image = grey(name)
    labels = measure.label(image > image.mean())
    given = {"intensity": image, "colour": photograph if photograph.ndim == 3 else image[..., None]}
    args = tuple(given.get(a, a) if isinstance(a, str) else a for a in args)
    expected = measure.regionprops_table(labels, *args, **kwargs)
    assert_same_table(objmeasure.regionprops_table(labels, *args, **kwargs), expected)
    chunked = da.from_array(labels, chunks=(100, 170))
    assert_same_table(om_dask.regionprops_table(chunked, *args, **kwargs, scheduler="sync"),
                      expected)


IMAGE = np.zeros((4, 4), np.uint8)
LABELS = np.ones((4, 4), np.int32)


@pytest.mark.parametrize("call, error, message", [
    (lambda: objmeasure.regionprops_table(LABELS, ("area",)), TypeError,
     "regionprops_table: intensity_image is a tuple: expected None or an array of the label "
     "image's shape (properties is the third argument, as in skimage.measure)"),
    (lambda: objmeasure.regionprops_table(LABELS, np.zeros((4, 5))), ValueError,
     "regionprops_table: intensity_image of shape (4, 5) does not match the label image's "
     "(4, 4) (a last axis of channels may follow)"),
    (lambda: objmeasure.regionprops_table(LABELS, np.zeros((4, 4, 3, 2))), ValueError,
     "regionprops_table: intensity_image of shape (4, 4, 3, 2) does not match the label image's "
     "(4, 4) (a last axis of channels may follow)"),
    (lambda: objmeasure.regionprops_table(LABELS, IMAGE, ("label", "intensity_std")), ValueError,
     "regionprops_table: property 'intensity_std' (a property of intensity) is not measured "
     "here: only label, area, area_bbox, bbox, slice, centroid, centroid_local, extent, "
     "equivalent_diameter_area, moments, moments_central, moments_normalized, moments_hu, "
     "inertia_tensor, inertia_tensor_eigvals, orientation, eccentricity, axis_major_length, "
     "axis_minor_length, perimeter, perimeter_crofton, euler_number, intensity_mean, "
     "intensity_min, intensity_max, centroid_weighted, centroid_weighted_local, "
     "moments_weighted, moments_weighted_central, moments_weighted_normalized and "
     "moments_weighted_hu are"),
    (lambda: objmeasure.regionprops_table(LABELS, extra_properties=(np.sum,)),
     NotImplementedError, "regionprops_table: extra_properties is not supported: measure the "
     "labels' pixels with skimage.measure.regionprops_table"),
    (lambda: om_dask.regionprops_table(da.from_array(LABELS), extra_properties=[np.sum]),
     NotImplementedError, "regionprops_table: extra_properties is not supported: measure the "
     "labels' pixels with skimage.measure.regionprops_table"),
    (lambda: objmeasure.regionprops_table(LABELS, separator=1), TypeError,
     "regionprops_table: separator is an int: expected a str"),
    (lambda: objmeasure.regionprops_table(LABELS, spacing=(1, 1)), TypeError,
     "regionprops_table() got an unexpected keyword argument 'spacing'"),
    (lambda: objmeasure.label(LABELS, value=1), TypeError,
     "label() got an unexpected keyword argument 'value'"),
    (lambda: objmeasure.label(LABELS.astype(float)), TypeError,
     "label: label_image has dtype float64: expected an integer dtype or bool (convert it with "
     "astype if that is meant)"),
    (lambda: objmeasure.label([[1, 2]]), TypeError,
     "label: label_image is a list: expected a 2-D numpy.ndarray of an integer dtype or bool"),
    (lambda: objmeasure.label(np.zeros((2, 2, 2), bool)), ValueError,
     "label: label_image has 3 dimensions: expected 2 (rows, columns)"),
    (lambda: objmeasure.label(LABELS, connectivity=3), ValueError,
     "connectivity 3 is neither 1 (four neighbours) nor 2 (eight neighbours)"),
    (lambda: objmeasure.label(LABELS, background=0.5), TypeError,
     "label: background is a float: expected None or an integer"),
    (lambda: objmeasure.area(IMAGE, 0, vlaue=2), TypeError,
     "area() got an unexpected keyword argument 'vlaue'"),
    (lambda: objmeasure.centroid(IMAGE, 0, None, 1, 2), TypeError,
     "centroid() takes at most 4 positional arguments (5 given)"),
    (lambda: objmeasure.moments(IMAGE, 0, value=1), TypeError,
     "moments() got multiple values for argument 'value'"),
    (lambda: objmeasure.moments(region=None), TypeError,
     "moments() missing required argument 'image'"),
    (lambda: objmeasure.read_raw("x.raw", (4, 4), mode="rb"), TypeError,
     "read_raw() got an unexpected keyword argument 'mode'"),
    (lambda: objmeasure.value_moments(IMAGE, None, 1, 2), TypeError,
     "value_moments() takes at most 3 positional arguments (4 given)"),
    (lambda: objmeasure.centroid_from_moments(1, 2, 3, count=1), TypeError,
     "centroid_from_moments() got multiple values for argument 'count'"),
    (lambda: objmeasure.objects(IMAGE, connectivty=1), TypeError,
     "objects() got an unexpected keyword argument 'connectivty'"),
    (lambda: objmeasure.value_moments(), TypeError,
     "value_moments() missing required argument 'image'"),
    (lambda: objmeasure.write_raw("x.raw", image=IMAGE, mode="w"), TypeError,
     "write_raw() got an unexpected keyword argument 'mode'"),
], ids=lambda x: "" if callable(x) or isinstance(x, type) else x[:50])
def test_what_is_not_taken_is_refused_in_one_line_naming_it(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == message


@pytest.mark.parametrize("name", ("coins-mask", "camera-mask"))
def test_bool_masks_are_measured_as_their_uint8_values(name):
    mask = IMAGES[name]
    as_uint8 = mask.astype(np.uint8)
    for value in (0, 1, np.uint8(1)):
        assert objmeasure.area(mask, value) == objmeasure.area(as_uint8, value) == int(
            np.count_nonzero(mask == value))
        assert objmeasure.centroid(mask, value) == objmeasure.centroid(as_uint8, value)
        assert objmeasure.moments(mask[::-1], value, (5, 3, 200, 300)) == objmeasure.moments(
            as_uint8[::-1], value, (5, 3, 200, 300))
        assert_same_table(objmeasure.objects(mask, value, 1), objmeasure.objects(as_uint8, value, 1))
    for got, expected in zip(objmeasure.value_moments(mask), objmeasure.value_moments(as_uint8)):
        np.testing.assert_array_equal(got, expected)
    chunked = da.from_array(mask, chunks=(97, 120))
    assert om_dask.area(chunked, 1) == objmeasure.area(mask, 1)
    assert om_dask.centroid(chunked, 1, scheduler="sync") == objmeasure.centroid(mask, 1)
    assert_same_table(om_dask.objects(chunked, 1, scheduler="sync"), objmeasure.objects(mask, 1))


def test_the_modules_show_only_their_functions():
    assert dir(om_dask) == sorted(om_dask.__all__)
    assert {"functools", "checked_array", "reduced", "objmeasure"}.isdisjoint(dir(om_dask))
    assert dir(objmeasure) == sorted(objmeasure.__all__ + ["__version__", "dask"])
