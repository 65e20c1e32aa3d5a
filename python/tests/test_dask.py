"""objmeasure.dask against the in-memory functions and numpy, on Dask's
threaded scheduler and on dask.distributed."""

import re
import sys

import numpy as np
import pytest

import objmeasure

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
om_dask = pytest.importorskip("objmeasure.dask")


def reference(image, value):
    """(count, x_sum, y_sum) by numpy, exact."""
    mask = image == value
    columns = mask.sum(axis=0, dtype=np.int64)
    rows = mask.sum(axis=1, dtype=np.int64)
    return (
        int(columns.sum()),
        int(columns @ np.arange(image.shape[1], dtype=np.int64)),
        int(rows @ np.arange(image.shape[0], dtype=np.int64)),
    )


image = np.random.default_rng(20).integers(0, 4, (300, 200), dtype=np.uint8)
CHUNKINGS = {
    "one block": (300, 200),
    "square blocks": (64, 64),
    "a row, then the rest": ((1, 299), (200,)),
    "a column, a 3-wide one, the rest": ((300,), (1, 3, 196)),
    "irregular both ways": ((7, 1, 100, 192), (3, 1, 195, 1)),
    "single pixels in a corner": ((1, 1, 298), (1, 1, 198)),
}


@pytest.mark.parametrize("name", CHUNKINGS)
@pytest.mark.parametrize("value", [0, 3, 9])
def test_blocks_add_up_to_the_image(name, value):
    array = da.from_array(image, chunks=CHUNKINGS[name])
    parts = reference(image, value)
    assert om_dask.moments(array, value) == parts
    assert om_dask.area(array, value) == parts[0]
    assert om_dask.centroid(array, value) == objmeasure.centroid(image, value)


@pytest.mark.parametrize("scheduler", ["sync", "threads", "processes"])
def test_exact_on_every_local_scheduler(scheduler):
    array = da.from_array(image, chunks=((7, 1, 100, 192), (3, 1, 195, 1)))
    compute = {"scheduler": scheduler}
    if scheduler == "processes":
        compute["num_workers"] = 2
    parts = reference(image, 2)
    assert om_dask.moments(array, 2, **compute) == parts
    assert om_dask.area(array, 2, **compute) == parts[0]
    assert om_dask.centroid(array, 2, **compute) == objmeasure.centroid(image, 2)


REGIONS = [
    (0, 0, 299, 199),
    (5, 7, 250, 150),  # across blocks, cutting some
    (64, 64, 127, 127),  # one whole block
    (299, 0, 299, 199),  # the last row
    (0, 199, 299, 199),  # the last column
    (10, 10, 10, 10),  # one pixel
    (5, 0, 4, 100),  # empty, bounds outside
    (-3, 9, 40, 2),  # empty, a negative corner
    np.array([2, 3, 150, 160]),
]


@pytest.mark.parametrize("region", REGIONS, ids=str)
def test_regions_as_in_memory(region):
    array = da.from_array(image, chunks=64)
    for fn in ("area", "centroid", "moments"):
        want = getattr(objmeasure, fn)(image, 1, region)
        assert getattr(om_dask, fn)(array, 1, region) == want
        assert getattr(om_dask, fn)(array, value=1, region=region, threads=2) == want
    (delayed_parts,) = dask.compute(om_dask.moments_delayed(array, 1, region))
    assert delayed_parts == objmeasure.moments(image, 1, region)


def test_region_outside_and_bad_threads_as_in_memory():
    array = da.from_array(image, chunks=64)
    for fn in ("area", "centroid", "moments"):
        with pytest.raises(IndexError, match=rf"^{fn}: region of rows 0\.\.300 and columns 0\.\.3 "
                           r"lies outside the 300 x 200 image$"):
            getattr(om_dask, fn)(array, 0, (0, 0, 300, 3))
        with pytest.raises(ValueError, match="threads -1"):
            getattr(om_dask, fn)(array, 0, None, -1)
        with pytest.raises(TypeError, match="first_row, first_col"):
            getattr(om_dask, fn)(array, 0, (0, 0, 3))


def _never_computed(block):
    raise AssertionError("a block was computed")


THREADS_TRUE = "threads is a bool (True): expected an integer in 0..2^31 - 1 (0: one for each CPU)"
BOOLS = [
    # (call of objmeasure.dask on an array of uint8 or int32, the TypeError's whole message)
    (lambda a: om_dask.area(a, threads=True), THREADS_TRUE),
    (lambda a: om_dask.centroid(a, True), "value is a bool (True): expected an integer in 0..255"),
    (lambda a: om_dask.moments_delayed(a, 0, None, True), THREADS_TRUE),
    (lambda a: om_dask.objects(a, threads=True), THREADS_TRUE),
    (lambda a: om_dask.objects(a, 0, True), "connectivity is a bool (True): expected an integer, 1 or 2"),
    (lambda a: om_dask.regionprops_table(a.astype(np.int32), threads=True), THREADS_TRUE),
    (lambda a: om_dask.regionprops_table(a.astype(np.int32), include_zero=1),
     "include_zero is an int: expected True or False"),
]


@pytest.mark.parametrize("call, message", BOOLS, ids=[
    "area threads", "centroid value", "moments_delayed threads", "objects threads",
    "objects connectivity", "regionprops_table threads", "regionprops_table include_zero"])
def test_a_bool_for_an_integer_or_an_int_for_a_flag_is_refused_before_any_block(call, message):
    never = da.zeros((4, 4), dtype=np.uint8, chunks=2).map_blocks(_never_computed, dtype=np.uint8)
    with pytest.raises(TypeError, match="^" + re.escape(message) + "$"):
        call(never)


@pytest.mark.parametrize("fn", ["area", "centroid", "moments"])
def test_unknown_keywords_raise(fn):
    array = da.from_array(image, chunks=64)
    for keyword in ("valeu", "regoin", "thread", "workers_"):
        with pytest.raises(TypeError, match=f"^{fn}\\(\\) got an unexpected keyword argument '{keyword}'$"):
            getattr(om_dask, fn)(array, **{keyword: 3})
    # dask.compute's own and its schedulers' keywords are taken.
    want = getattr(objmeasure, fn)(image, 3)
    assert getattr(om_dask, fn)(array, 3, scheduler="threads", num_workers=2) == want
    assert getattr(om_dask, fn)(array, 3, optimize_graph=False) == want


def test_one_graph_layer_for_the_blocks():
    few = da.zeros((20, 20), dtype=np.uint8, chunks=10)
    many = da.zeros((500, 500), dtype=np.uint8, chunks=10)
    layers = [len(om_dask.moments_delayed(a).dask.layers) for a in (few, many)]
    assert layers[0] == layers[1]
    assert om_dask.area(many) == 500 * 500


def test_reversed_arrays_as_in_memory():
    array = da.from_array(image, chunks=50)
    for reversed_array, in_memory in (
        (array[::-1], image[::-1]),
        (array[:, ::-1], image[:, ::-1]),
        (array[::-1, ::-1][3:, 2:], image[::-1, ::-1][3:, 2:]),
    ):
        assert om_dask.moments(reversed_array, 1) == objmeasure.moments(in_memory, 1)
        assert om_dask.moments(reversed_array, 1) == reference(in_memory, 1)
        assert om_dask.centroid(reversed_array, 1) == objmeasure.centroid(in_memory, 1)


def test_masked_blocks_as_in_memory():
    mask = np.random.default_rng(22).random(image.shape) < 0.3
    masked = np.ma.masked_array(image, mask=mask)
    array = da.ma.masked_array(da.from_array(image, chunks=64), mask=da.from_array(mask, chunks=64))
    for value in (0, 2):
        want = objmeasure.moments(masked, value)
        assert want[0] == np.count_nonzero(masked == value) < np.count_nonzero(image == value)
        assert om_dask.moments(array, value) == want
        assert om_dask.area(array, value, (3, 4, 200, 150)) == objmeasure.area(
            masked, value, (3, 4, 200, 150)
        )


def test_sums_past_2_to_the_64():
    # 8 GiB of zeros in 32 blocks; pages never written cost no memory.
    array = da.zeros((1, 2**33), dtype=np.uint8, chunks=(1, 2**28))
    x_sum = 2**33 * (2**33 - 1) // 2
    assert x_sum > 2**64
    assert om_dask.moments(array) == (2**33, x_sum, 0)
    assert om_dask.centroid(array) == (float(np.float32((2**33 - 1) / 2)), 0.0)


def test_strided_blocks_and_empty_arrays():
    # Blocks of a view of a transposed array are not C-contiguous.
    array = da.from_array(np.asfortranarray(image), chunks=(50, 70))[3:290, 1:].T
    in_memory = np.ascontiguousarray(image[3:290, 1:].T)
    assert om_dask.moments(array, 1) == objmeasure.moments(in_memory, 1)
    empty = da.zeros((0, 5), dtype=np.uint8, chunks=(1, 5))
    assert om_dask.moments(empty) == (0, 0, 0)
    assert om_dask.centroid(empty) == (-1.0, -1.0)


def test_rejects_bad_input():
    ok = da.zeros((4, 4), dtype=np.uint8, chunks=2)
    with pytest.raises(TypeError, match="expected a dask.array.Array"):
        om_dask.area(np.zeros((4, 4), np.uint8))
    with pytest.raises(TypeError, match="dtype int16"):
        om_dask.area(ok.astype(np.int16))
    with pytest.raises(ValueError, match="3 dimensions"):
        om_dask.centroid(da.zeros((2, 4, 4), dtype=np.uint8))
    with pytest.raises(ValueError, match="outside 0..255"):
        om_dask.moments(ok, 256)
    with pytest.raises(TypeError, match="value is None"):
        om_dask.moments(ok, None)
    # Blocks that are not what the array says are not converted either.
    lying = ok.map_blocks(lambda block: block.astype(np.int16), dtype=np.uint8)
    with pytest.raises(TypeError, match="dtype int16"):
        om_dask.area(lying)
    unknown = ok[ok[:, 0] == 0]
    with pytest.raises(ValueError, match="unknown size"):
        om_dask.moments(unknown)


@pytest.mark.distributed
def test_on_a_distributed_cluster(tmp_path):
    distributed = pytest.importorskip("dask.distributed")
    rows = (1, 4097, 7000, 8902)
    cols = (1, 3, 9996, 10000)  # blocks of 1 row, of 1 column and of 4097 x 3
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None,
        local_directory=tmp_path,  # the workers' dask-worker-space, else left in TMPDIR
    ) as cluster, distributed.Client(cluster) as client:
        array = da.random.RandomState(21).randint(
            0, 4, size=(20000, 20000), chunks=(rows, cols), dtype=np.uint8
        )
        assert array.chunks == (rows, cols)
        got = om_dask.moments(array, 2)
        got_area = om_dask.area(array, 2)
        got_centroid = om_dask.centroid(array, 2)
        in_memory = client.compute(array).result()
        # The blocks were measured in the workers' processes.
        loaded = client.run(lambda: "objmeasure._objmeasure" in sys.modules)
    assert len(loaded) == 2 and all(loaded.values())
    assert got == reference(in_memory, 2)
    assert got == objmeasure.moments(in_memory, 2)
    assert got_area == objmeasure.area(in_memory, 2)
    assert got_centroid == objmeasure.centroid(in_memory, 2)
