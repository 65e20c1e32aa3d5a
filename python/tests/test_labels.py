"""value_moments and regionprops_table: against moments, plain numpy and
scikit-image, in memory and on Dask arrays."""

import tracemalloc

import numpy as np
import pytest

import objmeasure
from tables import assert_same_table

DTYPES = [np.uint8, np.uint16, np.uint32, np.uint64, np.int8, np.int16, np.int32, np.int64]
ALL = ("label", "area", "centroid", "bbox")


def runs_image(rng, shape, values, longest):
    """Rows of runs of random labels 0..values - 1, up to longest pixels each."""
    flat = np.repeat(rng.integers(0, values, shape[0] * shape[1]),
                     rng.integers(1, longest + 1, shape[0] * shape[1]))
    return flat[: shape[0] * shape[1]].reshape(shape)


def test_value_moments_equal_moments_of_every_value():
    rng = np.random.default_rng(1)
    base = runs_image(rng, (130, 170), 256, 30).astype(np.uint8)
    for image, region in [(base, None), (base[3:120, 5:160], (2, 1, 100, 150)),
                          (base, (129, 0, 129, 169)), (base[::1, 7:8], None)]:
        for threads in (1, 0):
            count, x_sum, y_sum = objmeasure.value_moments(image, region, threads)
            assert count.dtype == x_sum.dtype == y_sum.dtype == np.uint64
            assert count.shape == (256,)
            for v in range(256):
                assert (int(count[v]), int(x_sum[v]), int(y_sum[v])) == objmeasure.moments(
                    image, v, region), v


def test_value_moments_past_2_to_24_and_of_empty_regions():
    image = np.full((4097, 4097), 9, np.uint8)
    image[0, :2] = 3
    count, x_sum, y_sum = objmeasure.value_moments(image)
    assert (count[9], x_sum[9], y_sum[9]) == (16785407, 34376517631, 34376517632)
    assert (count[3], x_sum[3], y_sum[3]) == (2, 1, 0)
    for sums in objmeasure.value_moments(image, (5, 0, 4, 10)):
        assert not sums.any()


@pytest.mark.parametrize("bad, error", [
    (np.zeros((3, 3), np.int16), TypeError), (np.zeros((3, 3), np.int64), TypeError),
    (np.zeros((3, 3), np.float32), TypeError), (np.zeros(3, np.uint8), ValueError),
    ([[1, 2]], TypeError)])
def test_value_moments_refuses_what_moments_refuses(bad, error):
    with pytest.raises(error):
        objmeasure.value_moments(bad)
    with pytest.raises(IndexError):
        objmeasure.value_moments(np.zeros((3, 3), np.uint8), (0, 0, 3, 0))


def table_by_numpy(labels, properties=ALL, include_zero=False):
    """The table, by plain numpy over each label's pixels."""
    present = np.unique(labels)
    if not include_zero:
        present = present[present != 0]
    columns = {key: [] for key in ("label", "area", "centroid-0", "centroid-1",
                                   "bbox-0", "bbox-1", "bbox-2", "bbox-3")}
    for label in present:
        rows, cols = np.nonzero(labels == label)
        columns["label"].append(int(label))
        columns["area"].append(rows.size)
        columns["centroid-0"].append(int(rows.sum()) / rows.size)
        columns["centroid-1"].append(int(cols.sum()) / cols.size)
        for k, bound in enumerate((rows.min(), cols.min(), rows.max() + 1, cols.max() + 1)):
            columns[f"bbox-{k}"].append(int(bound))
    table = {}
    for name in properties:
        for key in columns:
            if key.split("-")[0] == name:
                kind = np.float64 if name == "centroid" else np.int64
                table[key] = np.array(columns[key], kind)
    return table



@pytest.mark.parametrize("dtype", DTYPES)
def test_regionprops_table_of_every_dtype(dtype):
    rng = np.random.default_rng(np.dtype(dtype).itemsize)
    top = min(np.iinfo(dtype).max, 5000)
    for shape, longest in [((60, 90), 12), ((1, 300), 1), ((200, 1), 3)]:
        labels = runs_image(rng, shape, top + 1, longest).astype(dtype)
        labels[0, 0] = top  # the type's largest label, for 8 bits
        for properties in (ALL, ("bbox", "label"), ("centroid",), ("area",)):
            assert_same_table(objmeasure.regionprops_table(labels, properties=properties),
                              table_by_numpy(labels, properties))
        assert_same_table(objmeasure.regionprops_table(labels, properties=ALL, include_zero=True, threads=0),
                          table_by_numpy(labels, include_zero=True))
        view = labels[1:, ::1][:, 1:] if shape[1] > 1 and shape[0] > 1 else labels
        assert_same_table(objmeasure.regionprops_table(view, properties=ALL), table_by_numpy(view))


@pytest.mark.parametrize("dtype", DTYPES)
def test_regionprops_table_of_noise_of_few_labels(dtype):
    """Rows of short runs of small labels, scanned as histograms, beside rows of long runs."""
    rng = np.random.default_rng(11)
    labels = runs_image(rng, (48, 700), 30, 2).astype(dtype)
    labels[20:36] = runs_image(rng, (16, 700), 30, 300).astype(dtype)
    assert_same_table(objmeasure.regionprops_table(labels, properties=ALL), table_by_numpy(labels))
    assert_same_table(objmeasure.regionprops_table(labels[5:, 3:690], properties=ALL, include_zero=True),
                      table_by_numpy(labels[5:, 3:690], include_zero=True))


def test_regionprops_table_of_strided_and_foreign_arrays():
    rng = np.random.default_rng(5)
    labels = runs_image(rng, (50, 80), 40, 6).astype(np.int32)
    for image in (labels[:, ::2], labels.T, labels.astype(">i4"), labels[::-1][::-1]):
        assert_same_table(objmeasure.regionprops_table(image, properties=ALL), table_by_numpy(np.array(image)))


def views_of(labels):
    """Views of a 2-D array as numpy makes them, each read in place but the broadcast one."""
    return {
        "rows reversed": labels[::-1],
        "columns reversed": labels[:, ::-1],
        "both reversed": labels[::-1, ::-1],
        "every other column": labels[:, ::2],
        "every third row, every other column backwards": labels[::3, ::-2],
        "every other row, reversed": labels[-2::-2],
        "cropped and reversed": labels[40:3:-1, 50:7:-3],
        "transposed": labels.T,
        "transposed, reversed": labels.T[::-1],
        "Fortran order": np.asfortranarray(labels),
        "one column, reversed": labels[::-1, 5:6],
        "one row of a column": labels[:, 3:4].T,
        "broadcast row": np.broadcast_to(labels[7], (9, labels.shape[1])),
    }


@pytest.mark.parametrize("dtype", DTYPES)
def test_regionprops_table_of_views_equals_scikit_image_on_their_copies(dtype):
    measure = pytest.importorskip("skimage.measure")
    rng = np.random.default_rng(40 + np.dtype(dtype).itemsize)
    labels = runs_image(rng, (47, 61), min(np.iinfo(dtype).max, 300) + 1, 5).astype(dtype)
    for name, view in views_of(labels).items():
        copy = np.ascontiguousarray(view)
        for properties in (ALL, ("bbox",), ("centroid", "label")):
            expected = measure.regionprops_table(copy, properties=properties)
            got = objmeasure.regionprops_table(view, properties=properties, threads=2)
            assert list(got) == list(expected), name
            for key in expected:
                np.testing.assert_array_equal(got[key], expected[key], err_msg=f"{name}: {key}",
                                              strict=True)
        assert_same_table(objmeasure.regionprops_table(view, properties=ALL, include_zero=True),
                          table_by_numpy(copy, include_zero=True))


def test_value_moments_of_views_equal_those_of_their_copies():
    rng = np.random.default_rng(8)
    image = runs_image(rng, (53, 67), 256, 9).astype(np.uint8)
    for name, view in views_of(image).items():
        copy = np.ascontiguousarray(view)
        rows, cols = view.shape
        for region in (None, (rows // 3, 1, rows - 1, cols // 2)):
            got = objmeasure.value_moments(view, region)
            expected = objmeasure.value_moments(copy, region)
            for part, (a, b) in enumerate(zip(got, expected)):
                np.testing.assert_array_equal(a, b, err_msg=f"{name}: part {part}", strict=True)
            present = np.unique(copy)
            assert all(int(got[0][v]) == objmeasure.moments(copy, int(v), region)[0]
                       for v in present), name


def test_label_views_are_read_without_a_copy():
    labels = np.random.default_rng(4).integers(0, 9, (1500, 1400), dtype=np.int32)
    tracemalloc.start()
    try:
        for view in (labels[::-1], labels[:, ::-1], labels[::-1, ::-1], labels.T[::-1],
                     labels[::-2, ::-3], labels[100:1200:-1, 7:900]):
            objmeasure.regionprops_table(view, properties=("area",))
        objmeasure.value_moments(labels.astype(np.uint8)[::-1, ::-1])
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    # The uint8 copy made above is the only array of this size.
    assert peak < labels.size + (1 << 20), f"{peak} bytes allocated"


def test_dask_regionprops_table_of_reversed_and_transposed_arrays():
    da = pytest.importorskip("dask.array")
    import objmeasure.dask as om_dask

    labels = runs_image(np.random.default_rng(12), (120, 90), 400, 20).astype(np.int32)
    for array, in_memory in [(da.from_array(labels[::-1, ::-1], chunks=(50, 40)),
                              labels[::-1, ::-1]),
                             (da.from_array(labels, chunks=(33, 90))[::-1].T, labels[::-1].T),
                             (da.from_array(labels.T, chunks=40), labels.T)]:
        assert_same_table(om_dask.regionprops_table(array, properties=ALL),
                          objmeasure.regionprops_table(np.ascontiguousarray(in_memory), properties=ALL))


def unaligned(labels):
    """labels in a buffer one byte past an aligned one, and with rows a byte apart more."""
    item = labels.itemsize
    rows, cols = labels.shape
    shifted, apart = (
        np.ndarray(labels.shape, labels.dtype, np.zeros(labels.nbytes + rows + 8, np.uint8).data,
                   offset=offset, strides=(row, item))
        for offset, row in ((1, cols * item), (0, cols * item + 1)))
    shifted[...] = labels
    apart[...] = labels
    return shifted, apart


@pytest.mark.parametrize("dtype", [np.uint16, np.int32, np.uint64, np.int64])
def test_regionprops_table_of_unaligned_read_only_and_foreign_buffers(dtype):
    labels = runs_image(np.random.default_rng(2), (30, 41), 60, 4).astype(dtype)
    expected = table_by_numpy(labels, include_zero=True)
    shifted, apart = unaligned(labels)
    assert not shifted.flags.aligned
    read_only = labels.copy()
    read_only.setflags(write=False)
    swapped = labels.astype(labels.dtype.newbyteorder())
    for image in (shifted, apart, shifted[::-1][::-1], read_only,
                  np.frombuffer(labels.tobytes(), dtype).reshape(labels.shape),
                  swapped, swapped[::-1][::-1]):
        assert_same_table(objmeasure.regionprops_table(image, properties=ALL, include_zero=True), expected)
    for image in (shifted[::-1], apart[:, ::-1], swapped.T):
        assert_same_table(objmeasure.regionprops_table(image, properties=ALL),
                          table_by_numpy(np.ascontiguousarray(image)))


def test_label_arrays_that_cannot_be_read_in_place_are_read_from_a_copy():
    labels = np.random.default_rng(6).integers(0, 9, (600, 500), dtype=np.int32)
    shifted, apart = unaligned(labels)
    for name, image in (("unaligned", shifted), ("rows apart by a byte more", apart),
                        ("byte-swapped", labels.astype(">i4")),
                        ("broadcast", np.broadcast_to(labels[0], labels.shape))):
        tracemalloc.start()
        try:
            objmeasure.regionprops_table(image, properties=("area",))
            _, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
        assert peak >= labels.nbytes, f"{name}: {peak} bytes allocated"


def test_label_arrays_too_large_or_of_other_dtypes_are_refused_before_any_copy():
    """Broadcast arrays of any size take no memory; a copy of them would."""
    one = np.ones(1, np.int32)
    for shape, pattern in (((2**31, 2), r"at most 2\^31 - 1 rows"),
                           ((3, 2**31), r"at most 2\^31 - 1 rows"),
                           ((2**22, 2**22), r"could have sums past 2\^64")):
        image = np.broadcast_to(one[0], shape)
        for function in (objmeasure.regionprops_table, objmeasure._objmeasure._label_sums):
            with pytest.raises(ValueError, match=pattern):
                function(image)
    for dtype in (np.float64, bool, np.float16, "datetime64[s]", object):
        with pytest.raises(TypeError, match="expected an integer dtype"):
            objmeasure.regionprops_table(np.broadcast_to(np.zeros((1, 1), dtype), (2**31, 2**20)), properties=ALL)


def test_regionprops_table_of_empty_views_and_extreme_labels():
    labels = np.arange(12, dtype=np.int64).reshape(3, 4)
    for empty in (labels[:0], labels[:, :0], labels[::-1][3:], labels[:, ::-1][:, 4:],
                  labels.T[:0], np.zeros((0, 0), np.uint64), np.broadcast_to(labels[:0], (0, 4))):
        for properties in (ALL, ("label",)):
            assert_same_table(objmeasure.regionprops_table(empty, properties=properties),
                              table_by_numpy(empty, properties))
        assert all(not sums.any() for sums in objmeasure.value_moments(empty.astype(np.uint8)))
    top = np.iinfo(np.int64).max
    for dtype, big in ((np.int64, top), (np.uint64, top), (np.uint64, 2**63 - 2)):
        image = np.array([[0, big, 1], [big, big, 0]], dtype)[::-1, ::-1]
        assert_same_table(objmeasure.regionprops_table(image, properties=ALL), table_by_numpy(image))
    with pytest.raises(ValueError, match=r"label 18446744073709551615 does not fit"):
        objmeasure.regionprops_table(np.array([[0, 2**64 - 1]], np.uint64)[:, ::-1], properties=ALL)
    least = np.array([[1, 1, 1], [1, 1, np.iinfo(np.int64).min], [-1, 1, 1]], np.int64)
    for image, where in ((least, "-9223372036854775808 at row 1, column 2"),
                         (least[::-1], "-1 at row 0, column 0"),
                         (least.T[::-1], "-9223372036854775808 at row 0, column 1")):
        with pytest.raises(ValueError, match=f"^regionprops_table: negative label {where}: "):
            objmeasure.regionprops_table(image, properties=ALL)


def test_masked_arrays_are_refused_not_measured_without_their_mask():
    image = np.ma.masked_array(np.array([[0, 1], [1, 2]], np.uint8), mask=[[1, 0], [0, 0]])
    with pytest.raises(TypeError, match="value_moments: image is a masked array"):
        objmeasure.value_moments(image)
    with pytest.raises(TypeError, match="regionprops_table: image is a masked array"):
        objmeasure.regionprops_table(image.astype(np.int32), properties=ALL)


def test_regionprops_table_errors():
    with pytest.raises(ValueError, match="negative label -4 at row 1, column 2"):
        objmeasure.regionprops_table(np.array([[0, 1, 1], [1, 1, -4]], np.int16), properties=ALL)
    with pytest.raises(ValueError, match="only label, area, area_bbox, bbox, slice, centroid, "):
        objmeasure.regionprops_table(np.ones((2, 2), np.int32), properties=("label", "solidity"))
    with pytest.raises(TypeError):
        objmeasure.regionprops_table(np.ones((2, 2), bool), properties=ALL)
    with pytest.raises(TypeError):
        objmeasure.regionprops_table(np.ones((2, 2), np.float64), properties=ALL)
    with pytest.raises(ValueError, match="int64 label column"):
        objmeasure.regionprops_table(np.array([[2**63]], np.uint64), properties=ALL)
    empty = objmeasure.regionprops_table(np.zeros((0, 5), np.int32), properties=ALL)
    assert_same_table(empty, table_by_numpy(np.zeros((0, 5), np.int32)))
    assert_same_table(objmeasure.regionprops_table(np.zeros((3, 3), np.int32), properties=ALL),
                      table_by_numpy(np.zeros((3, 3), np.int32)))


def test_regionprops_table_past_2_to_24_pixels():
    labels = np.ones((4097, 4097), np.int32)
    labels[0, :2] = 0
    table = objmeasure.regionprops_table(labels, properties=ALL)
    assert table["area"].tolist() == [16785407]
    assert table["centroid-0"][0] == 34376517632 / 16785407
    assert table["centroid-1"][0] == 34376517631 / 16785407


PHOTOGRAPHS = ["camera", "coins", "moon", "page", "text", "astronaut", "coffee", "chelsea",
               "rocket", "grass", "gravel", "brick"]


@pytest.mark.parametrize("name", PHOTOGRAPHS)
def test_regionprops_table_equals_scikit_image_on_labelled_photographs(name):
    skimage = pytest.importorskip("skimage")
    from skimage import color, data, filters, measure

    try:
        image = getattr(data, name)()
    except Exception as error:  # a photograph that this scikit-image fetches, not ships
        pytest.skip(f"skimage.data.{name}: {error}")
    if image.ndim == 3:
        image = color.rgb2gray(image[..., :3])
    labels = measure.label(image > filters.threshold_otsu(image))
    assert labels.dtype == np.int32 or labels.dtype == np.int64
    for properties in (ALL, ("label", "centroid"), ("bbox",), ("area", "label")):
        expected = measure.regionprops_table(labels, properties=properties)
        assert_same_table(objmeasure.regionprops_table(labels, properties=properties), expected)
    del skimage


def test_dask_regionprops_table_equals_the_in_memory_one():
    da = pytest.importorskip("dask.array")
    import objmeasure.dask as om_dask

    rng = np.random.default_rng(9)
    labels = runs_image(rng, (300, 410), 700, 50).astype(np.int64)
    for chunks in [(300, 410), (1, 410), (77, 33), ((100, 1, 199), (400, 10))]:
        array = da.from_array(labels, chunks=chunks)
        for properties in (ALL, ("centroid", "label")):
            assert_same_table(om_dask.regionprops_table(array, properties=properties),
                              objmeasure.regionprops_table(labels, properties=properties))
        assert_same_table(om_dask.regionprops_table(array, properties=ALL, include_zero=True, scheduler="sync"),
                          objmeasure.regionprops_table(labels, properties=ALL, include_zero=True))
    with pytest.raises(ValueError, match="'area_convex' is not measured here: only label"):
        om_dask.regionprops_table(da.from_array(labels), properties=("area_convex",))
    with pytest.raises(TypeError, match="dtype float64"):
        om_dask.regionprops_table(da.from_array(labels.astype(float)), properties=ALL)
    with pytest.raises(ValueError, match="negative label"):
        om_dask.regionprops_table(da.from_array(-labels - 1, chunks=50), properties=ALL)


@pytest.mark.distributed
def test_dask_regionprops_table_on_a_distributed_cluster(tmp_path):
    distributed = pytest.importorskip("dask.distributed")
    da = pytest.importorskip("dask.array")
    import objmeasure.dask as om_dask

    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None,
        local_directory=tmp_path,  # the workers' dask-worker-space, else left in TMPDIR
    ) as cluster, distributed.Client(cluster):
        array = da.random.RandomState(3).randint(0, 3000, size=(3000, 2000),
                                                 chunks=(700, 900), dtype=np.int32)
        got = om_dask.regionprops_table(array, properties=ALL)
        in_memory = array.compute()
    assert_same_table(got, objmeasure.regionprops_table(in_memory, properties=ALL))
