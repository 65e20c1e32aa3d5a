"""The arguments that the functions share (image, value, region, threads):
each function checks them the same way, with the same message."""

import re

import numpy as np
import pytest

import objmeasure

IMAGE = np.zeros((4, 4), np.uint8)
IMAGE[1, 2] = 7

# name: (call with IMAGE in place of image, and the keyword arguments given)
FUNCTIONS = {
    "area": lambda image, **k: objmeasure.area(image, **k),
    "centroid": lambda image, **k: objmeasure.centroid(image, **k),
    "moments": lambda image, **k: objmeasure.moments(image, **k),
    "objects": lambda image, **k: objmeasure.objects(image, **k),
    "label": lambda image, **k: objmeasure.label(image, **k),
    "value_moments": lambda image, **k: objmeasure.value_moments(image, **k),
    "regionprops_table": lambda image, **k: objmeasure.regionprops_table(image, **k),
}
TAKE_VALUE = ("area", "centroid", "moments", "objects")
TAKE_REGION = ("area", "centroid", "moments", "objects", "value_moments")
OUTSIDE = " lies outside the 4 x 4 image"

BAD = [
    # (functions, keyword arguments, exception, the whole message; {fn}: the function's name)
    (TAKE_VALUE, {"value": 256}, ValueError, "value 256 lies outside 0..255"),
    (TAKE_VALUE, {"value": -1}, ValueError, "value -1 lies outside 0..255"),
    (TAKE_VALUE, {"value": 2**70}, ValueError, "value 1180591620717411303424 lies outside 0..255"),
    (TAKE_VALUE, {"value": None}, TypeError, "value is None: expected an integer in 0..255"),
    (TAKE_VALUE, {"value": 1.0}, TypeError, "'float' object cannot be interpreted as an integer"),
    (FUNCTIONS, {"threads": -1}, ValueError,
     "threads -1 lies outside 0..2^31 - 1 (0: one for each CPU)"),
    (FUNCTIONS, {"threads": 2**31}, ValueError,
     "threads 2147483648 lies outside 0..2^31 - 1 (0: one for each CPU)"),
    (FUNCTIONS, {"threads": None}, TypeError,
     "threads is None: expected an integer in 0..2^31 - 1 (0: one for each CPU)"),
    (TAKE_REGION, {"region": (0, 0, 4, 3)}, IndexError,
     "{fn}: region of rows 0..4 and columns 0..3" + OUTSIDE),
    (TAKE_REGION, {"region": (0, -1, 3, 3)}, IndexError,
     "{fn}: region of rows 0..3 and columns -1..3" + OUTSIDE),
    (TAKE_REGION, {"region": (0, 0, 2**64, 3)}, IndexError,
     "{fn}: region of rows 0..18446744073709551616 and columns 0..3" + OUTSIDE),
    (TAKE_REGION, {"region": (-(2**70), 0, 3, 3)}, IndexError,
     "{fn}: region of rows -1180591620717411303424..3 and columns 0..3" + OUTSIDE),
    # A bool is no count, grey level or index: True would pass for 1 unseen.
    (FUNCTIONS, {"threads": True}, TypeError,
     "threads is a bool (True): expected an integer in 0..2^31 - 1 (0: one for each CPU)"),
    (FUNCTIONS, {"threads": np.bool_(False)}, TypeError,
     "threads is a bool (False): expected an integer in 0..2^31 - 1 (0: one for each CPU)"),
    (TAKE_VALUE, {"value": True}, TypeError, "value is a bool (True): expected an integer in 0..255"),
    (TAKE_REGION, {"region": (0, 0, True, 3)}, TypeError,
     "region's last_row is a bool (True): expected an integer"),
    (TAKE_REGION, {"region": np.array([0, 0, 1, 1], bool)}, TypeError,
     "region's first_row is a bool (False): expected an integer"),
    (("objects", "label"), {"connectivity": True}, TypeError,
     "connectivity is a bool (True): expected an integer, 1 or 2"),
    (("regionprops_table",), {"include_zero": 1}, TypeError,
     "include_zero is an int: expected True or False"),
    (("regionprops_table",), {"include_zero": None}, TypeError,
     "include_zero is None: expected True or False"),
    (TAKE_REGION, {"region": (0, 0, 3)}, TypeError,
     "region must be a sequence (first_row, first_col, last_row, last_col), both ends included"),
    (TAKE_REGION, {"region": "0033"}, TypeError,
     "region must be a sequence (first_row, first_col, last_row, last_col), both ends included"),
]
CASES = [pytest.param(fn, kwargs, error, message, id=f"{fn}-{kwargs}")
         for functions, kwargs, error, message in BAD for fn in functions]


@pytest.mark.parametrize("fn, kwargs, error, message", CASES)
def test_every_function_checks_a_shared_argument_alike(fn, kwargs, error, message):
    with pytest.raises(error, match="^" + re.escape(message.format(fn=fn)) + "$"):
        FUNCTIONS[fn](IMAGE, **kwargs)


@pytest.mark.parametrize("fn", TAKE_VALUE)
@pytest.mark.parametrize("image, error, message", [
    (None, TypeError, "image is None: expected a 2-D numpy.ndarray of dtype uint8 or uint16"),
    ([[0, 1]], TypeError, "image is a list: expected a 2-D numpy.ndarray of dtype uint8 or uint16"),
    (np.zeros((2, 2), np.int16), TypeError,
     "image has dtype int16: expected uint8, uint16 or bool (convert it with astype if that is "
     "meant)"),
    (np.zeros((2, 2, 2), np.uint8), ValueError, "image has 3 dimensions: expected 2 (rows, columns)"),
], ids=["None", "list", "int16", "3-D"])
def test_every_function_of_one_value_checks_the_image_alike(fn, image, error, message):
    with pytest.raises(error, match="^" + re.escape(message) + "$"):
        FUNCTIONS[fn](image)


@pytest.mark.parametrize("fn", ("value_moments", "regionprops_table"))
def test_the_scans_of_every_value_name_themselves_in_the_image_checks(fn):
    with pytest.raises(TypeError, match=f"^{fn}: image is None: expected a 2-D numpy.ndarray of "):
        FUNCTIONS[fn](None)
    with pytest.raises(ValueError, match=rf"^{fn}: image has 1 dimensions: expected 2 \(rows, "):
        FUNCTIONS[fn](np.zeros(4, np.uint8))


@pytest.mark.parametrize("call, message", [
    (lambda: objmeasure.read_raw("unread.raw", (True, 4)),
     "rows is a bool (True): expected an integer in 0..2^31 - 1"),
    (lambda: objmeasure.centroid_from_moments(1, True, 0),
     "x_sum is a bool (True): expected an integer"),
], ids=["read_raw", "centroid_from_moments"])
def test_a_bool_is_refused_where_an_integer_is_meant(call, message):
    with pytest.raises(TypeError, match="^" + re.escape(message) + "$"):
        call()


def test_include_zero_takes_a_numpy_bool_as_a_bool():
    labels = np.zeros((2, 2), np.int32)
    table = objmeasure.regionprops_table(labels, properties=("label",), include_zero=np.bool_(True))
    assert table["label"].tolist() == [0]


def test_a_region_empty_by_its_corners_is_empty_whatever_their_size():
    for region in ((2**70, 0, 3, 3), (0, 5, 3, -(2**70)), (3, 0, 2, 0)):
        assert objmeasure.area(IMAGE, 7, region) == 0
        assert objmeasure.moments(IMAGE, 7, region) == (0, 0, 0)
        assert len(objmeasure.objects(IMAGE, 7, region=region)["label"]) == 0
        assert not any(sums.any() for sums in objmeasure.value_moments(IMAGE, region))


def test_objects_of_reversed_axes_are_those_of_the_copy():
    # objects reads an axis of a negative stride from a copy; the others in place.
    image = np.random.default_rng(3).integers(0, 3, (9, 11), dtype=np.uint8)
    for part in (np.s_[::-1], np.s_[:, ::-1], np.s_[::-2, ::-1]):
        view, mask = image[part], (image == 1)[part]
        copy = np.ascontiguousarray(view)
        for key, column in objmeasure.objects(view, 1).items():
            np.testing.assert_array_equal(column, objmeasure.objects(copy, 1)[key], err_msg=key)
        np.testing.assert_array_equal(objmeasure.label(mask), objmeasure.label(copy == 1))
        np.testing.assert_array_equal(objmeasure.label(view), objmeasure.label(copy))
