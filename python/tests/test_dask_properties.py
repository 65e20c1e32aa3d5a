"""objmeasure.dask.regionprops_table and objmeasure.dask.objects with every
property and an intensity image: the blocks' sums merged equal the table in
memory to the bit where the sums are integers, whatever the chunks (blocks
of one pixel, of fewer rows than the pattern windows reach, uneven ones)."""

import numpy as np
import pytest

import objmeasure
from tables import assert_same_table

da = pytest.importorskip("dask.array")
skimage_data = pytest.importorskip("skimage.data")
measure = pytest.importorskip("skimage.measure")
import objmeasure.dask as om_dask  # noqa: E402

from objmeasure._conventions import EVERY_PROPERTY  # noqa: E402

SHAPE = tuple(name for name in EVERY_PROPERTY if "intensity" not in name and "weighted" not in name)
FLOAT_SUMS = ("intensity_mean", "centroid_weighted", "centroid_weighted_local",
              "moments_weighted", "moments_weighted_central", "moments_weighted_normalized",
              "moments_weighted_hu")


def assert_near_table(got, expected):
    """Keys and dtypes the same; the columns of float sums to 1e-9, the
    others to the bit: a float intensity's sums are summed in double, in
    another order across the blocks."""
    assert list(got) == list(expected)
    for key in expected:
        assert got[key].dtype == expected[key].dtype, key
        if key.split("-")[0] in FLOAT_SUMS:
            np.testing.assert_allclose(got[key], expected[key], rtol=1e-9, atol=1e-9,
                                       equal_nan=True, err_msg=key)
        elif got[key].dtype == object:
            assert list(got[key]) == list(expected[key]), key
        else:
            np.testing.assert_array_equal(got[key], expected[key], err_msg=key, strict=True)


def noise_labels(shape, seed, connectivity=1):
    rng = np.random.default_rng(seed)
    return measure.label(rng.random(shape) < 0.55, connectivity=connectivity)


CHUNKS = [(1, 1), (2, 3), (3, 2), (4, 4), (5, 1), (13, 17), ((6, 1, 6), (1, 15, 1)),
          ((3, 0, 10), (8, 9))]


@pytest.mark.parametrize("chunks", CHUNKS)
def test_every_property_of_noise_equals_memory_to_the_bit(chunks):
    labels = noise_labels((13, 17), 1).astype(np.int32)
    rng = np.random.default_rng(2)
    for intensity in (rng.integers(0, 65536, labels.shape).astype(np.uint16),
                      rng.integers(-2**40, 2**40, labels.shape)):
        expected = objmeasure.regionprops_table(labels, intensity, EVERY_PROPERTY)
        assert np.any(expected["perimeter"] > 0) and np.any(expected["euler_number"] != 1)
        # The intensity in chunks of its own, rechunked as the labels are.
        got = om_dask.regionprops_table(da.from_array(labels, chunks=chunks),
                                        da.from_array(intensity, chunks=(4, 5)), EVERY_PROPERTY,
                                        scheduler="sync")
        assert_same_table(got, expected)
        # Properties of few sums: the moments of low orders alone, merged.
        for few in (("centroid_local", "perimeter_crofton"), ("intensity_mean", "extent"),
                    ("intensity_min", "label", "area_bbox")):
            assert_same_table(
                om_dask.regionprops_table(da.from_array(labels, chunks=chunks), intensity, few),
                objmeasure.regionprops_table(labels, intensity, few))
    got = om_dask.regionprops_table(da.from_array(labels, chunks=chunks), None, SHAPE,
                                    include_zero=True, separator="_")
    assert_same_table(got, objmeasure.regionprops_table(labels, None, SHAPE, include_zero=True,
                                                        separator="_"))


@pytest.mark.parametrize("chunks", [(1, 1), (2, 3), (6, 8)])
def test_a_nan_intensity_is_the_least_and_greatest_whatever_block_holds_it(chunks):
    # as numpy's min and max and scikit-image give it, in memory and merged
    labels = np.ones((6, 8), np.int32)
    labels[3:, 4:] = 2
    image = (labels * 50).astype(np.uint8)
    few = ("intensity_min", "intensity_max", "intensity_mean")
    for nan_at in ((0, 0), (4, 1), (2, 3)):
        intensity = np.arange(48.0).reshape(6, 8)
        intensity[nan_at] = np.nan
        intensity[0, 1] = np.inf
        expected = measure.regionprops_table(labels, intensity, few)
        assert np.isnan(expected["intensity_min"][0]) and expected["intensity_min"][1] == 28
        assert_same_table(objmeasure.regionprops_table(labels, intensity, few), expected)
        got = om_dask.regionprops_table(da.from_array(labels, chunks=chunks),
                                        da.from_array(intensity, chunks=chunks), few,
                                        scheduler="sync")
        assert_same_table(got, expected)
        objects = om_dask.objects(da.from_array(image, chunks=chunks), (40, 255),
                                  intensity_image=da.from_array(intensity, chunks=chunks),
                                  properties=few, scheduler="sync")
        assert np.isnan(objects["intensity_min"][0]) and np.isnan(objects["intensity_max"][0])


@pytest.mark.parametrize("name", ["coins", "camera"])
def test_labelled_photographs_with_their_intensity(name):
    image = getattr(skimage_data, name)()
    labels = measure.label(image > image.mean(), connectivity=2)
    for chunks in [(64, 50), (image.shape[0], 7), ((100, 3, image.shape[0] - 103), (1, image.shape[1] - 1))]:
        array = da.from_array(labels, chunks=chunks)
        assert_same_table(om_dask.regionprops_table(array, image, EVERY_PROPERTY),
                          objmeasure.regionprops_table(labels, image, EVERY_PROPERTY))
        floats = image.astype(np.float64) / 7
        assert_near_table(om_dask.regionprops_table(array, floats, EVERY_PROPERTY),
                          objmeasure.regionprops_table(labels, floats, EVERY_PROPERTY))


def test_todays_properties_and_the_refused_ones():
    labels = noise_labels((40, 30), 3)
    array = da.from_array(labels, chunks=7)
    assert_same_table(om_dask.regionprops_table(array, labels.astype(np.uint8), ("label", "area")),
                      objmeasure.regionprops_table(labels, None, ("label", "area")))
    with pytest.raises(ValueError, match="area_convex"):
        om_dask.regionprops_table(array, properties=("area_convex",))
    with pytest.raises(ValueError, match="intensity_image of shape"):
        om_dask.regionprops_table(array, labels[:, 1:], ("intensity_mean",))


def thresholded(image):
    return np.where(image < image.mean(), 0, 255).astype(np.uint8)


@pytest.mark.parametrize("connectivity", [1, 2])
@pytest.mark.parametrize("chunks", CHUNKS)
def test_objects_of_noise_with_every_property_equal_memory_to_the_bit(connectivity, chunks):
    rng = np.random.default_rng(5)
    image = np.where(rng.random((13, 17)) < 0.5, 255, 0).astype(np.uint8)
    intensity = rng.integers(0, 65536, image.shape).astype(np.uint16)
    expected = objmeasure.objects(image, 255, connectivity, intensity_image=intensity,
                                  properties=EVERY_PROPERTY)
    got = om_dask.objects(da.from_array(image, chunks=chunks), 255, connectivity,
                          intensity_image=intensity, properties=EVERY_PROPERTY, scheduler="sync")
    assert_same_table(got, expected)


@pytest.mark.parametrize("connectivity", [1, 2])
@pytest.mark.parametrize("name", ["coins", "text"])
def test_objects_of_photographs_with_their_intensity(connectivity, name):
    intensity = skimage_data.__getattribute__(name)()
    image = thresholded(intensity)
    for chunks in [(64, 50), (image.shape[0], 7), ((100, 3, image.shape[0] - 103), (1, image.shape[1] - 1))]:
        array = da.from_array(image, chunks=chunks)
        for value in (0, 255):
            assert_same_table(
                om_dask.objects(array, value, connectivity, intensity_image=intensity,
                                properties=EVERY_PROPERTY),
                objmeasure.objects(image, value, connectivity, intensity_image=intensity,
                                   properties=EVERY_PROPERTY))
        floats = da.from_array(intensity.astype(np.float32) / 3, chunks=(50, 50))
        assert_near_table(
            om_dask.objects(array, 255, connectivity, intensity_image=floats,
                            properties=EVERY_PROPERTY),
            objmeasure.objects(image, 255, connectivity, intensity_image=floats.compute(),
                               properties=EVERY_PROPERTY))


def test_objects_with_properties_in_regions_and_of_no_objects():
    intensity = skimage_data.coins()
    image = thresholded(intensity)
    array = da.from_array(image, chunks=(40, 60))
    region = (40, 17, 250, 301)
    for properties in (SHAPE, ("label", "slice", "intensity_max", "perimeter")):
        assert_same_table(
            om_dask.objects(array, 255, 1, region, intensity_image=intensity,
                            properties=properties),
            objmeasure.objects(image, 255, 1, region, intensity_image=intensity,
                               properties=properties))
    # Without properties an intensity image gives today's columns.
    assert_same_table(om_dask.objects(array, 255, 2, intensity_image=intensity),
                      objmeasure.objects(image, 255, 2))
    for where in (region, (5, 5, 4, 9)):
        assert_same_table(om_dask.objects(array, 7, 2, where, properties=SHAPE),
                          objmeasure.objects(image, 7, 2, where, properties=SHAPE))
    with pytest.raises(ValueError, match="intensity_image of shape"):
        om_dask.objects(array, 255, intensity_image=intensity[1:], properties=("area",))


def test_objects_with_todays_properties_take_todays_columns_in_the_order_asked():
    image = thresholded(skimage_data.coins())
    array = da.from_array(image, chunks=(40, 60))
    for properties in (("area", "label"), ("bbox", "centroid", "area")):
        assert_same_table(om_dask.objects(array, 0, 1, properties=properties),
                          objmeasure.objects(image, 0, 1, properties=properties))


@pytest.mark.distributed
def test_every_property_on_a_distributed_cluster(tmp_path):
    distributed = pytest.importorskip("dask.distributed")
    labels = noise_labels((600, 500), 7, connectivity=2).astype(np.int32)
    intensity = np.random.default_rng(8).integers(0, 2**31, labels.shape).astype(np.int32)
    image = np.where(labels > 0, 255, 0).astype(np.uint8)
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None,
        local_directory=tmp_path,
    ) as cluster, distributed.Client(cluster):
        table = om_dask.regionprops_table(da.from_array(labels, chunks=(130, 170)), intensity,
                                          EVERY_PROPERTY)
        objects = om_dask.objects(da.from_array(image, chunks=(130, 170)), 255, 1,
                                  intensity_image=intensity, properties=EVERY_PROPERTY)
    assert_same_table(table, objmeasure.regionprops_table(labels, intensity, EVERY_PROPERTY))
    assert_same_table(objects, objmeasure.objects(image, 255, 1, intensity_image=intensity,
                                                  properties=EVERY_PROPERTY))


def test_the_blocks_with_properties_are_a_graph_of_layers_whatever_their_number():
    # The graph that dask.compute is given, unoptimised, for 4 and 400 blocks:
    # the blocks' sums, and for the labels the tree of merges.
    import dask

    layers = []

    def recording(graph, keys, **kwargs):
        layers.append(len(graph.layers))
        return dask.get(graph, keys)

    labels = noise_labels((20, 20), 4)
    image = np.where(labels > 0, 255, 0).astype(np.uint8)
    for chunks in (10, 1):
        got = om_dask.regionprops_table(da.from_array(labels, chunks=chunks), labels, SHAPE,
                                        scheduler=recording, optimize_graph=False)
        assert_same_table(got, objmeasure.regionprops_table(labels, labels, SHAPE))
        got = om_dask.objects(da.from_array(image, chunks=chunks), 255, 1, intensity_image=labels,
                              properties=("label", "perimeter", "intensity_mean"),
                              scheduler=recording, optimize_graph=False)
        assert_same_table(got, objmeasure.objects(image, 255, 1, intensity_image=labels,
                                                  properties=("label", "perimeter",
                                                              "intensity_mean")))
    # regionprops_table: the labels, the intensity, the blocks' sums and a layer for each
    # level of dask.array.reduction's tree of merges, which grows with the log of the blocks;
    # objects: the image, the intensity, the blocks' sums.
    assert layers[1] == layers[3] <= 3
    assert layers[0] <= layers[2] <= layers[0] + 4


@pytest.mark.parametrize("connectivity", [1, 2])
def test_objects_of_16_bit_pixels_and_of_ranges_on_dask(connectivity):
    intensity = skimage_data.coins()
    wide = intensity.astype(np.uint16) * 257
    for image, value in ((wide, 257 * 150), (wide, (30000, 50000)), (intensity, (100, 160))):
        array = da.from_array(image, chunks=(40, 70))
        assert_same_table(
            om_dask.objects(array, value, connectivity, intensity_image=wide,
                            properties=EVERY_PROPERTY),
            objmeasure.objects(image, value, connectivity, intensity_image=wide,
                               properties=EVERY_PROPERTY))
