"""objmeasure.objects with properties and an intensity image: the columns of
regionprops_table of the objects' label image, against scikit-image on the
photographs that skimage.data ships, thresholded."""

import numpy as np
import pytest

import objmeasure
from tables import assert_same_table
from test_regionprops import assert_like_scikit_image

skimage_data = pytest.importorskip("skimage.data")
measure = pytest.importorskip("skimage.measure")

from objmeasure._conventions import EVERY_PROPERTY  # noqa: E402

# What regionprops_table measures of each label, with and without intensity.
PROPERTIES = EVERY_PROPERTY
# The columns of objects() without properties.
TODAYS = ("label", "area", "centroid", "bbox")


def grey(name):
    image = getattr(skimage_data, name)()
    return (image.mean(axis=2) if image.ndim == 3 else image).astype(np.uint8)


def thresholded(image):
    return np.where(image < image.mean(), 0, 255).astype(np.uint8)


PHOTOGRAPHS = {name: grey(name) for name in ("coins", "camera", "text", "hubble_deep_field")}


def expected_table(image, value, connectivity, intensity, properties):
    labels = measure.label(image == value, connectivity=connectivity)
    return measure.regionprops_table(labels, intensity, properties=properties)


@pytest.mark.parametrize("name", PHOTOGRAPHS)
@pytest.mark.parametrize("connectivity", [1, 2])
@pytest.mark.parametrize("value", [0, 255])
def test_objects_with_properties_are_the_tables_of_their_labels(name, connectivity, value):
    intensity = PHOTOGRAPHS[name]
    image = thresholded(intensity)
    labels = measure.label(image == value, connectivity=connectivity)
    expected = objmeasure.regionprops_table(labels, intensity, PROPERTIES)
    assert_like_scikit_image(expected, expected_table(image, value, connectivity, intensity,
                                                      PROPERTIES))
    for threads in (1, 3):
        got = objmeasure.objects(image, value, connectivity, threads=threads,
                                 intensity_image=intensity, properties=PROPERTIES)
        assert_same_table(got, expected)


def test_without_properties_the_columns_are_todays():
    image = thresholded(PHOTOGRAPHS["coins"])
    today = objmeasure.objects(image, 0, 1)
    assert_same_table(objmeasure.objects(image, 0, 1, properties=TODAYS), today)
    # An intensity image alone gives the same columns.
    assert_same_table(objmeasure.objects(image, 0, 1, intensity_image=PHOTOGRAPHS["coins"]), today)


def test_regions_filters_and_masks_give_the_columns_of_the_objects_kept():
    intensity = PHOTOGRAPHS["coins"]
    image = thresholded(intensity)
    region = (40, 17, 250, 301)
    for keywords in ({}, {"min_area": 5}, {"max_area": 40, "exclude_edges": True},
                     {"exclude_edges": True}):
        for where in (None, region):
            today = objmeasure.objects(image, 255, 2, where, **keywords)
            got = objmeasure.objects(image, 255, 2, where, **keywords,
                                     properties=("label", "area", "centroid", "bbox"),
                                     intensity_image=intensity)
            assert_same_table(got, today)
            assert len(got["label"]) > 3
    # Masked pixels are in no object.
    mask = np.zeros(image.shape, bool)
    mask[:, ::7] = True
    masked = np.ma.masked_array(image, mask)
    filled = np.where(mask, 0, image).astype(np.uint8)
    shape = tuple(name for name in PROPERTIES if "intensity" not in name and "weighted" not in name)
    assert_same_table(objmeasure.objects(masked, 255, properties=shape),
                      objmeasure.regionprops_table(measure.label(filled == 255), None, shape))


def test_an_intensity_image_of_another_shape_is_refused():
    image = thresholded(PHOTOGRAPHS["coins"])
    with pytest.raises(ValueError, match=r"^objects: intensity_image of shape \(303, 383\)"):
        objmeasure.objects(image, 0, intensity_image=PHOTOGRAPHS["coins"][:, 1:],
                           properties=("area",))
    with pytest.raises(ValueError, match="^objects: property 'perimeterx' is not measured here"):
        objmeasure.objects(image, 0, properties=("perimeterx",))
    with pytest.raises(TypeError):
        objmeasure.objects(image, 0, properties="area")


@pytest.mark.parametrize("connectivity", [1, 2])
def test_objects_of_16_bit_pixels_and_of_ranges_with_properties(connectivity):
    intensity = PHOTOGRAPHS["coins"]
    wide = intensity.astype(np.uint16) * 257
    for image, value, mask in ((wide, 257 * 150, wide == 257 * 150),
                               (wide, (30000, 50000), (wide >= 30000) & (wide <= 50000)),
                               (intensity, (100, 160), (intensity >= 100) & (intensity <= 160))):
        labels = measure.label(mask, connectivity=connectivity)
        got = objmeasure.objects(image, value, connectivity, intensity_image=wide,
                                 properties=PROPERTIES)
        assert len(got["label"]) > 5
        assert_same_table(got, objmeasure.regionprops_table(labels, wide, PROPERTIES))
        kept = objmeasure.objects(image, value, connectivity, min_area=3, properties=("area",))
        assert_same_table(kept, {"area": got["area"][got["area"] >= 3]})
