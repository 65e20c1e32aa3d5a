"""What the tests of tables of objects and labels share."""

import numpy as np


def assert_same_table(got, expected):
    """The same keys in the same order, and for each the same dtype, shape and values."""
    assert list(got) == list(expected)
    for key in expected:
        assert got[key].dtype == expected[key].dtype, key
        np.testing.assert_array_equal(got[key], expected[key], err_msg=key, strict=True)
