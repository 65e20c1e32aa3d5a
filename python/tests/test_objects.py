"""objmeasure.objects and objmeasure.label against scikit-image and OpenCV on
the photographs that skimage.data ships, and on the shapes where a scan goes
wrong."""

import numpy as np
import pytest

import objmeasure
from tables import assert_same_table

skimage_data = pytest.importorskip("skimage.data")
measure = pytest.importorskip("skimage.measure")

PROPERTIES = ("label", "area", "centroid", "bbox")


def photographs():
    """Each photograph of skimage.data in grey, thresholded at its mean to 0
    (dark) and 255, with some bundled binary images."""
    images = {}
    for name in ("camera", "coins", "moon", "page", "text", "brick", "grass", "gravel", "cell",
                 "clock", "checkerboard", "astronaut", "hubble_deep_field", "coffee"):
        image = getattr(skimage_data, name)()
        if image.ndim == 3:
            image = image.mean(axis=2)
        images[name] = np.where(image < image.mean(), 0, 255).astype(np.uint8)
    for name in ("horse", "binary_blobs"):
        images[name] = np.where(getattr(skimage_data, name)(), 0, 255).astype(np.uint8)
    return images


PHOTOGRAPHS = photographs()


def expected_table(image, value, connectivity):
    labels = measure.label(image == value, connectivity=connectivity)
    return measure.regionprops_table(labels, properties=PROPERTIES)



@pytest.mark.parametrize("name", PHOTOGRAPHS)
@pytest.mark.parametrize("connectivity", [1, 2])
@pytest.mark.parametrize("value", [0, 255])
def test_objects_and_labels_of_photographs_are_scikit_images(name, connectivity, value):
    image = PHOTOGRAPHS[name]
    # The centroids to the bit: each is its exact sum over the count.
    assert_same_table(objmeasure.objects(image, value, connectivity), expected_table(image, value, connectivity))
    expected = measure.label(image == value, connectivity=connectivity)
    got = objmeasure.label(image == value, connectivity=connectivity)
    assert got.dtype == np.int32 and expected.dtype == np.int32
    np.testing.assert_array_equal(got, expected)
    for threads in (0, 3):
        assert_same_table(objmeasure.objects(image, value, connectivity, threads=threads),
                          expected_table(image, value, connectivity))
        np.testing.assert_array_equal(objmeasure.label(image == value, connectivity=connectivity, threads=threads), expected)


@pytest.mark.parametrize("name", ["coins", "text", "gravel", "hubble_deep_field"])
@pytest.mark.parametrize("connectivity", [4, 8])
def test_objects_of_photographs_are_opencvs(name, connectivity):
    cv2 = pytest.importorskip("cv2")
    image = PHOTOGRAPHS[name]
    count, labels, stats, centroids = cv2.connectedComponentsWithStats(
        (image == 0).astype(np.uint8), connectivity=connectivity, ltype=cv2.CV_32S
    )
    got = objmeasure.objects(image, 0, connectivity // 4)
    # OpenCV's 8-connected scan goes by blocks of 2 x 2 pixels and numbers its
    # objects in that order: its labels are renumbered by first pixels.
    _, first = np.unique(labels.ravel(), return_index=True)
    order = 1 + np.argsort(first[1:])  # the objects, without the background, 0
    renumbered = np.zeros(count, np.int32)
    renumbered[order] = np.arange(1, count, dtype=np.int32)
    np.testing.assert_array_equal(objmeasure.label(image == 0, connectivity=connectivity // 4), renumbered[labels])
    stats, centroids = stats[order], centroids[order]
    assert len(got["label"]) == count - 1
    np.testing.assert_array_equal(got["area"], stats[:, cv2.CC_STAT_AREA])
    np.testing.assert_array_equal(got["bbox-0"], stats[:, cv2.CC_STAT_TOP])
    np.testing.assert_array_equal(got["bbox-1"], stats[:, cv2.CC_STAT_LEFT])
    np.testing.assert_array_equal(got["bbox-2"], stats[:, cv2.CC_STAT_TOP] + stats[:, cv2.CC_STAT_HEIGHT])
    np.testing.assert_array_equal(got["bbox-3"], stats[:, cv2.CC_STAT_LEFT] + stats[:, cv2.CC_STAT_WIDTH])
    # OpenCV sums in double as it goes, which is exact for these sums.
    np.testing.assert_array_equal(got["centroid-0"], centroids[:, 1])
    np.testing.assert_array_equal(got["centroid-1"], centroids[:, 0])


def from_rows(rows):
    return np.array([[0 if c == "#" else 9 for c in row] for row in rows], np.uint8)


SHAPES = {
    # (rows, connectivity): (area, bbox) of each object in order.
    "nothing": (["...", "..."], 2, []),
    "all one object": (["###", "###"], 1, [(6, (0, 0, 2, 3))]),
    "a diagonal, eight": (["#..", ".#.", "..#"], 2, [(3, (0, 0, 3, 3))]),
    "a diagonal, four": (["#..", ".#.", "..#"], 1, [(1, (0, 0, 1, 1)), (1, (1, 1, 2, 2)), (1, (2, 2, 3, 3))]),
    "the first pixel right of the box's left edge": (["..#", "#.#", "###"], 2, [(6, (0, 0, 3, 3))]),
    "numbered by first pixels": ([".#..", "....", "#..#"], 2,
                                 [(1, (0, 1, 1, 2)), (1, (2, 0, 3, 1)), (1, (2, 3, 3, 4))]),
    "a U joined at the bottom": (["#.#", "#.#", "###"], 1, [(7, (0, 0, 3, 3))]),
}


@pytest.mark.parametrize("name", SHAPES)
def test_shapes(name):
    rows, connectivity, expected = SHAPES[name]
    image = from_rows(rows)
    table = objmeasure.objects(image, 0, connectivity)
    got = [(a, (b0, b1, b2, b3)) for a, b0, b1, b2, b3 in
           zip(table["area"], table["bbox-0"], table["bbox-1"], table["bbox-2"], table["bbox-3"])]
    assert got == expected
    assert_same_table(table, expected_table(image, 0, connectivity))


def test_checkerboard_is_one_object_of_eight_and_every_pixel_one_of_four():
    image = np.indices((65, 70)).sum(axis=0).astype(np.uint8) % 2
    assert len(objmeasure.objects(image, 0, 2)["label"]) == 1
    assert len(objmeasure.objects(image, 0, 1)["label"]) == (65 * 70 + 1) // 2
    np.testing.assert_array_equal(objmeasure.label(image == 0, connectivity=1), measure.label(image == 0, connectivity=1))


def test_regions_are_measured_in_the_arrays_indices():
    image = PHOTOGRAPHS["coins"]
    region = (40, 17, 250, 301)
    cut = image[40:251, 17:302]
    table = objmeasure.objects(image, 0, 2, region)
    expected = expected_table(cut, 0, 2)
    for key, offset in (("centroid-0", 40), ("centroid-1", 17), ("bbox-0", 40), ("bbox-1", 17),
                        ("bbox-2", 40), ("bbox-3", 17)):
        expected[key] = expected[key] + offset
    for key in ("label", "area", "bbox-0", "bbox-1", "bbox-2", "bbox-3"):
        np.testing.assert_array_equal(table[key], expected[key])
    # Objects that touch the region's edges end there.
    assert table["bbox-0"].min() == 40 and table["bbox-2"].max() == 251
    assert table["bbox-1"].min() == 17 and table["bbox-3"].max() == 302
    np.testing.assert_allclose(table["centroid-0"], expected["centroid-0"], rtol=1e-15)
    empty = objmeasure.objects(image, 0, 2, (5, 5, 4, 9))
    assert all(len(column) == 0 for column in empty.values())


def test_views_and_copies_give_the_same_objects():
    image = PHOTOGRAPHS["text"]
    view = image[3:160:2, 5:400]
    assert_same_table(objmeasure.objects(view, 0, 1), expected_table(np.ascontiguousarray(view), 0, 1))
    fortran = np.asfortranarray(image)
    np.testing.assert_array_equal(objmeasure.label(fortran == 0), measure.label(image == 0))
    empty = objmeasure.objects(np.zeros((0, 7), np.uint8))
    # scikit-image fails on an empty array; its table of no objects.
    assert_same_table(empty, expected_table(np.zeros((1, 7), np.uint8), 9, 2))
    assert objmeasure.label(np.zeros((0, 7), np.uint8)).shape == (0, 7)


def test_rejects_bad_arguments():
    image = np.zeros((4, 4), np.uint8)
    with pytest.raises(ValueError, match="connectivity 3"):
        objmeasure.objects(image, 0, 3)
    with pytest.raises(ValueError, match="connectivity 0"):
        objmeasure.label(image, connectivity=0)
    with pytest.raises(ValueError, match="outside 0..255"):
        objmeasure.objects(image, 256)
    with pytest.raises(TypeError, match="dtype float32"):
        objmeasure.label(image.astype(np.float32))
    with pytest.raises(ValueError, match="3 dimensions"):
        objmeasure.objects(np.zeros((2, 2, 2), np.uint8))
    with pytest.raises(IndexError, match="lies outside the 4 x 4 image"):
        objmeasure.objects(image, 0, 2, (0, 0, 4, 3))
    with pytest.raises(ValueError, match="threads -1"):
        objmeasure.objects(image, threads=-1)


def test_masked_pixels_are_in_no_object():
    image = PHOTOGRAPHS["page"]
    mask = np.zeros(image.shape, bool)
    mask[:, ::7] = True
    masked = np.ma.masked_array(image, mask)
    for value in (0, 255):
        expected = np.where(mask, 255 - value, image).astype(np.uint8)
        assert_same_table(objmeasure.objects(masked, value), expected_table(expected, value, 2))
        np.testing.assert_array_equal(objmeasure.label(masked == value, connectivity=1),
                                      measure.label(expected == value, connectivity=1))
