"""objmeasure.objects's filters against scikit-image's on the photographs that
skimage.data ships: min_area as remove_small_objects, exclude_edges as
clear_border (of the image, or of a region's crop), max_area
by the areas of scikit-image's own table, as ImageJ's range keeps them."""

import numpy as np
import pytest

import objmeasure
from tables import assert_same_table

skimage_data = pytest.importorskip("skimage.data")
measure = pytest.importorskip("skimage.measure")
morphology = pytest.importorskip("skimage.morphology")
segmentation = pytest.importorskip("skimage.segmentation")

PROPERTIES = ("label", "area", "centroid", "bbox")


def thresholded(name):
    image = getattr(skimage_data, name)()
    if image.ndim == 3:
        image = image.mean(axis=2)
    return np.where(image < image.mean(), 0, 255).astype(np.uint8)


PHOTOGRAPHS = {name: thresholded(name) for name in ("coins", "camera", "page", "text", "moon")}


def table_of(kept, connectivity):
    """scikit-image's table of the objects of a mask, numbered anew."""
    return measure.regionprops_table(measure.label(kept, connectivity=connectivity),
                                     properties=PROPERTIES)


def areas_between(mask, connectivity, low, high):
    labels = measure.label(mask, connectivity=connectivity)
    area = np.bincount(labels.ravel())
    keep = (area >= low) & (area <= high)
    keep[0] = False
    return keep[labels]


@pytest.mark.parametrize("name", PHOTOGRAPHS)
@pytest.mark.parametrize("connectivity", [1, 2])
@pytest.mark.parametrize("value", [0, 255])
def test_filters_keep_what_scikit_image_keeps(name, connectivity, value):
    mask = PHOTOGRAPHS[name] == value
    image = PHOTOGRAPHS[name]

    def got(**filters):
        return objmeasure.objects(image, value, connectivity, **filters)

    for n in (2, 20, 64):
        small_gone = morphology.remove_small_objects(mask, min_size=n, connectivity=connectivity)
        assert_same_table(got(min_area=n), table_of(small_gone, connectivity))
    assert_same_table(got(max_area=20), table_of(areas_between(mask, connectivity, 0, 20),
                                                 connectivity))
    assert_same_table(got(min_area=5, max_area=50),
                      table_of(areas_between(mask, connectivity, 5, 50), connectivity))
    labels = measure.label(mask, connectivity=connectivity)
    off_border = segmentation.clear_border(labels) != 0
    assert_same_table(got(exclude_edges=True), table_of(off_border, connectivity))
    both = morphology.remove_small_objects(off_border, min_size=20, connectivity=connectivity)
    assert_same_table(got(min_area=20, exclude_edges=True), table_of(both, connectivity))


@pytest.mark.parametrize("name", ["coins", "page"])
def test_exclude_edges_of_a_region_is_clear_border_of_its_crop(name):
    image = PHOTOGRAPHS[name]
    rows, cols = image.shape
    region = (rows // 5, cols // 7, rows - rows // 4, cols - cols // 3)
    crop = (slice(region[0], region[2] + 1), slice(region[1], region[3] + 1))
    kept = np.zeros(image.shape, dtype=bool)
    kept[crop] = segmentation.clear_border(measure.label(image[crop] == 0, connectivity=2)) != 0
    got = objmeasure.objects(image, 0, 2, region, exclude_edges=True)
    assert_same_table(got, table_of(kept, 2))
    assert len(got["label"]) < len(objmeasure.objects(image, 0, 2, region)["label"])


def test_filters_refuse_what_they_cannot_use():
    image = np.zeros((3, 3), dtype=np.uint8)
    cases = [
        ({"min_area": -1}, ValueError, "min_area -1 lies outside 0 up"),
        ({"max_area": -2}, ValueError, "max_area -2 lies outside 0 up"),
        ({"min_area": 3, "max_area": 2}, ValueError,
         "min_area 3 is above max_area 2: no object could be kept"),
        ({"min_area": 1.5}, TypeError, None),
        ({"min_area": None}, TypeError, None),
        ({"exclude_edges": 1}, TypeError, "exclude_edges is an int: expected a bool"),
        ({"exclude_edges": None}, TypeError, "exclude_edges is None: expected a bool"),
    ]
    for keywords, error, message in cases:
        with pytest.raises(error) as raised:
            objmeasure.objects(image, 0, **keywords)
        if message is not None:
            assert str(raised.value) == message, keywords
    # Keywords only: the fifth place is threads.
    with pytest.raises(TypeError):
        objmeasure.objects(image, 0, 2, None, 1, 5)
    assert list(objmeasure.objects(image, 0, exclude_edges=np.bool_(False))["area"]) == [9]
    assert list(objmeasure.objects(image, 0, exclude_edges=True)["area"]) == []
    assert list(objmeasure.objects(image, 0, min_area=9, max_area=9)["area"]) == [9]
